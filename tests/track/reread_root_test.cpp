/*
 * Indexes real temporary folders, reads one root again with reread_root or reread_root_thread, and
 * checks which entries are live or dead afterwards. A read that succeeds appends new entries,
 * marks the old ones dead and points the same root_records slot at the new root, so slots are
 * stable while entry numbers are not. A read that fails returns false and leaves the old entries
 * live. The folders are real, but the mount table comes from FakeDrives and listing errors are
 * injected.
 */
#include "track/reread_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "os/folder_listing.h"
#include "support/fake_drives.h"
#include "support/test_support.h"

namespace {

using testing_support::FakeDrives;
using testing_support::mount_line;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// The live paths below (and with) the root of record `slot`.
std::set<std::string> live_paths(const tarn::Table& t, size_t slot) {
    const uint32_t root = t.root_records[slot].root_entry;
    std::set<std::string> paths;
    for (uint32_t e = 0; e < t.size(); ++e) {
        // Dead entries stay in the table under their old numbers, so without this skip paths from
        // before a re-read would be reported too.
        if (t.is_dead(e)) continue;
        // Climbing to the topmost parent, rather than comparing path prefixes, keeps two roots of
        // the same folder apart.
        uint32_t top = e;
        while (t.parents[top] != tarn::kNoEntry) top = t.parents[top];
        if (top == root) paths.insert(t.entry_path(e));
    }
    return paths;
}

// Gives each test two folders: tree, with five paths counting itself (sub, sub/deeper,
// sub/deeper/a.txt and b.txt below it), and other, with two.
class Reread : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(tree + "/sub/deeper");
        write_file(tree + "/sub/deeper/a.txt", "a");
        write_file(tree + "/b.txt", "bb");
        fs::create_directories(other);
        write_file(other + "/c.txt", "c");
    }
    // The faults are not tied to the fixture object, and TearDown also runs after a failed ASSERT,
    // so no fault reaches the next test.
    void TearDown() override { os::clear_listing_faults(); }

    // Roots read as the index command reads them, in the order given.
    void index(const std::vector<std::string>& roots) {
        tarn::Table t;
        for (const std::string& r : roots) {
            // Appending in turn makes slot i of root_records the i-th folder given, which the
            // tests rely on when they pass a slot.
            t.append(tarn::build_root_table(tarn::RootSpec{r, "ext4"}, {}, {}, settings));
        }
        shared = tarn::make_shared_index(std::move(t));
    }

    // Members are built in this order, and it matters: tree and other need dir, presence needs
    // drives, and disks needs presence.
    TempDir dir;
    std::string tree = dir.file("tree"), other = dir.file("other");
    FakeDrives drives{mount_line(1, "/", "ext4", "/dev/sda1")};
    tarn::DrivePresence presence{drives};
    tarn::DiskAccess disks{presence};
    tarn::SharedIndex shared;
    tarn::Settings settings;
};

TEST_F(Reread, UnchangedRootComesBackUnderNewNumbersAtItsOwnPosition) {
    index({other, tree});
    // A reference, not a copy: the checks after the re-read see the swapped table through it.
    const tarn::Table& t = shared->table;
    const auto before = live_paths(t, 1);
    const uint32_t old_root = t.root_records[1].root_entry;
    const uint32_t old_size = t.size();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(tarn::reread_root(shared, 1, settings, disks));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(t.root_records.size(), 2u);
    EXPECT_EQ(t.name(t.root_records[0].root_entry), other);
    // New entries go at the end: two for other and five for tree fill 0 to 6, so the new root is
    // entry 7.
    EXPECT_EQ(t.root_records[1].root_entry, old_size);
    EXPECT_EQ(t.root_records[1].file_system, "ext4");
    EXPECT_TRUE(t.is_dead(old_root));
    EXPECT_EQ(t.dead, before.size());
    EXPECT_EQ(live_paths(t, 1), before);
    // The children map is kept for the new entries.
    ASSERT_TRUE(t.children.has_value());
    // The two direct children are sub and b.txt; deeper levels are not counted.
    EXPECT_EQ(t.children->at(t.root_records[1].root_entry).size(), 2u);
    EXPECT_EQ(t.children->count(old_root), 0u);
}

TEST_F(Reread, ChangesOnDiskReplaceTheOldEntriesAndTheVerboseLineSaysSo) {
    index({tree});
    fs::remove_all(tree + "/sub");
    write_file(tree + "/new.txt", "");
    fs::create_directories(tree + "/locked");
    testing::internal::CaptureStderr();
    // Set only after index() has run, so the first read uses the settings as they were.
    settings.verbose = true;
    ASSERT_TRUE(tarn::reread_root_thread(shared, 0, settings, disks));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("swapped in " + tree + " in ")) << err;
    EXPECT_EQ(live_paths(shared->table, 0),
              (std::set<std::string>{tree, tree + "/b.txt", tree + "/new.txt", tree + "/locked"}));
    EXPECT_EQ(shared->table.unreadable, 0u);
}

// A folder of the disk that cannot be listed, or a listing that breaks off, is what a disk
// unmounted during the read looks like: nothing is swapped in, and the old entries stay.
TEST_F(Reread, AFolderThatCannotBeListedLeavesTheOldEntries) {
    index({tree});
    const auto before = live_paths(shared->table, 0);
    // The disk is changed first because a wrongly swapped-in read of an unchanged tree would give
    // the same paths and go unnoticed.
    fs::remove_all(tree + "/sub");
    write_file(tree + "/new.txt", "");
    fs::create_directories(tree + "/locked");
    // The row with after 1 breaks off the listing of tree once one entry has been given; the rows
    // with 0 fail before the first.
    const struct {
        std::string folder;
        size_t after;
        int code;
    } faults[] = {{tree + "/locked", 0, EACCES}, {tree, 1, EIO}, {tree, 0, ENOENT}};
    for (const auto& f : faults) {
        os::inject_listing_fault(f.folder, f.after, f.code);
        EXPECT_FALSE(tarn::reread_root(shared, 0, settings, disks)) << f.folder << " " << f.code;
        EXPECT_EQ(live_paths(shared->table, 0), before);
        EXPECT_EQ(shared->table.dead, 0u);
        EXPECT_EQ(shared->table.unreadable, 0u);
        // Cleared in each round so that the next row is tested with its own fault alone.
        os::clear_listing_faults();
    }
}

TEST_F(Reread, SameFolderIndexedTwiceReplacesTheRootAtItsPosition) {
    // Both roots have the same path, so only the slot number can tell which one is to be replaced.
    index({tree, tree});
    const uint32_t first = shared->table.root_records[0].root_entry;
    ASSERT_TRUE(tarn::reread_root(shared, 1, settings, disks));
    EXPECT_EQ(shared->table.root_records[0].root_entry, first);
    EXPECT_FALSE(shared->table.is_dead(first));
    EXPECT_EQ(live_paths(shared->table, 0), live_paths(shared->table, 1));
}

TEST_F(Reread, RootThatDoesNotAnswerLeavesTheIndexAsItWas) {
    index({tree});
    const std::string drive = mount_line(40, tree, "vfat", "/dev/sdx1");
    drives.set_mountinfo(mount_line(1, "/", "ext4", "/dev/sda1") + drive);
    // index() recorded ext4, so the record is changed to agree with the vfat mount now shown at
    // tree.
    shared->table.root_records[0].file_system = "vfat";
    ASSERT_TRUE(tarn::reread_root(shared, 0, settings, disks));
    const auto before = live_paths(shared->table, 0);
    // Already above zero, since the successful re-read killed the first entries; the failed ones
    // must not add to it.
    const uint64_t dead = shared->table.dead;

    // Unmounted: the folder left behind is there, but the drive is not.
    drives.set_mountinfo(mount_line(1, "/", "ext4", "/dev/sda1"));
    // The files are still in tree and could be listed, so only the mount table can cause this
    // refusal.
    EXPECT_FALSE(tarn::reread_root(shared, 0, settings, disks));
    // The folder itself gone.
    drives.set_mountinfo(mount_line(1, "/", "ext4", "/dev/sda1") + drive);
    // Now the reverse: the mount line is back, but the folder it names is missing.
    fs::rename(tree, dir.file("moved"));
    EXPECT_FALSE(tarn::reread_root(shared, 0, settings, disks));
    EXPECT_EQ(live_paths(shared->table, 0), before);
    EXPECT_EQ(shared->table.dead, dead);
}

}  // namespace
