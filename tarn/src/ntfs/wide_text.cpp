/*
 * Converts text between UTF-8 and UTF-16 code units and shortens prefixed drive paths. Both
 * directions replace what they cannot decode with U+FFFD and carry on, so a conversion does not
 * fail on malformed input.
 */
#include "ntfs/wide_text.h"

#include <cstring>

#include "base/utf8.h"

namespace tarn {
namespace {

// The lead byte's high bits give the sequence length, and each later byte carries six bits: U+20AC
// becomes E2 82 AC. Surrogates are not checked here, so append_utf16 replaces unpaired ones first.
void append_code_point(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr uint32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 character at text[i]; an invalid sequence gives U+FFFD for one byte.
uint32_t decode_utf8(std::string_view text, size_t& i) {
    uint32_t cp = 0;
    size_t len = utf8_sequence(text, i, &cp);
    if (len == 0) {
        ++i;
        return kReplacement;
    }
    i += len;
    return cp;
}

}  // namespace

std::vector<uint16_t> to_wide(std::string_view text) {
    std::vector<uint16_t> out;
    // No character gives more units than it has UTF-8 bytes, so this holds the text and the
    // closing 0.
    out.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = decode_utf8(text, i);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here, which splits into the units D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(cp));
        }
    }
    out.push_back(0);
    return out;
}

void append_utf16(std::string_view bytes, std::string& out) {
    const size_t units = bytes.size() / 2;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // A name made only of units 1 to 0x7F is copied by its low bytes; one other unit sends the
    // whole name through the decoder below.
    bool ascii = true;
    for (size_t i = 0; i < units; ++i) {
        if (p[2 * i + 1] != 0 || p[2 * i] >= 0x80 || p[2 * i] == 0) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        size_t start = out.size();
        out.resize(start + units);
        for (size_t i = 0; i < units; ++i) out[start + i] = static_cast<char>(p[2 * i]);
        return;
    }
    auto unit = [&](size_t i) -> uint32_t { return p[2 * i] | (uint32_t{p[2 * i + 1]} << 8); };
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < units) {
                uint32_t low = unit(i + 1);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    append_code_point(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
                    ++i;
                    continue;
                }
            }
            // Only the high surrogate is consumed, so the unit after it is decoded on its own:
            // D83D 0041 gives U+FFFD and then "A".
            append_code_point(kReplacement, out);
        } else if ((u >= 0xDC00 && u <= 0xDFFF) || u == 0) {
            // A 0 byte would end the name early in every column that stores it.
            append_code_point(kReplacement, out);
        } else {
            append_code_point(u, out);
        }
    }
}

std::string path_text(std::string_view path) {
    // The size check keeps path[5] in range. "\\?\C:\x" becomes "C:\x", while a prefixed path
    // without a colon there keeps its prefix.
    if (path.size() >= 6 && path.substr(0, 4) == "\\\\?\\" && path[5] == ':') {
        return std::string(path.substr(4));
    }
    return std::string(path);
}

}  // namespace tarn
