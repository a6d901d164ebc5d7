/*
 * Checks the text conversions for file paths: to a file URI, to the parent folder, and to the two
 * clipboard formats. They take and return plain text, so tables of paths and exact results are
 * enough and no file has to exist.
 */
#include "core/file_uri.h"

#include <gtest/gtest.h>

namespace {

using namespace desktop;

TEST(FileUri, PathsBecomeFileUrisWithEveryOtherBytePercentEncoded) {
    // Encoding works on bytes, not characters: the two bytes C3 A9 become %C3%A9, and a lone FF,
    // which is not valid UTF-8, still becomes %FF.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b.txt", "file:///a/b.txt"},
        {"/a b/c#d?e%f", "file:///a%20b/c%23d%3Fe%25f"},
        {"/\xC3\xA9\xFF", "file:///%C3%A9%FF"},
        {"/x\"y'z;$(rm)", "file:///x%22y%27z%3B%24%28rm%29"},
        {"/Aa-._~09", "file:///Aa-._~09"},
    };
    for (const auto& [path, uri] : cases) EXPECT_EQ(file_uri(path), uri) << path;
}

TEST(FileUri, TheFolderThatHoldsAPath) {
    // A trailing slash does not count as an empty last part, so "/a/b/" gives "/a". The root is
    // its own parent, and a name without a slash comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/c.txt", "/a/b"}, {"/a/b/", "/a"}, {"/a", "/"}, {"/", "/"}, {"name", "name"},
    };
    for (const auto& [path, parent] : cases) EXPECT_EQ(parent_folder(path), parent) << path;
}

TEST(FileUri, ClipboardFormatsForCopyAndCut) {
    const auto copy = clipboard_files("/a b", false);
    EXPECT_EQ(copy.uri_list, "file:///a%20b\r\n");
    EXPECT_EQ(copy.gnome_copied, "copy\nfile:///a%20b");
    EXPECT_EQ(clipboard_files("/a b", true).gnome_copied, "cut\nfile:///a%20b");
}

}  // namespace
