/*
 * Pins which request bodies parse as exactly one JSON value, how deep they may nest, and how
 * values are written back as text.
 */
#include "serve/json_body.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarn::parse_json_body;

// With braces only depth 1 gives valid JSON, because an object inside an object needs a key.
std::string nested(char open, char close, size_t depth) {
    return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonBody, ParsesOneValueOrNothing) {
    struct Case {
        std::string body;
        bool parses;
    } cases[] = {
        {R"({"path":"/a","reveal":true})", true},
        {" \n[1, 2]\t ", true},
        {"\"text\"", true},
        {"{} {}", false},
        {"{\"a\":1", false},
        {"", false},
        {"nul", false},
        {"\"\xff\"", false},  // invalid UTF-8 inside a text
        {nested('[', ']', 64), true},
        {nested('[', ']', 65), false},
        {nested('{', '}', 1), true},
        {"{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}", false},
    };
    // Arrays and objects count toward the same limit of 64 levels: the last case has 64 arrays
    // inside one object, which makes 65, and is refused.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_json_body(c.body).has_value(), c.parses) << c.body.substr(0, 80);
    }
}

// Copying or writing a value this deep would recurse half a million times.
TEST(JsonBody, HalfAMillionOpenBracketsAreRefusedNotACrash) {
    EXPECT_FALSE(parse_json_body(std::string(500000, '[')).has_value());
    EXPECT_FALSE(parse_json_body(nested('[', ']', 500000)).has_value());
}

TEST(JsonBody, DumpIsCompactSortedAndValidUtf8) {
    // The lone ff byte is no valid UTF-8 and must come out as ef bf bd.
    nlohmann::json v = {{"b", 1}, {"a", "x\xffy"}, {"c", nlohmann::json::array({true, nullptr})}};
    EXPECT_EQ(tarn::dump_json(v), "{\"a\":\"x\xef\xbf\xbdy\",\"b\":1,\"c\":[true,null]}");
}

}  // namespace
