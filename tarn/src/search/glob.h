// Whole-text patterns: "*" matches any run of bytes, "?" exactly one byte, every other byte
// itself.
#pragma once

#include <string_view>

namespace tarn {

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace tarn
