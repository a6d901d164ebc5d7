// The index file mapped and read in place: the same table as the copying loader gives, the same
// errors for files that cannot be read, and a clear end for a file cut short under the reader.
#include "table/mapped_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "search/sample_table.h"
#include "support/test_support.h"

using testing_support::TempDir;

namespace {

// Entry 0 is /data, 1 the folder, then come the files, and /other is last, which makes files + 3
// entries. Dates run from 0 downwards and every fifth file is kToFetch, so signs and flags take
// part in the comparison.
tarn::Table table_of(uint32_t files) {
    tarn::Table t;
    const uint32_t root = sample::add_root(t, "/data", "NTFS");
    t.root_records.back().journal_id = "00000000000000ab";
    const uint32_t folder = sample::add_folder(t, root, "Sub Folder", 7);
    char name[32];
    for (uint32_t i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "File %06u.Txt", i);
        sample::add_file(t, folder, name, i * 3, -int64_t{i}, i % 5 == 0 ? tarn::kToFetch : 0);
    }
    sample::mark_dead(t, 2);
    sample::add_root(t, "/other");
    return t;
}

TEST(MappedIndex, ReadsTheSameTableAsTheCopyingLoader) {
    TempDir dir;
    // One block, and three blocks checked side by side.
    for (uint32_t files : {10u, 140000u}) {
        const tarn::Table t = table_of(files);
        testing_support::write_file(dir.file("i"), tarn::serialize_index(t));
        auto mapped = tarn::MappedIndex::open(dir.file("i"));
        ASSERT_TRUE(mapped.has_value()) << mapped.error().text();
        EXPECT_EQ(mapped->entries(), t.size());
        // The order is open, check, then view: the table's numbers are used as positions in the
        // mapped bytes, so they have to be checked before they are followed.
        ASSERT_TRUE(mapped->check().has_value());
        const tarn::TableView v = mapped->view();
        auto loaded = tarn::load_index(dir.file("i"));
        ASSERT_TRUE(loaded.has_value());
        ASSERT_EQ(v.size(), loaded->size());
        EXPECT_EQ(v.dead, loaded->dead);
        EXPECT_EQ(v.names, loaded->names);
        EXPECT_EQ(v.folded, loaded->folded);
        ASSERT_EQ(v.root_records.size(), loaded->root_records.size());
        EXPECT_EQ(v.root_records[0], loaded->root_records[0]);
        // The special entries sit at the two ends: the root, the folder and the dead file in
        // front, the last file and /other behind.
        for (uint32_t e : {0u, 1u, 2u, v.size() - 2, v.size() - 1}) {
            EXPECT_EQ(v.flags[e], loaded->flags[e]);
            EXPECT_EQ(v.sizes[e], loaded->sizes[e]);
            EXPECT_EQ(v.dates[e], loaded->dates[e]);
            std::string path;
            std::vector<uint32_t> scratch;
            v.entry_path(e, false, path, scratch);
            EXPECT_EQ(path, loaded->entry_path(e));
        }
    }
}

TEST(MappedIndex, FilesThatCannotBeReadGiveTheLoadErrors) {
    TempDir dir;
    testing_support::write_file(dir.file("empty"), "");
    testing_support::write_file(dir.file("short"), "TNWidx0");
    std::string bad = tarn::serialize_index(table_of(3));
    // The names start after the header (40 bytes) and the two root records (52 and 36 bytes).
    bad[128 + 2] = '\0';
    // Position 130 is the first a of /data, so that name now has a 0 byte in its middle.
    testing_support::write_file(dir.file("bad"), bad);
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {dir.file("missing"), "No such file or directory (os error 2)"},
        {dir.path(), "not a regular file"},
        {dir.file("empty"), "unexpected end of file"},
        {dir.file("short"), "unexpected end of file"},
        {dir.file("bad"), "damaged index file: a name lacks its 0 byte"},
    };
    for (const Case& c : cases) {
        auto mapped = tarn::MappedIndex::open(c.path);
        os::Result<void> checked;
        if (mapped) checked = mapped->check();
        // The error of open is asked for first, because checked stands for a real check only when
        // the mapping worked. If neither failed the text is empty, which no case expects.
        const std::string error =
            !mapped ? mapped.error().text() : (!checked ? checked.error().text() : "");
        EXPECT_EQ(error, c.error) << c.path;
    }
}

TEST(MappedIndexDeathTest, AFileCutShortUnderTheReaderEndsTheProcessWithExitCode2) {
    // This style runs the test binary again for the child, which makes a TempDir of its own; the
    // expected message therefore leaves the folder open with .* in its pattern.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string path = dir.file("index.tarn");
    const tarn::Table t = table_of(20000);
    testing_support::write_file(path, tarn::serialize_index(t));
    auto read_after_cut = [&] {
        auto mapped = tarn::MappedIndex::open(path);
        // Codes 3, 4 and 0 mark a failed setup, a failed cut and a read that went through, so none
        // of them can pass for the expected 2.
        if (!mapped || !mapped->check()) std::_Exit(3);
        const tarn::TableView v = mapped->view();
        // The mapping keeps its length, but touching a page past the file's new end raises SIGBUS.
        // The 20000 file names of 16 bytes each put the last entry's name more than 300000 bytes
        // further on.
        if (::truncate(path.c_str(), 4096) != 0) std::_Exit(4);
        // The last entry's name lies far beyond the first page.
        std::string path_text;
        std::vector<uint32_t> scratch;
        v.entry_path(v.size() - 1, false, path_text, scratch);
        std::_Exit(0);
    };
    EXPECT_EXIT(read_after_cut(), testing::ExitedWithCode(2),
                "^cannot read the index at .*index.tarn \\(the file was cut short while it was "
                "read\\)\n$");
}

}  // namespace
