// A path's exact bytes as ASCII text, beside its display form: names are bytes, and one that is
// not UTF-8 shows with U+FFFD, which may also be the display form of another, real name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// The key of a search hit, and of a request for a file action, that holds the exact form; a hit
// has it only when its path is not valid UTF-8.
inline constexpr const char* kPathBytesKey = "path_bytes";

// The value of one hexadecimal digit of either case, or -1.
int hex_digit(char c);

// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~") and "/" as "%" and
// two upper-case hexadecimal digits: the form of a file URI's path.
std::string percent_encode_bytes(std::string_view bytes);

// The bytes back; "%" and two hexadecimal digits of either case stand for one byte, any other
// byte for itself. None when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percent_decode_bytes(std::string_view text);

// The path that `encoded` spells, when it decodes and `shown` is its display form (invalid
// UTF-8 made U+FFFD): an action reaches exactly the entry that was shown, or none.
std::optional<std::string> exact_path(std::string_view shown, std::string_view encoded);

}  // namespace tarn
