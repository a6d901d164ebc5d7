#include "search/glob.h"

#include <gtest/gtest.h>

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
    };
    for (const GlobCase& c : cases) {
        EXPECT_EQ(tarn::glob_match(c.pattern, c.text), c.matches)
            << "pattern «" << c.pattern << "» text «" << c.text << "»";
    }
}

}  // namespace
