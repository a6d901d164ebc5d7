/*
 * Cuts request text into words, pairs and numbers. The trimming and splitting functions return
 * views into the caller's buffer, which must outlive them, while trimmed_copy and the decoding
 * functions build new strings. query_object splits before it decodes, so an encoded "&" or "="
 * stays part of its key or value.
 */
#include "serve/http_text.h"

#include "base/path_bytes.h"
#include "base/utf8.h"
#include "search/query_words.h"

namespace tarn {
namespace {

// The length of the white space that ends `text` exactly, or 0.
size_t trailing_white_space(std::string_view text) {
    // No White_Space character takes more than three bytes in UTF-8; the length found must equal
    // n, so that the match stops exactly at the end of the text.
    for (size_t n = 1; n <= 3 && n <= text.size(); ++n) {
        if (white_space_length(text, text.size() - n) == n) return n;
    }
    return 0;
}

}  // namespace

std::string_view trimmed(std::string_view text) {
    while (size_t n = white_space_length(text, 0)) text.remove_prefix(n);
    while (size_t n = trailing_white_space(text)) text.remove_suffix(n);
    return text;
}

std::string trimmed_copy(std::string_view text) {
    return std::string(trimmed(text));
}

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t start = 0, i = 0;
    while (i < line.size()) {
        if (size_t n = white_space_length(line, i)) {
            if (i > start) words.push_back(line.substr(start, i - start));
            i += n;
            start = i;
        } else {
            ++i;
        }
    }
    // The last word has no white space after it to push it in the loop.
    if (i > start) words.push_back(line.substr(start, i - start));
    return words;
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            bytes.push_back(
                static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
            // The loop's own ++i steps over the third byte of the escape.
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    // Checked only once all bytes are there, because one character may be spread over several
    // escapes, as in %C3%A9.
    return valid_utf8(bytes) ? bytes : lossy_utf8(bytes);
}

nlohmann::json query_object(std::string_view query) {
    nlohmann::json object = nlohmann::json::object();
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        const size_t eq = piece.find('=');
        const std::string_view key = piece.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        object[percent_decode(key)] = percent_decode(value);
    }
    return object;
}

bool read_decimal(std::string_view text, uint64_t& value) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so that v * 10 + digit cannot wrap: after 1844674407370955161
        // a final 5 gives UINT64_MAX and passes, a 6 is refused.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    // Written only on success; a refused text leaves the caller's value as it was.
    value = v;
    return true;
}

}  // namespace tarn
