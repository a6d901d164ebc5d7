// UTF-8 checks for text read from a file or a socket.
#pragma once

#include <string>
#include <string_view>

namespace desktop {

bool valid_utf8(std::string_view bytes);

// The bytes with every invalid sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace desktop
