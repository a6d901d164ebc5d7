#include "table/fold.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using tarn::fold_lowercase;
using tarn::simple_lowercase;

std::string fold(std::string_view text) {
    std::string out;
    fold_lowercase(text, out);
    return out;
}

std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

TEST(Fold, Cases) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"", ""},
        {"README.TXT", "readme.txt"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{ 09", "abcdefghijklmnopqrstuvwxyz@[`{ 09"},
        {"\u00C4\u00D6\u00DC", "\u00E4\u00F6\u00FC"},
        {"\u00C0\u00DE\u00D7\u00DF\u00BF", "\u00E0\u00FE\u00D7\u00DF\u00BF"},
        {"\u0130", "\u0130"},              // lower case is two characters
        {"WORK\u212A", "work\u212A"},      // Kelvin sign: k is shorter
        {"\u0391\u0392", "\u03B1\u03B2"},  // Greek, 2 bytes each
        {"\u041F\u0420\u0418\u0412\u0415\u0422", "\u043F\u0440\u0438\u0432\u0435\u0442"},
        {"\U00010400", "\U00010428"},                          // Deseret, 4 bytes
        {"\U00010D50\u1C89\uFF21", "\U00010D70\u1C8A\uFF41"},  // 16.0 and full-width
        {"\uA7CE\uAB6C\U00016EA0\U0001DF40", "\uA7CF\uAB4B\U00016EBB\U0001DF41"},  // later pairs
        {"\u01C4\u01C5\u01C8", "\u01C6\u01C6\u01C9"},  // title case letters
        {"\u0101\u0100", "\u0101\u0101"},              // alternating range, both parities
        {"ABCDEFGH\u00C4IJ", "abcdefgh\u00E4ij"},      // non-ASCII after a whole word
        {"\u65E5\u672C.TXT", "\u65E5\u672C.txt"},      // no case
        // Invalid UTF-8: only ASCII letters change, valid characters elsewhere included.
        {std::string("\xFF") + "ABC", std::string("\xFF") + "abc"},
        {"\u00C4B\xFF", "\u00C4b\xFF"},
        {"ABCDEFGHI\xC3", "abcdefghi\xC3"},          // cut off at the end
        {"\xC0\xC1Z", "\xC0\xC1z"},                  // overlong
        {"\xED\xA0\x80Q", "\xED\xA0\x80q"},          // surrogate
        {"\xF4\x90\x80\x80Q", "\xF4\x90\x80\x80q"},  // above U+10FFFF
        {std::string("\xC4\xD6\xDC") + "A", std::string("\xC4\xD6\xDC") + "a"},  // Latin-1 bytes
    };
    for (const Case& c : cases) EXPECT_EQ(fold(c.in), c.want) << "input: " << c.in;
}

TEST(Fold, AppendsAfterWhatOutHolds) {
    std::string out = "Keep";
    fold_lowercase("AB\u00C4", out);
    EXPECT_EQ(out, "Keepab\u00E4");

    // A text that views `out` itself, so that the append moves it.
    std::string self = std::string(40, 'X') + "\u00C4";
    self.shrink_to_fit();
    fold_lowercase(self, self);
    EXPECT_EQ(self, std::string(40, 'X') + "\u00C4" + std::string(40, 'x') + "\u00E4");
}

// Every code point on its own and between ASCII letters, so both the whole-word path and the
// per-character path meet it.
TEST(Fold, CountsOverAllCodePoints) {
    const std::set<char32_t> kept = {0x023A, 0x023E, 0x1E9E, 0x2126, 0x212A, 0x212B, 0x2C62,
                                     0x2C64, 0x2C6D, 0x2C6E, 0x2C6F, 0x2C70, 0x2C7E, 0x2C7F,
                                     0xA78D, 0xA7AA, 0xA7AB, 0xA7AC, 0xA7AD, 0xA7AE, 0xA7B0,
                                     0xA7B1, 0xA7B2, 0xA7C5, 0xA7CB, 0xA7DC, 0xA7DD, 0xA7E2};
    int with_lower = 0;
    std::set<char32_t> other_length;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (is_surrogate(c)) continue;
        const char32_t lower = simple_lowercase(c);
        const std::string in = utf8(c);
        std::string want = in;
        if (lower != c) {
            ASSERT_LT(c, 0x20000u) << std::hex << static_cast<uint32_t>(c);
            ++with_lower;
            if (utf8(lower).size() == in.size()) {
                want = utf8(lower);
            } else {
                other_length.insert(c);
            }
        }
        const std::string got = fold(in);
        ASSERT_EQ(got, want) << "U+" << std::hex << static_cast<uint32_t>(c);
        ASSERT_EQ(fold("ABCDEFG" + in + "Z"), "abcdefg" + want + "z")
            << std::hex << static_cast<uint32_t>(c);
    }
    EXPECT_EQ(with_lower, 1507);
    EXPECT_EQ(other_length, kept);
}

// The system's Unicode data (Debian's unicode-data, 15.0) is an independent source for all but
// the mappings added since.
TEST(Fold, AgreesWithTheSystemUnicodeData) {
    std::ifstream file("/usr/share/unicode/UnicodeData.txt");
    if (!file) GTEST_SKIP() << "no /usr/share/unicode/UnicodeData.txt (package unicode-data)";
    int checked = 0;
    for (std::string line; std::getline(file, line);) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, ';');) fields.push_back(f);
        if (fields.size() < 14 || fields[13].empty()) continue;
        const auto c = static_cast<char32_t>(std::stoul(fields[0], nullptr, 16));
        const auto lower = static_cast<char32_t>(std::stoul(fields[13], nullptr, 16));
        if (c >= 0x20000 || c == 0x0130) continue;
        EXPECT_EQ(simple_lowercase(c), lower) << "U+" << fields[0];
        ++checked;
    }
    EXPECT_GT(checked, 1400);
}

TEST(Fold, OutputKeepsTheLengthOfAnyBytes) {
    // Pseudo-random byte strings, mostly invalid UTF-8, and random valid mixes.
    uint64_t state = 42;
    auto next = [&] { return state = state * 6364136223846793005u + 1442695040888963407u; };
    for (int round = 0; round < 20000; ++round) {
        std::string in;
        const size_t n = next() >> 59;
        for (size_t i = 0; i < n; ++i) {
            if (round % 2) {
                in += static_cast<char>(next() >> 56);
            } else {
                char32_t c = static_cast<char32_t>((next() >> 40) % 0x20000);
                if (!is_surrogate(c)) in += utf8(c);
            }
        }
        const std::string got = fold(in);
        ASSERT_EQ(got.size(), in.size());
        EXPECT_EQ(fold(got), got);  // folding twice changes nothing more
    }
}

}  // namespace
