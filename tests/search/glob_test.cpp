#include "search/glob.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};

TEST(Glob, MatchesTheWholeTextByteByByte) {
    const GlobCase cases[] = {
        {"*.txt", "notes.txt", true},
        {"*.txt", "notes.txt.bak", false},
        {"?.c", "a.c", true},
        {"?.c", "ab.c", false},
        {"*", "", true},
        {"**", "", true},
        {"?", "", false},
        {"", "", true},
        {"", "a", false},
        {"?", "x", true},
        // "?" is one byte: a two-byte character does not match it.
        {"?", "\xC3\xA9", false},
        {"??", "\xC3\xA9", true},
        {"a*b?cd", "axxbycd", true},
        {"a*b?cd", "abcd", false},
        {"*a*a*a*", "aaa", true},
        {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"*\\dir\\*.txt", "c:\\x\\dir\\y\\n.txt", true},
        // A name may hold "*" itself; the pattern's star still matches any run.
        {"a*", "a*b", true},
        {"*x", "*ax", true},
        {"a?", "a*", true},
        // Pieces between stars that begin with "?", or whose bytes stand in the text before the
        // place where they fit.
        {"*??x*", "x1x2x", true},
        {"*??x*", "xx", false},
        {"*/?q/*", "/aq/bq/c", true},
        {"*/ab/*", "/a/aa/ab/c", true},
        {"*/ab/*", "/a/aa/ab", false},
    };
    for (const GlobCase& c : cases) {
        EXPECT_EQ(tarn::glob_match(c.pattern, c.text), c.matches)
            << "pattern «" << c.pattern << "» text «" << c.text << "»";
    }
}

// The same answers as matching by dynamic programming over pattern and text, on random short
// patterns and texts over a small alphabet that holds the pattern bytes themselves.
TEST(Glob, AgreesWithDynamicProgrammingOnRandomPatterns) {
    auto reference = [](std::string_view p, std::string_view t) {
        std::vector<char> row(t.size() + 1, 0), next(t.size() + 1);
        row[0] = 1;
        for (char c : p) {
            next[0] = c == '*' && row[0];
            for (size_t j = 1; j <= t.size(); ++j) {
                next[j] = c == '*' ? (row[j] || next[j - 1])
                                   : ((c == '?' || c == t[j - 1]) && row[j - 1]);
            }
            std::swap(row, next);
        }
        return row[t.size()] != 0;
    };
    std::mt19937 rng(3);
    const char alphabet[] = "ab*?";
    for (int round = 0; round < 20000; ++round) {
        std::string pattern(rng() % 7, 'a'), text(rng() % 9, 'a');
        for (char& c : pattern) c = alphabet[rng() % 4];
        for (char& c : text) c = alphabet[rng() % 3];  // a, b and a literal "*"
        ASSERT_EQ(tarn::glob_match(pattern, text), reference(pattern, text))
            << "pattern «" << pattern << "» text «" << text << "»";
    }
}

}  // namespace
