#include "search/extension_matcher.h"

#include <gtest/gtest.h>

namespace {

// Names laid out as in the folded column, each followed by a 0 byte, so that the word test
// reads bytes of the names before a short one.
TEST(ExtensionMatcher, AnswersAsEndsWithForEveryListShape) {
    const std::string column = std::string("a.jpg\0.jpg\0jpg\0x.png\0photo.jpeg\0", 33) +
                               std::string("archive.tar.gz\0notes.markdown\0g\0", 33);
    std::vector<std::string_view> names;
    for (size_t start = 0; start < column.size();) {
        size_t end = column.find('\0', start);
        names.push_back(std::string_view(column).substr(start, end - start));
        start = end + 1;
    }
    const std::vector<std::vector<std::string>> lists = {
        {".jpg"},
        {".jpg", ".png"},
        {".gz", ".jpeg", ".png", ".jpg"},
        {".a", ".b", ".c", ".d", ".png"},  // more items than the unrolled slots
        {".markdown"},                     // eight bytes and more: the text test
        {".tar.gz", "..markdown"},
        {"."},
    };
    for (const auto& list : lists) {
        tarn::ExtensionMatcher matcher(list);
        for (std::string_view name : names) {
            bool expected = false;
            for (const auto& ext : list) expected |= name.ends_with(ext);
            EXPECT_EQ(matcher.matches(column.data(), name), expected)
                << "name «" << name << "», first item «" << list[0] << "»";
        }
    }
}

}  // namespace
