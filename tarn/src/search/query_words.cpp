/*
 * Cuts a query text into words in one pass over its bytes, asking at each byte outside a quote
 * mark whether a white space character starts there.
 */
#include "search/query_words.h"

namespace tarn {

// Every multi-byte white space starts with a lead byte, so a match is always on a character
// boundary of valid UTF-8.
size_t white_space_length(std::string_view text, size_t i) {
    // Past the end this gives 0x100, which equals no byte and lies in no range below, so a
    // sequence cut short at the end counts as no white space.
    auto at = [&](size_t k) -> unsigned {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0x100u;
    };
    unsigned c = at(0);
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
    if (c == 0xC2) return at(1) == 0x85 || at(1) == 0xA0 ? 2 : 0;
    if (c == 0xE1) return at(1) == 0x9A && at(2) == 0x80 ? 3 : 0;
    if (c == 0xE2 && at(1) == 0x80) {
        unsigned d = at(2);
        return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF ? 3 : 0;
    }
    if (c == 0xE2 && at(1) == 0x81) return at(2) == 0x9F ? 3 : 0;
    if (c == 0xE3) return at(1) == 0x80 && at(2) == 0x80 ? 3 : 0;
    return 0;
}

std::vector<std::string> split_query_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (size_t i = 0; i < text.size();) {
        // A quote only switches the mode and does not end the word: a"b c"d becomes the one word
        // "ab cd".
        if (text[i] == '"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        if (size_t n = white_space_length(text, i)) {
            if (quoted) {
                word.append(text.substr(i, n));
            } else if (!word.empty()) {
                words.push_back(std::move(word));
                // A moved-from string has unspecified contents, so it is emptied before the next
                // word.
                word.clear();
            }
            i += n;
            continue;
        }
        word.push_back(text[i]);
        ++i;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

}  // namespace tarn
