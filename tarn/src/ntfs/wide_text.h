// Text across the UTF-16 boundary: NTFS names are UTF-16 on disk, everything inside the program
// is UTF-8; unpaired surrogates and U+0000 become U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// The text's UTF-16 code units (surrogate pairs above U+FFFF) followed by one 0 unit. Invalid
// UTF-8 bytes become U+FFFD.
std::vector<uint16_t> to_wide(std::string_view text);

// Appends the UTF-8 form of a UTF-16 little-endian name given as its bytes (an even count).
// The text never holds a 0 byte, so that it can be stored as a name.
void append_utf16(std::string_view bytes, std::string& out);

// A path as UTF-8 text with a leading "\\?\" removed before a drive letter and a colon.
std::string path_text(std::string_view path);

}  // namespace tarn
