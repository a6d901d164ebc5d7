/*
 * Checks how query text is split into words and compiled, by comparing a flat text of the
 * resulting query with an expected string. The parameterized cases share one test body: parse,
 * stop if the parse was refused, then compare what describe_query prints. Separate tests cover
 * what a string of that kind cannot show, namely refusals with their error text, the order of a
 * long literal list, and the word splitter called directly. No state passes between tests.
 */
#include "search/query.h"

#include <gtest/gtest.h>

#include "search/query_describe.h"
#include "search/query_words.h"

using tarn::Query;

namespace {

struct ParseCase {
    std::string text;
    bool whole_path;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter of a
// failing case, instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ParseCase& c) {
    return os << "«" << c.text << "»" << (c.whole_path ? " whole path" : "");
}

class QueryParse : public ::testing::TestWithParam<ParseCase> {};

// The ASSERT has to come before the dereference, since a refused query holds no value.
// describe_query lists literals, then path words, then terms, so an expected string follows that
// order and not the order of the typed words.
TEST_P(QueryParse, CompilesTheWordsIntoLiteralsPathWordsAndTerms) {
    const ParseCase& c = GetParam();
    auto q = Query::parse(c.text, c.whole_path);
    ASSERT_TRUE(q.has_value()) << q.error();
    EXPECT_EQ(describe_query(*q), c.expected) << "query «" << c.text << "»";
}

// Literals come out longest first, with ties in typed order: a*b?cd gives cd, then a, then b. A
// glob on names yields its fixed pieces as literals and still stays a term, because the pieces
// alone don't fix their order or distance. Negated words yield no literal, as a literal must be
// present in the name.
INSTANTIATE_TEST_SUITE_P(
    WholeQueries, QueryParse,
    ::testing::Values(ParseCase{"report 2024", false, "lit:report|lit:2024"},
                      ParseCase{"*.txt notes", false, "lit:notes|lit:.txt|glob:*.txt"},
                      ParseCase{"a*b?cd", false, "lit:cd|lit:a|lit:b|glob:a*b?cd"},
                      ParseCase{"!tmp", false, "sub:tmp+n"},
                      ParseCase{"path:Projects plan", false, "lit:plan|pw:projects"},
                      ParseCase{"src/Main", false, "sub:src/main+p"},
                      ParseCase{"src\\Main", false, "sub:src/main+p"},
                      ParseCase{"ext:JPG", false, "lit:.jpg|ext:.jpg"},
                      ParseCase{"ext:jpg;png", false, "ext:.jpg,.png"},
                      ParseCase{"regex:^IMG_\\d+", false, "re:^IMG_\\d+"},
                      ParseCase{"!pathregex:temp", false, "re:temp+p+n"},
                      ParseCase{"report", true, "pw:report"},
                      ParseCase{"*.txt", true, "glob:*.txt+p"}));

INSTANTIATE_TEST_SUITE_P(
    Words, QueryParse,
    ::testing::Values(ParseCase{"", false, ""}, ParseCase{" \t\r\n ", false, ""},
                      ParseCase{"\"\"", false, ""}, ParseCase{"ab\"c d\"e", false, "lit:abc de"},
                      ParseCase{"\"two words", false, "lit:two words"},
                      ParseCase{"foo\"bar baz", false, "lit:foobar baz"},
                      // U+00A0, U+3000, U+2028 and U+0085 separate words; U+00A1 does not.
                      ParseCase{"aa\u00A0b\u3000c\u2028d\u0085e", false,
                                "lit:aa|lit:b|lit:c|lit:d|lit:e"},
                      ParseCase{"a\u00A1b", false, "lit:a\u00A1b"},
                      ParseCase{"\"a\u3000b\"", false, "lit:a\u3000b"},
                      ParseCase{"foo foo", false, "lit:foo"},
                      ParseCase{"bb a bb", false, "lit:bb|lit:a"}));

// A bare "!" or "path:" with nothing after it is searched as plain text, whereas an empty regex:
// is a valid expression. Prefixes match in any case, but the expression behind one keeps its case:
// Regex:ABC gives re:ABC, while Path:Docs gives docs.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, QueryParse,
    ::testing::Values(
        ParseCase{"!", false, "lit:!"}, ParseCase{"!!x", false, "sub:!x+n"},
        ParseCase{"path:!x", false, "pw:!x"}, ParseCase{"!path:x", false, "pw:x+n"},
        ParseCase{"path:", false, "lit:path:"}, ParseCase{"!path:", false, "sub:path:+n"},
        ParseCase{"PATH:docs", false, "pw:docs"}, ParseCase{"Path:Docs", false, "pw:docs"},
        ParseCase{"path:a/b", false, "sub:a/b+p"}, ParseCase{"path:a*", false, "glob:a*+p"},
        ParseCase{"!a*", false, "glob:a*+n"}, ParseCase{"*", false, "glob:*"},
        ParseCase{"!*", false, "glob:*+n"}, ParseCase{"**", false, "glob:**"},
        ParseCase{"dir/*.txt", false, "glob:dir/*.txt+p"}, ParseCase{"REGEX:abc", false, "re:abc"},
        ParseCase{"Regex:ABC", false, "re:ABC"}, ParseCase{"PathRegex:A/b", false, "re:A/b+p"},
        ParseCase{"path:regex:x", false, "re:x+p"}, ParseCase{"regex:", false, "re:"},
        ParseCase{"!regex:", false, "re:+n"}, ParseCase{"regex:a b", false, "lit:b|re:a"}));

// Items get a leading dot unless they already begin with one, so ..jpg stays as typed. One item
// also becomes a literal; several can't, since literals must all occur in a name and a .jpg file
// need not contain .png. Empty items vanish, and a list with none left adds no term.
INSTANTIATE_TEST_SUITE_P(
    ExtensionLists, QueryParse,
    ::testing::Values(ParseCase{"ext:", false, ""}, ParseCase{"ext:;,", false, ""},
                      ParseCase{"ext:.Jpg", false, "lit:.jpg|ext:.jpg"},
                      ParseCase{"ext:jpg;png,,gif", false, "ext:.jpg,.png,.gif"},
                      ParseCase{"ext:..jpg", false, "lit:..jpg|ext:..jpg"},
                      ParseCase{"ext:.", false, "lit:.|ext:."},
                      ParseCase{"ext:a/b", false, "lit:.a/b|ext:.a/b"},
                      ParseCase{"ext:jpg", true, "lit:.jpg|ext:.jpg"},
                      ParseCase{"path:ext:jpg", false, "lit:.jpg|ext:.jpg"},
                      // A negated list excludes its types, and cannot preselect by them.
                      ParseCase{"!ext:jpg", false, "ext:.jpg+n"},
                      ParseCase{"!ext:jpg;png", false, "ext:.jpg,.png+n"},
                      ParseCase{"!ext:", false, ""}));

TEST(QueryErrors, ARefusedExpressionEndsTheParseWithTheEnginesText) {
    for (const char* text : {"regex:(", "a regex:( b", "!pathregex:x(", "regex:a\\"}) {
        auto q = Query::parse(text, false);
        ASSERT_FALSE(q.has_value()) << text;
        EXPECT_TRUE(q.error().starts_with("bad regular expression: ")) << q.error();
        EXPECT_GT(q.error().size(), std::string("bad regular expression: ").size());
    }
    // Pins the engine's exact wording, so an RE2 release that rewords this message fails here.
    EXPECT_EQ(Query::parse("regex:(", false).error(), "bad regular expression: missing ): (");
}

// Words past the most a query may have, each type of an extension list counted as a word and
// each regular expression as ten, are refused whatever kind they are.
TEST(QueryErrors, AQueryOfMoreThanAHundredWordsIsRefused) {
    const std::string refused =
        "too many words: at most 100 (each type in an ext: list counts as one, each regular "
        "expression as 10)";
    // The running number keeps the words distinct, so the count can't shrink by dropping
    // duplicates. The trailing space lets two results be joined.
    auto words = [](size_t n, const std::string& form) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += form + std::to_string(i) + " ";
        return text;
    };
    // The list ends in ";", whose empty last item is not counted, and has no space after it, so it
    // goes last in a joined query.
    auto types = [](size_t n) {
        std::string list = "ext:";
        for (size_t i = 0; i < n; ++i) list += "t" + std::to_string(i) + ";";
        return list;
    };
    // Cases sit in pairs around the limit: 98 words and 2 types make 100 and pass, 99 and 2 make
    // 101 and fail; 90 words and one expression make 100, 91 make 101.
    struct Case {
        std::string text;
        bool refused;
    } cases[] = {
        {words(100, "!zq"), false},
        {words(101, "!zq"), true},
        {words(1500, "!zq"), true},
        {words(1500, "regex:("), true},  // refused before any expression is compiled
        {words(101, "path:p"), true},
        {"\"" + words(500, "a") + "\"", false},  // one quoted word
        {types(100), false},
        {types(101), true},
        {words(98, "w") + types(2), false},
        {words(99, "w") + types(2), true},
        {words(10, "regex:r"), false},
        {words(11, "regex:r"), true},
        {words(5, "!regex:r") + words(5, "pathregex:p"), false},
        {words(6, "!pathregex:p") + words(5, "path:regex:r"), true},
        {words(90, "w") + "regex:r", false},
        {words(91, "w") + "regex:r", true},
    };
    for (const Case& c : cases) {
        auto q = Query::parse(c.text, false);
        if (c.refused) {
            ASSERT_FALSE(q.has_value()) << c.text.substr(0, 40);
            EXPECT_EQ(q.error(), refused);
        } else {
            EXPECT_TRUE(q.has_value()) << c.text.substr(0, 40);
        }
    }
}

// The letter repeats after 26 words but the length then differs (word 0 is "a", word 26 is "aaa"),
// so all 30 stay distinct. Stability shows at the ends: "ccc" is the first word of length three,
// at i = 2, and "b" the last of length one, at i = 27.
TEST(QueryLiterals, LongLiteralListsSortStablyLongestFirst) {
    std::string text;
    // 30 words: longer lists take the other sort.
    for (int i = 0; i < 30; ++i) text += std::string(1 + i % 3, char('a' + i % 26)) + " ";
    auto q = Query::parse(text, false);
    ASSERT_TRUE(q.has_value());
    for (size_t i = 1; i < q->literals.size(); ++i) {
        EXPECT_GE(q->literals[i - 1].size(), q->literals[i].size());
    }
    EXPECT_EQ(q->literals.front(), "ccc");
    EXPECT_EQ(q->literals.back(), "b");
    EXPECT_EQ(q->literals.size(), 30u);
}

TEST(QuerySplit, DoubleQuotesNeverBecomePartOfAWord) {
    // Touching quoted parts join into one word, and the last quote, never closed, adds nothing to
    // c. The broken bytes below begin the encodings of separators such as U+2028 and U+00A0, so a
    // splitter that matched on a prefix would cut there.
    EXPECT_EQ(tarn::split_query_words("\"a\"\"b\" c\""), (std::vector<std::string>{"ab", "c"}));
    // Broken UTF-8 is kept byte for byte, never taken for white space.
    EXPECT_EQ(tarn::split_query_words("\xE2\x80 x\xC2"),
              (std::vector<std::string>{"\xE2\x80", "x\xC2"}));
}

}  // namespace
