/*
 * Turns path bytes into percent-encoded ASCII and back, and accepts a decoded path only when its
 * display form equals the text that was shown. Decoding is strict: one malformed escape rejects
 * the whole input.
 */
#include "base/path_bytes.h"

#include "base/utf8.h"

namespace tarn {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_encode_bytes(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        // Where char is signed, a byte such as 0xC3 is negative and its shift would index before
        // kHex; unsigned, it gives 12 and 3, so "%C3".
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> percent_decode_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" stops here (0 + 2 >= 2), while "%41" goes on
        // and yields 4 * 16 + 1 = 65, "A".
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<std::string> exact_path(std::string_view shown, std::string_view encoded) {
    auto path = percent_decode_bytes(encoded);
    if (!path) return std::nullopt;
    const bool same = valid_utf8(*path) ? *path == shown : lossy_utf8(*path) == shown;
    if (!same) return std::nullopt;
    return path;
}

}  // namespace tarn
