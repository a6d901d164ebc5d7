/*
 * Checks recheck_folder_dates, which brings an index up to date by comparing folder dates and
 * listing again the folders whose date differs. The fixture builds a small tree on disk and
 * indexes it into shared; a test then changes the tree, moves folder dates on, calls recheck and
 * compares the index with a fresh walk or with rows copied beforehand. Mounts are scripted through
 * drives, which presence reads, so a drive can go away or be swapped without a real mount. The
 * tree has to be indexed before it is changed, or the re-check has nothing to find.
 */
#include "track/folder_date_recheck.h"
#include "read/fill_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "os/folder_listing.h"
#include "support/fake_drives.h"
#include "support/table_paths.h"
#include "support/test_support.h"

namespace {

using testing_support::bump_date;
using testing_support::FakeDrives;
using testing_support::mount_line;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// One entry reduced to what a walk can reproduce. Entry numbers are left out on purpose, as an
// updated index and a fresh walk number the same files differently.
struct Row {
    uint8_t folder = 0;
    uint64_t size = 0;
    int64_t date = 0;
    bool operator==(const Row&) const = default;
};

// The cast makes the folder bit print as a number; a uint8_t would reach the stream as a
// character.
std::ostream& operator<<(std::ostream& o, const Row& r) {
    return o << "{folder " << int(r.folder) << ", size " << r.size << ", date " << r.date << "}";
}

// Every live entry under `root`, the root included: full path -> row.
std::map<std::string, Row> live_rows(const tarn::Table& t, uint32_t root) {
    std::map<std::string, Row> rows;
    for (uint32_t e = 0; e < t.size(); ++e) {
        if (t.is_dead(e)) continue;
        // Climbs to the top entry, whose parent is kNoEntry, so that a table with several roots
        // gives the rows of the asked one alone.
        uint32_t top = e;
        while (t.parents[top] != tarn::kNoEntry) top = t.parents[top];
        if (top != root) continue;
        // Flag bits other than kFolder are masked off and so cannot fail a comparison. Two live
        // entries with the same path would share one row here, which is why tests about doubled
        // entries use live_entries_at instead.
        rows[t.entry_path(e)] =
            Row{static_cast<uint8_t>(t.flags[e] & tarn::kFolder), t.sizes[e], t.dates[e]};
    }
    return rows;
}

// The root is the first entry of an empty table and so has number 0, which expect_current relies
// on.
tarn::Table walked(const std::string& root) {
    tarn::Table t;
    fill_folder(t, t.add_root(root, "ext4"), false);
    return t;
}

class Recheck : public ::testing::Test {
  protected:
    // Tests that loop over cases call this again after removing root. The path stays the same, but
    // the tree and the index are new, while drives and presence carry over from the case before.
    void SetUp() override {
        root = dir.file("tree");
        // The root and these folders make the 5 that the tests expect as the first number of
        // RecheckCounts, so a folder added here changes those expectations.
        fs::create_directories(root + "/docs/deep");
        fs::create_directories(root + "/music");
        fs::create_directories(root + "/empty");
        write_file(root + "/top.txt", "top");
        write_file(root + "/docs/a.txt", "aa");
        write_file(root + "/docs/deep/b.txt", "bbb");
        write_file(root + "/music/song.mp3", "la");
        index();
    }
    // Injected faults are held outside the fixture, so one left behind by a failed assertion would
    // reach the next test.
    void TearDown() override { os::clear_listing_faults(); }

    void index() {
        // Replaces the whole shared index, so entry numbers taken before a repeated SetUp are no
        // longer valid.
        shared = tarn::make_shared_index(walked(root));
        shared->table.root_records[0].file_system = "ext4";
        root_entry = shared->table.root_records[0].root_entry;
    }

    // Gives the number of folders compared, the number listed again and, as the third value,
    // whether the drive is away. A folder that turns out to be gone, or whose listing fails, still
    // counts as listed again.
    tarn::RecheckCounts recheck() {
        return tarn::recheck_folder_dates(shared, root_entry, presence);
    }

    // The index below the root as a fresh walk of the tree would give it, and a children map
    // that lists every live entry under its parent exactly once.
    void expect_current() {
        const tarn::Table& t = shared->table;
        tarn::Table fresh = walked(root);
        // This compares paths, kinds, sizes and dates; the checks after it cover the links between
        // entries, which equal rows alone would not prove.
        EXPECT_EQ(live_rows(t, root_entry), live_rows(fresh, 0));
        ASSERT_TRUE(t.children.has_value());
        std::map<uint32_t, int> listed;
        for (const auto& [parent, list] : *t.children) {
            // Dead children may stay in a list, but even they must sit under their own parent.
            // Just the live ones are counted.
            for (uint32_t c : list) {
                EXPECT_EQ(t.parents[c], parent);
                if (!t.is_dead(c)) ++listed[c];
            }
        }
        for (uint32_t e = 0; e < t.size(); ++e) {
            if (t.is_dead(e) || t.parents[e] == tarn::kNoEntry) continue;
            // An entry missing from the map reads as 0 here and one listed twice as 2, so both
            // fail.
            EXPECT_EQ(listed[e], 1) << t.entry_path(e);
            // A parent comes before its children in the table, and entries added by a re-check
            // must keep to that order too.
            EXPECT_LT(t.parents[e], e);
        }
        // The stored count of dead entries has to agree with the flags after entries were killed.
        uint64_t dead = 0;
        for (uint32_t e = 0; e < t.size(); ++e) dead += t.is_dead(e);
        EXPECT_EQ(t.dead, dead);
    }

    uint32_t entry_of(const std::string& path) const {
        return testing_support::live_entry_at(shared->table, path);
    }

    TempDir dir;
    std::string root;
    // Declared before presence, which is built on it and sees later calls of set_mountinfo.
    FakeDrives drives{mount_line(1, "/", "ext4", "/dev/sda1")};
    tarn::DrivePresence presence{drives};
    tarn::SharedIndex shared;
    uint32_t root_entry = 0;
};

TEST_F(Recheck, UnchangedTreeComparesEveryFolderAndListsNone) {
    const uint32_t before = shared->table.size();
    EXPECT_EQ(recheck(), (tarn::RecheckCounts{5, 0}));  // the root, docs, deep, music, empty
    EXPECT_EQ(shared->table.size(), before);
    EXPECT_EQ(shared->table.dead, 0u);
}

// One row of the table-driven test below: a change to the tree and the number of folders the
// re-check then has to list.
struct Change {
    const char* what;
    std::function<void(const std::string& root)> make;
    // A change made right after indexing can fall within the same tick of the file system's clock
    // and leave the folder date as it was, so the date is moved on explicitly. An empty string
    // stands for the root itself.
    std::vector<std::string> bumped;  // folders whose date is moved on afterwards
    uint64_t listed_again;
};

TEST_F(Recheck, ChangesMakeTheIndexMatchAFreshWalk) {
    // Folders that vanish count as well: removing docs gives 3, for the root, docs and docs/deep.
    // New folders do not: empty/new and empty/new/inner are filled in while empty is listed, which
    // gives 1.
    const std::vector<Change> changes = {
        {"file added", [](auto& r) { write_file(r + "/docs/new.txt", "new"); }, {"/docs"}, 1},
        {"file deleted", [](auto& r) { fs::remove(r + "/docs/a.txt"); }, {"/docs"}, 1},
        {"file renamed", [](auto& r) { fs::rename(r + "/top.txt", r + "/Top.txt"); }, {""}, 1},
        {"new folder with content",
         [](auto& r) {
             fs::create_directories(r + "/empty/new/inner");
             write_file(r + "/empty/new/inner/x.bin", "xx");
             write_file(r + "/empty/new/y.bin", "y");
         },
         {"/empty"},
         1},
        {"folder removed with content", [](auto& r) { fs::remove_all(r + "/docs"); }, {""}, 3},
        {"folder replaced by a file",
         [](auto& r) {
             fs::remove_all(r + "/music");
             write_file(r + "/music", "now a file");
         },
         {""},
         2},
        {"folder replaced by a link",
         [](auto& r) {
             fs::remove_all(r + "/docs/deep");
             fs::create_directory_symlink(r + "/music", r + "/docs/deep");
         },
         {"/docs"},
         2},
        {"changes in two folders at once",
         [](auto& r) {
             write_file(r + "/music/two.mp3", "2");
             fs::remove(r + "/docs/deep/b.txt");
         },
         {"/music", "/docs/deep"},
         2},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case did to the tree; SetUp then builds and indexes it anew.
        fs::remove_all(root);
        SetUp();
        // The dates are moved on after the change, since the change itself would set them again.
        c.make(root);
        for (const std::string& f : c.bumped) bump_date(root + f);
        EXPECT_EQ(recheck().listed_again, c.listed_again);
        expect_current();
        // Once current, the next re-check finds nothing to list.
        EXPECT_EQ(recheck().listed_again, 0u);
    }
}

TEST_F(Recheck, UnchangedEntriesKeepTheirNumbersAndNewOnesComeAtTheEnd) {
    const uint32_t deep = entry_of(root + "/docs/deep");
    const uint32_t b = entry_of(root + "/docs/deep/b.txt");
    const uint32_t a = entry_of(root + "/docs/a.txt");
    // The table size is also the number the next new entry gets, so c.txt is expected at exactly
    // this number.
    const uint32_t before = shared->table.size();
    // Writing to an existing file leaves the date of its folder alone. The new size, 11 bytes, is
    // picked up because c.txt causes docs to be listed.
    write_file(root + "/docs/a.txt", "grown since");  // only written: noticed with its folder
    write_file(root + "/docs/c.txt", "c");
    bump_date(root + "/docs");
    EXPECT_EQ(recheck(), (tarn::RecheckCounts{5, 1}));
    const tarn::Table& t = shared->table;
    EXPECT_EQ(entry_of(root + "/docs/deep"), deep);
    EXPECT_EQ(entry_of(root + "/docs/deep/b.txt"), b);
    EXPECT_EQ(entry_of(root + "/docs/a.txt"), a);
    EXPECT_EQ(t.sizes[a], 11u);
    EXPECT_EQ(entry_of(root + "/docs/c.txt"), before);
    EXPECT_EQ(t.size(), before + 1);
    struct stat st {};
    ASSERT_EQ(::stat((root + "/docs").c_str(), &st), 0);
    // Dates are kept in nanoseconds. The folder's own date has to be stored after its listing, or
    // docs would be listed again on each later re-check.
    EXPECT_EQ(t.dates[entry_of(root + "/docs")],
              int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec);
}

TEST_F(Recheck, FileOnlyWrittenToIsNotNoticed) {
    const uint32_t a = entry_of(root + "/docs/a.txt");
    write_file(root + "/docs/a.txt", "much longer now");
    struct stat st {};
    ASSERT_EQ(::stat((root + "/docs").c_str(), &st), 0);
    EXPECT_EQ(recheck().listed_again, 0u);
    // Still the 2 bytes of "aa": without a newer folder date the file is not looked at. This is
    // the price of comparing folders instead of files.
    EXPECT_EQ(shared->table.sizes[a], 2u);
}

TEST_F(Recheck, RemovedRootKeepsItsEntryAndFilesWhileItsFoldersDie) {
    fs::remove_all(root);
    // All five folders differ from the index, as none can be found any more.
    EXPECT_EQ(recheck(), (tarn::RecheckCounts{5, 5}));
    const tarn::Table& t = shared->table;
    // A root that is gone cannot be listed, so nothing directly in it is judged and top.txt stays.
    // The folders below it are found missing one by one and die with their content.
    EXPECT_FALSE(t.is_dead(root_entry));
    EXPECT_NE(entry_of(root + "/top.txt"), tarn::kNoEntry);
    EXPECT_EQ(entry_of(root + "/docs"), tarn::kNoEntry);
    EXPECT_EQ(entry_of(root + "/docs/deep/b.txt"), tarn::kNoEntry);
    EXPECT_EQ(entry_of(root + "/music/song.mp3"), tarn::kNoEntry);
}

// A listing that fails must leave the index as it was, even if it already gave some entries.
// Taking a partial listing as complete would kill files that are still there.
TEST_F(Recheck, FailedListingsChangeNothingAndAreTriedAgain) {
    struct Case {
        const char* what;
        int code;
        // With 1 the listing fails part way instead of at its start.
        size_t after;
    };
    for (const Case& c : {Case{"access denied", EACCES, 0}, Case{"input/output error", EIO, 0},
                          Case{"listing broke off", EIO, 1}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        SetUp();
        const auto before = live_rows(shared->table, root_entry);
        // One deletion and two additions, so that a broken listing applied by mistake would show
        // up as a lost or an extra row.
        fs::remove(root + "/docs/a.txt");
        write_file(root + "/docs/z1.txt", "1");
        write_file(root + "/docs/z2.txt", "2");
        bump_date(root + "/docs");
        os::inject_listing_fault(root + "/docs", c.after, c.code);
        // The failed attempt counts as listed.
        EXPECT_EQ(recheck().listed_again, 1u);
        EXPECT_EQ(live_rows(shared->table, root_entry), before);
        EXPECT_EQ(recheck().listed_again, 1u);  // its date was not updated
        os::clear_listing_faults();
        // The fault stayed in force for both earlier calls; with it gone, the same date difference
        // leads to a complete listing.
        EXPECT_EQ(recheck().listed_again, 1u);
        expect_current();
    }
}

TEST_F(Recheck, RootThatCannotBeListedKeepsEverything) {
    const auto before = live_rows(shared->table, root_entry);
    write_file(root + "/new.txt", "");
    bump_date(root);
    os::inject_listing_fault(root, 0, EIO);
    // All five folders are compared although the root fails: one failed listing does not end the
    // re-check.
    EXPECT_EQ(recheck(), (tarn::RecheckCounts{5, 1}));
    EXPECT_EQ(live_rows(shared->table, root_entry), before);
}

TEST_F(Recheck, UnmountedDriveKeepsItsEntries) {
    const std::string drive_line = mount_line(40, root, "ext4", "/dev/sdx1");
    // The drive is mounted exactly at the root here, so the mount point remains as an ordinary
    // folder once it is unmounted.
    drives.set_mountinfo(mount_line(1, "/", "ext4", "/dev/sda1") + drive_line);
    // This call has to come before the unmount. Both disks are ext4, so the file system type alone
    // could not tell them apart later.
    EXPECT_EQ(recheck().listed_again, 0u);  // seen mounted: its source is remembered
    const auto before = live_rows(shared->table, root_entry);

    // Unmounted: the empty folder left behind is not an empty drive.
    drives.set_mountinfo(mount_line(1, "/", "ext4", "/dev/sda1"));
    for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
    bump_date(root);
    // The folders are still counted, but none is listed and the third value says that the drive is
    // away. Otherwise the emptied folder would wipe the index.
    EXPECT_EQ(recheck(), (tarn::RecheckCounts{5, 0, true}));
    EXPECT_EQ(live_rows(shared->table, root_entry), before);

    // Another disk mounted at the same folder is not this drive either.
    drives.set_mountinfo(mount_line(1, "/", "ext4", "/dev/sda1") +
                         mount_line(41, root, "ext4", "/dev/sdy1"));
    EXPECT_EQ(recheck().listed_again, 0u);
    EXPECT_EQ(live_rows(shared->table, root_entry), before);

    // Back again: the changes made meanwhile are found.
    drives.set_mountinfo(mount_line(1, "/", "ext4", "/dev/sda1") + drive_line);
    // The tree was emptied while the drive was away: the root is listed and docs, deep, music and
    // empty are found gone, which makes 5.
    EXPECT_EQ(recheck().listed_again, 5u);
    expect_current();
}

// As the test above, but with the mount point above the root, so the drive has to be found from a
// parent folder of the root.
TEST_F(Recheck, FolderOnAnUnmountedDriveKeepsItsEntries) {
    // The root is a folder on a drive mounted above it, of the file system of the disk below.
    const std::string drive_line = mount_line(40, dir.path(), "ext4", "/dev/sdx1");
    drives.set_mountinfo(mount_line(1, "/", "ext4", "/dev/sda1") + drive_line);
    EXPECT_EQ(recheck().listed_again, 0u);
    const auto before = live_rows(shared->table, root_entry);

    // Unmounted: what the disk below holds at that path says nothing about the drive.
    drives.set_mountinfo(mount_line(1, "/", "ext4", "/dev/sda1"));
    fs::remove_all(root + "/docs");
    fs::remove_all(root + "/music");
    bump_date(root);
    EXPECT_EQ(recheck(), (tarn::RecheckCounts{5, 0, true}));
    EXPECT_EQ(live_rows(shared->table, root_entry), before);

    // Back again: the changes are found.
    drives.set_mountinfo(mount_line(1, "/", "ext4", "/dev/sda1") + drive_line);
    EXPECT_EQ(recheck().listed_again, 4u);  // the root, and docs, deep and music gone
    expect_current();
}

TEST_F(Recheck, DriveOfAnotherFileSystemThatIsNoLongerMountedIsGone) {
    // Unmounted before this process looked: the folder now lies on the disk above it.
    shared->table.root_records[0].file_system = "FAT32";
    fs::remove_all(root + "/docs");
    bump_date(root);
    EXPECT_EQ(recheck().listed_again, 0u);
    EXPECT_NE(entry_of(root + "/docs/a.txt"), tarn::kNoEntry);
}

TEST_F(Recheck, MountFoldersThatAppearAreSkippedAndNotWalked) {
    fs::create_directories(root + "/docs/stick/inside");
    write_file(root + "/docs/stick/inside/f", "");
    fs::create_directories(root + "/docs/plain");
    write_file(root + "/docs/plain/g", "");
    // The date is moved on after both folders are made, so a single listing of docs meets stick, a
    // mount point, and plain, an ordinary folder.
    bump_date(root + "/docs");
    drives.set_mountinfo(mount_line(1, "/", "ext4", "/dev/sda1") +
                         mount_line(50, root + "/docs/stick", "vfat", "/dev/sdz1"));
    EXPECT_EQ(recheck().listed_again, 1u);
    const tarn::Table& t = shared->table;
    EXPECT_TRUE(t.skip_set.contains(root + "/docs/stick"));
    // The mount folder itself gets an entry, so it shows up in the index; what lies on it does
    // not.
    const uint32_t stick = entry_of(root + "/docs/stick");
    ASSERT_NE(stick, tarn::kNoEntry);
    EXPECT_TRUE(t.is_folder(stick));
    EXPECT_EQ(entry_of(root + "/docs/stick/inside"), tarn::kNoEntry);
    EXPECT_NE(entry_of(root + "/docs/plain/g"), tarn::kNoEntry);
    // Being in the skip set, it is not compared later either.
    EXPECT_EQ(recheck(), (tarn::RecheckCounts{6, 0}));
}

}  // namespace

namespace {

TEST_F(Recheck, DrivesReadAsRootsOfTheirOwnAreLeftOutOfAListingAgain) {
    // An index from before drives were left out: music, a drive of its own, is also an entry
    // of the outer root.
    tarn::Table music = walked(root + "/music");
    // The identity marks the appended root as a drive of its own.
    music.root_records[0].identity =
        tarn::RootIdentity{true, "", "m:8:40", "/dev/sdx1", "ext4", "/"};
    shared->table.append(std::move(music));
    // The double is real at this point: one entry under the outer root and one under the music
    // root.
    ASSERT_EQ(testing_support::live_entries_at(shared->table, root + "/music/song.mp3").size(), 2u);

    write_file(root + "/new.txt", "");
    bump_date(root);
    EXPECT_EQ(recheck().listed_again, 1u);
    const tarn::Table& t = shared->table;
    EXPECT_EQ(testing_support::live_entries_at(t, root + "/music").size(), 1u);
    EXPECT_EQ(testing_support::live_entries_at(t, root + "/music/song.mp3").size(), 1u);
    // Of the two entries the one without a parent is left, so it was the copy under the outer root
    // that died.
    EXPECT_EQ(t.parents[entry_of(root + "/music")], tarn::kNoEntry);
    EXPECT_NE(entry_of(root + "/new.txt"), tarn::kNoEntry);

    // Nor is it walked when it turns up in a new folder.
    fs::create_directories(root + "/docs/inner");
    bump_date(root + "/docs");
    tarn::Table inner = walked(root + "/docs/inner");
    inner.root_records[0].identity =
        tarn::RootIdentity{true, "", "m:8:41", "/dev/sdy1", "ext4", "/"};
    shared->table.append(std::move(inner));
    // Taken before the re-check, while the appended root is the one entry at this path. Afterwards
    // the same number must still be the single match.
    const uint32_t inner_root = entry_of(root + "/docs/inner");
    EXPECT_EQ(recheck().listed_again, 1u);
    EXPECT_EQ(testing_support::live_entries_at(t, root + "/docs/inner"),
              std::vector<uint32_t>{inner_root});
}

TEST_F(Recheck, RootSavedWithoutItsIdentityGetsItAtFirstSight) {
    // A root that was just walked has no identity; the first re-check that sees its drive mounted
    // fills it in.
    ASSERT_FALSE(shared->table.root_records[0].identity.known());
    drives.set_mountinfo(mount_line(1, "/", "ext4", "/dev/sda1") +
                         mount_line(40, root, "ext4", "/dev/sdx1"));
    drives.set_uuid("/dev/sdx1", "uuid-x");
    EXPECT_FALSE(recheck().away);
    EXPECT_EQ(shared->table.root_records[0].identity,
              (tarn::RootIdentity{true, "uuid-x", "m:8:40", "/dev/sdx1", "ext4", "/"}));

    // Recorded now: a process of its own, which never saw the disk, knows it is away.
    drives.set_mountinfo(mount_line(1, "/", "ext4", "/dev/sda1"));
    FakeDrives later{mount_line(1, "/", "ext4", "/dev/sda1")};
    // This presence has seen no mount of the drive, so what it knows can come from the index
    // alone.
    tarn::DrivePresence fresh{later};
    fs::remove_all(root + "/docs");
    bump_date(root);
    // The disk below is ext4 as well, so without the recorded identity the missing docs would be
    // taken for a deletion.
    EXPECT_EQ(tarn::recheck_folder_dates(shared, root_entry, fresh),
              (tarn::RecheckCounts{5, 0, true}));
    EXPECT_NE(entry_of(root + "/docs/a.txt"), tarn::kNoEntry);
}

}  // namespace
