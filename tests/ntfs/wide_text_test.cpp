#include "ntfs/wide_text.h"

#include <gtest/gtest.h>

namespace {

// Writes each unit low byte first, whatever the byte order of the machine: 0x20AC becomes AC 20.
std::string le_bytes(std::initializer_list<uint16_t> units) {
    std::string s;
    for (uint16_t u : units) {
        s.push_back(static_cast<char>(u & 0xFF));
        s.push_back(static_cast<char>(u >> 8));
    }
    return s;
}

TEST(WideText, ToWide) {
    // The result ends with a 0 unit, so even empty text gives one element.
    EXPECT_EQ(tarn::to_wide(""), (std::vector<uint16_t>{0}));
    EXPECT_EQ(tarn::to_wide("a\xC3\xA4"), (std::vector<uint16_t>{'a', 0xE4, 0}));
    // U+1F600 as a surrogate pair.
    EXPECT_EQ(tarn::to_wide("\xF0\x9F\x98\x80"), (std::vector<uint16_t>{0xD83D, 0xDE00, 0}));
}

TEST(WideText, AppendUtf16) {
    struct Case {
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {le_bytes({'A', 'b', '.', 't', 'x', 't'}), "Ab.txt"},
        {le_bytes({0x41, 0xD800, 0x42}),
         "A\xEF\xBF\xBD"
         "B"},
        {le_bytes({0xDC00}), "\xEF\xBF\xBD"},
        {le_bytes({0xD800}), "\xEF\xBF\xBD"},
        {le_bytes({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
        {le_bytes({0xE4, 0x20AC}), "\xC3\xA4\xE2\x82\xAC"},
        // A 0 unit would end the name in the index: it is replaced like a lone surrogate,
        // also in a name that is otherwise ASCII.
        {le_bytes({'a', 0, 'b'}),
         "a\xEF\xBF\xBD"
         "b"},
        {le_bytes({0xE4, 0}), "\xC3\xA4\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Starting with text in out shows that the function appends and does not overwrite.
        std::string out = "x";
        tarn::append_utf16(c.bytes, out);
        EXPECT_EQ(out, "x" + c.utf8);
    }
}

TEST(WideText, PathText) {
    // The prefix goes only when a drive letter and a colon follow; UNC paths and a bare letter
    // stay as they are.
    EXPECT_EQ(tarn::path_text("\\\\?\\C:\\Users"), "C:\\Users");
    EXPECT_EQ(tarn::path_text("\\\\?\\C:"), "C:");
    EXPECT_EQ(tarn::path_text("\\\\?\\UNC\\server\\share"), "\\\\?\\UNC\\server\\share");
    EXPECT_EQ(tarn::path_text("\\\\?\\C"), "\\\\?\\C");
    EXPECT_EQ(tarn::path_text("/home/user"), "/home/user");
}

}  // namespace
