#include "read/index_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/folder_listing.h"
#include "os/mounts.h"
#include "support/fake_drives.h"
#include "support/test_support.h"
#include "table/index_file.h"

namespace {

using testing_support::FakeDrives;
using testing_support::mask_durations;
using testing_support::read_file;
using testing_support::run_tarn;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

void make_tree(const std::string& root) {
    ASSERT_EQ(::mkdir((root).c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
    write_file(root + "/sub/a.txt", "a");
    write_file(root + "/b.txt", "bb");
}

std::string file_system_of(const std::string& path) {
    auto mounts = os::read_mountinfo();
    const os::MountInfo* m = mounts ? os::mount_holding(*mounts, path) : nullptr;
    return m ? os::file_system_name(*m) : "";
}

TEST(IndexCommand, EveryFolderIsARootAtItsRealPath) {
    TempDir dir;
    const std::string tree = dir.file("tree");
    make_tree(tree);
    ASSERT_EQ(::symlink(tree.c_str(), dir.file("alias").c_str()), 0);
    const std::string index = dir.file("data/index.tarn");
    auto r = run_tarn({"index", tree, dir.file("alias")}, {"TARN_INDEX=" + index});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string fs = file_system_of(tree);
    std::string root_line = tree + " (" + fs + "): 4 entries in <d>\n";
    EXPECT_EQ(mask_durations(r.err),
              root_line + root_line +
                  "8 entries, 0 folders could not be read, saved in <d>, total <d>\n");

    auto t = tarn::load_index(index);
    ASSERT_TRUE(t.has_value()) << t.error().text();
    ASSERT_EQ(t->root_records.size(), 2u);
    for (const auto& rec : t->root_records) {
        EXPECT_EQ(t->name(rec.root_entry), tree);
        EXPECT_EQ(rec.file_system, fs);
        EXPECT_EQ(rec.journal_id, "");
    }
}

TEST(IndexCommand, FolderThatCannotBeResolvedEndsTheCommandBeforeAnythingIsRead) {
    TempDir dir;
    make_tree(dir.file("tree"));
    const std::string index = dir.file("index.tarn");
    write_file(index, "old index");
    auto r = run_tarn({"index", dir.file("tree"), dir.file("missing")}, {"TARN_INDEX=" + index});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, dir.file("missing") + ": No such file or directory (os error 2)\n");
    EXPECT_EQ(read_file(index), "old index");
}

TEST(IndexCommand, FailedSaveIsReportedOnceAndEndsWithExitCodeTwo) {
    TempDir dir;
    make_tree(dir.file("tree"));
    write_file(dir.file("plain file"), "");
    auto r = run_tarn({"index", dir.file("tree")},
                      {"TARN_INDEX=" + dir.file("plain file") + "/index.tarn"});
    EXPECT_EQ(r.exit_code, 2);
    const std::string save_error = "cannot save the index: Not a directory (os error 20)\n";
    size_t first = r.err.find(save_error);
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(save_error, first + 1), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("4 entries, 0 folders could not be read, saved in "), std::string::npos)
        << r.err;
}

class IndexInProcess : public ::testing::Test {
  protected:
    void TearDown() override { os::clear_listing_faults(); }
    TempDir dir;
    tarn::Settings settings = testing_support::settings_for(dir.file("index.tarn"));
};

TEST_F(IndexInProcess, NoQualifyingDriveSavesAnEmptyIndex) {
    FakeDrives drives("22 28 0:21 / /proc rw - proc proc rw\n");
    auto shared = tarn::make_shared_index();
    EXPECT_TRUE(tarn::index_command({}, shared, settings, drives).value());
    auto t = tarn::load_index(dir.file("index.tarn"));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->size(), 0u);
    EXPECT_TRUE(t->root_records.empty());
    EXPECT_TRUE(shared->table.skip_set.contains("/proc"));
}

TEST_F(IndexInProcess, WithoutFoldersTheDrivesAreReadAndMountFoldersSkipped) {
    const std::string drive = dir.file("drive");
    make_tree(drive);
    // The drive holds another mount at sub: listed, never entered.
    FakeDrives drives("40 1 8:1 / " + drive + " rw - ext4 /dev/sdx1 rw\n" + "41 40 0:60 / " +
                      drive + "/sub rw - tmpfs tmpfs rw\n");
    auto shared = tarn::make_shared_index();
    EXPECT_TRUE(tarn::index_command({}, shared, settings, drives).value());
    const tarn::Table& t = shared->table;
    ASSERT_EQ(t.root_records.size(), 1u);
    EXPECT_EQ(t.root_records[0].file_system, "ext4");
    EXPECT_EQ(t.name(t.root_records[0].root_entry), drive);
    EXPECT_EQ(t.size(), 3u);  // the drive, sub and b.txt
    EXPECT_EQ(t.unreadable, 0u);
}

TEST_F(IndexInProcess, UnreadableRootKeepsItsEntryAndIsCounted) {
    make_tree(dir.file("tree"));
    os::inject_listing_fault(dir.file("tree"), 0, EACCES);
    FakeDrives drives("");
    auto shared = tarn::make_shared_index();
    EXPECT_TRUE(tarn::index_command({dir.file("tree")}, shared, settings, drives).value());
    EXPECT_EQ(shared->table.size(), 1u);
    EXPECT_EQ(shared->table.unreadable, 1u);
    EXPECT_EQ(tarn::disk_thread_name(3), "disk-3");
}

}  // namespace
