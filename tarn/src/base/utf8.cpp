/*
 * Decodes one UTF-8 sequence at a time; the validity check and the lossy copy both walk a text by
 * the length the decoder returns.
 */
#include "base/utf8.h"

#include <cstdint>

namespace tarn {

// The first byte is read unchecked, so i must be below text.size(). code_point is written only on
// success.
size_t utf8_sequence(std::string_view text, size_t i, uint32_t* code_point) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    unsigned char c = p[i];
    if (c < 0x80) {
        if (code_point) *code_point = c;
        return 1;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF: C0 80 decodes to 0, which needs
    // one byte, not two.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    if (code_point) *code_point = cp;
    return len;
}

bool valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8_sequence(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8_sequence(text, i);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            // Moves one byte only, so a valid character after a broken lead byte survives; a
            // cut-off E2 82 gives two marks.
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace tarn
