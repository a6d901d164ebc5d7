/*
 * Checks that the identities of root file systems, kept in a file beside the index, survive saves
 * and loads and are matched to the right roots. The tests share one sample table of three roots
 * and drive it either through real saves and loads in a temporary folder or through the serialize
 * and apply functions on bytes in memory. A save that cannot write the identities leaves no index
 * either, while a load that finds the identity file missing or damaged still returns the index,
 * with the identities unknown. The last two tests cover the file name rule and the comparison of
 * two identities.
 */
#include "table/root_identities.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_support.h"
#include "table/index_file.h"

namespace {

using tarn::kFolder;
using tarn::kNoEntry;
using tarn::RootIdentity;
using tarn::Table;
using testing_support::TempDir;

// Two roots read as drives, one of them by UUID, and a folder root; names with odd bytes.
Table sample_table() {
    // Entry numbers come out as a = 0, etc = 1, b = 2 and c = 3, and the root records keep the
    // order of the push_back calls, which the checks by position rely on.
    Table t;
    const uint32_t a = t.push_entry(kNoEntry, "/", kFolder, 0, 1);
    t.push_entry(a, "etc", kFolder, 0, 2);
    const uint32_t b = t.push_entry(kNoEntry, "/media/usb\n\xff stick", kFolder, 0, 3);
    const uint32_t c = t.push_entry(kNoEntry, "/home/u/docs", kFolder, 0, 4);
    t.root_records.push_back(
        {"ext4", "", 0, a, {true, "1b2c-uuid", "b:254:0", "/dev/vda", "ext4", "/"}});
    t.root_records.push_back({"FAT32", "", 0, b, {true, "", "b:8:17", "/dev/sdb1", "vfat", "/"}});
    t.root_records.push_back(
        {"ext4", "", 0, c, {false, "", "b:8:2", "/dev/sda2", "ext4", "/u/docs"}});
    return t;
}

TEST(RootIdentities, EverySaveWritesThemBesideTheIndexAndEveryLoadReadsThem) {
    TempDir dir;
    const Table t = sample_table();
    // The folder "data" does not exist yet, so the save has to make it before it can write either
    // file.
    ASSERT_TRUE(tarn::save_index(tarn::make_shared_index(t),
                                 testing_support::settings_for(dir.file("data/index.tarn"))));
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("data/index.disks").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(::stat(dir.file("data/index.disks.tmp").c_str(), &st), -1);

    auto loaded = tarn::load_index(dir.file("data/index.tarn"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_EQ(loaded->root_records, t.root_records);
    loaded->skip_set = {"/home/u/docs"};  // a folder root is no drive, mounted or not
    EXPECT_EQ(tarn::drive_root_paths(*loaded), (tarn::PathSet{"/", "/media/usb\n\xff stick"}));
}

TEST(RootIdentities, ASaveThatCannotWriteThemWritesNoIndexEither) {
    TempDir dir;
    // A folder with something in it sits at the temporary name, so opening that name for writing
    // fails even for a user whom file permissions would not stop.
    std::filesystem::create_directories(dir.file("index.disks.tmp/blocker"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tarn::save_index(tarn::make_shared_index(sample_table()),
                                  testing_support::settings_for(dir.file("index.tarn"))));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("cannot save the index: " + dir.file("index.disks.tmp") + ": "))
        << err;
    struct stat st {};
    EXPECT_EQ(::stat(dir.file("index.tarn").c_str(), &st), -1);
    EXPECT_EQ(::stat(dir.file("index.disks").c_str(), &st), -1);
}

TEST(RootIdentities, AnIdentityIsTakenOnlyForTheSamePathAtTheSamePosition) {
    Table t = sample_table();
    const std::string bytes = tarn::serialize_root_identities(t);
    Table other = sample_table();
    for (auto& r : other.root_records) r.identity = {};
    // Records 1 and 2 trade places while the bytes keep the old order: at position 1 the bytes
    // name the stick, the table the docs folder. Both paths are still in the table, yet neither
    // identity may be taken.
    std::swap(other.root_records[1], other.root_records[2]);
    ASSERT_TRUE(tarn::apply_root_identities(other, bytes).has_value());
    EXPECT_EQ(other.root_records[0].identity, t.root_records[0].identity);
    EXPECT_FALSE(other.root_records[1].identity.known());
    EXPECT_FALSE(other.root_records[2].identity.known());

    // A root whose identity is unknown counts as a drive while its path is a mount folder.
    other.skip_set = {"/media/usb\n\xff stick"};
    // "/" is in by its known identity and the stick by skip_set. The docs root is unknown too, but
    // its path is not in skip_set, so it stays out.
    EXPECT_EQ(tarn::drive_root_paths(other), (tarn::PathSet{"/", "/media/usb\n\xff stick"}));
}

TEST(RootIdentities, DamagedFilesChangeNothing) {
    const std::string good = tarn::serialize_root_identities(sample_table());
    std::string bad_drive = good;
    // The sum is 25: eight bytes of tag, eight of count, eight of path length and the single byte
    // of the path "/". A flag of 2 is neither false nor true and must be refused.
    bad_drive[8 + 8 + 8 + 1] = 2;  // the first root's drive flag
    std::vector<std::string> damaged = {"", "TNWdsk02" + good.substr(8), good + "x", bad_drive};
    // Cuts at each length from 0 to one byte short, so the end falls inside numbers and strings as
    // well as between two roots.
    for (size_t n = 0; n < good.size(); ++n) damaged.push_back(good.substr(0, n));
    std::string huge_count = good;
    // Byte 15 is the last of the count. Read low byte first, the count jumps from 3 to more than
    // 2^62, which has to be refused before memory is reserved for it.
    huge_count[8 + 7] = '\x7f';
    damaged.push_back(huge_count);
    for (const std::string& bytes : damaged) {
        Table t = sample_table();
        // Cleared first, so that roots filled in before the damage was noticed would show up as a
        // difference from the copy.
        for (auto& r : t.root_records) r.identity = {};
        const auto before = t.root_records;
        EXPECT_FALSE(tarn::apply_root_identities(t, bytes).has_value()) << bytes.size();
        EXPECT_EQ(t.root_records, before);
    }
}

TEST(RootIdentities, ALoadSaysWhenTheFileIsDamagedAndKeepsTheIndex) {
    TempDir dir;
    ASSERT_TRUE(tarn::save_index(tarn::make_shared_index(sample_table()),
                                 testing_support::settings_for(dir.file("index.tarn"))));
    testing_support::write_file(dir.file("index.disks"), "junk");
    testing::internal::CaptureStderr();
    auto loaded = tarn::load_index(dir.file("index.tarn"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cannot read " + dir.file("index.disks") +
                  ": damaged root identity file: not a root identity file of this version\n");
    ASSERT_TRUE(loaded.has_value());
    for (const auto& r : loaded->root_records) EXPECT_FALSE(r.identity.known());

    // An index saved before disks were told apart has no file: nothing to say.
    std::remove(dir.file("index.disks").c_str());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(tarn::load_index(dir.file("index.tarn")).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RootIdentities, FileNameReplacesTheIndexExtension) {
    // The extension starts at the last dot of the last path part: a dot in a folder name does not
    // count, and "a.b.c" loses just ".c".
    EXPECT_EQ(tarn::root_identity_path("/x/index.tarn"), "/x/index.disks");
    EXPECT_EQ(tarn::root_identity_path("/x.y/idx"), "/x.y/idx.disks");
    EXPECT_EQ(tarn::root_identity_path("a.b.c"), "a.b.disks");
}

// Two UUIDs decide alone when both are present; when one is empty, device number, source and type
// must agree instead. The folder inside the file system has to match as well, and an unknown
// identity equals no known one.
TEST(RootIdentity, SameFileSystemByUuidElseByDeviceSourceAndType) {
    const RootIdentity disk{true, "u1", "b:8:17", "/dev/sdb1", "ext4", "/"};
    struct Case {
        const char* what;
        RootIdentity other;
        bool same;
    } cases[] = {
        {"the same", disk, true},
        {"another device name, same UUID", {true, "u1", "b:8:33", "/dev/sdc1", "ext4", "/"}, true},
        {"another UUID on the same device",
         {true, "u2", "b:8:17", "/dev/sdb1", "ext4", "/"},
         false},
        {"another folder of it", {true, "u1", "b:8:17", "/dev/sdb1", "ext4", "/@home"}, false},
        {"no UUID read now: by device", {true, "", "b:8:17", "/dev/sdb1", "ext4", "/"}, true},
        {"no UUID read now, other device", {true, "", "b:8:18", "/dev/sdb2", "ext4", "/"}, false},
        {"no UUID read now, other type", {true, "", "b:8:17", "/dev/sdb1", "xfs", "/"}, false},
        {"nothing known", {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(disk.same_file_system(c.other), c.same) << c.what;
        // Asked from both sides, because the side without a UUID can be the stored identity or the
        // one read now.
        EXPECT_EQ(c.other.same_file_system(disk), c.same) << c.what;
    }
}

}  // namespace
