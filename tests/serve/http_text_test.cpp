/*
 * Runs the helpers that take apart request text against small sets of literal inputs: percent
 * decoding, query strings as a JSON object, splitting and trimming at Unicode white space, and
 * strict decimal reading.
 */
#include "serve/http_text.h"

#include <gtest/gtest.h>

namespace {

// An escape needs two hex digits, and a percent sign without them stays as text: "%%41" keeps the
// first sign and gives "%A". UTF-8 is judged on the decoded bytes, so e2 82 ac is one character
// while a lone ff turns into the replacement character ef bf bd.
TEST(HttpText, PercentDecode) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a+b", "a b"},
        {"%41", "A"},
        {"%4a%4A", "JJ"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz1", "%zz1"},
        {"%%41", "%A"},
        {"%e2%82%ac", "\xe2\x82\xac"},
        {"%ff", "\xef\xbf\xbd"},
        {"caf%C3%A9", "caf\xc3\xa9"},
        {"%2B", "+"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tarn::percent_decode(c.in), c.out) << c.in;
}

TEST(HttpText, QueryObjectKeepsTheLastOfAKeyAndSkipsEmptyPieces) {
    // Splitting comes before decoding, so the escaped "=" and "&" of the last piece stay inside
    // its key and value.
    EXPECT_EQ(tarn::query_object("q=first&&limit=5&q=second&flag&a%3Db=c%26d").dump(),
              R"({"a=b":"c&d","flag":"","limit":"5","q":"second"})");
    EXPECT_EQ(tarn::query_object("").dump(), "{}");
}

TEST(HttpText, WordsAndTrimmingFollowUnicodeWhiteSpace) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(tarn::split_words("GET  /search?q=a HTTP/1.1\r\n"),
              (V{"GET", "/search?q=a", "HTTP/1.1"}));
    EXPECT_EQ(tarn::split_words("GET\xc2\xa0/x"), (V{"GET", "/x"}));
    EXPECT_EQ(tarn::split_words(" \r\n"), V{});
    EXPECT_EQ(tarn::trimmed_copy("\xe3\x80\x80 value \t\r\n"), "value");
    EXPECT_EQ(tarn::trimmed_copy("\xe2\x80\xa8"), "");
}

TEST(HttpText, ReadDecimal) {
    struct Case {
        const char* text;
        bool reads;
        uint64_t value;
    } cases[] = {
        {"0", true, 0},
        {"+20", true, 20},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"", false, 0},
        {"+", false, 0},
        {"-1", false, 0},
        {" 1", false, 0},
        {"1a", false, 0},
        {"++1", false, 0},
    };
    for (const auto& c : cases) {
        uint64_t v = 0;
        EXPECT_EQ(tarn::read_decimal(c.text, v), c.reads) << c.text;
        // A refused text leaves v unchecked.
        if (c.reads) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

}  // namespace
