// UTF-8 checks for text that crosses into the program (arguments, index files, names).
#pragma once

#include <string>
#include <string_view>

namespace tarn {

bool valid_utf8(std::string_view text);

// The text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace tarn
