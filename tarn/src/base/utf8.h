// UTF-8 checks for text that crosses into the program (arguments, index files, names).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarn {

bool valid_utf8(std::string_view text);

// The length of the valid UTF-8 sequence at text[i] (storing its code point when asked), or 0
// when the bytes there are not one.
size_t utf8_sequence(std::string_view text, size_t i, uint32_t* code_point = nullptr);

// The text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace tarn
