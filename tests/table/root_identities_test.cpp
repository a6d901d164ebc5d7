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

// The stamp of a table's index file as a save writes it.
tarn::IndexStamp stamp_of(const Table& t) {
    tarn::IndexStamper stamper;
    const std::string bytes = tarn::serialize_index(t);
    stamper.put(bytes.data(), bytes.size());
    return stamper.stamp();
}

TEST(RootIdentities, AnIdentityIsTakenOnlyForTheSamePathAtTheSamePosition) {
    Table t = sample_table();
    const std::string bytes = tarn::serialize_root_identities(t, stamp_of(t));
    Table other = sample_table();
    for (auto& r : other.root_records) r.identity = {};
    std::swap(other.root_records[1], other.root_records[2]);
    ASSERT_TRUE(tarn::apply_root_identities(other, bytes, stamp_of(t)).has_value());
    EXPECT_EQ(other.root_records[0].identity, t.root_records[0].identity);
    EXPECT_FALSE(other.root_records[1].identity.known());
    EXPECT_FALSE(other.root_records[2].identity.known());

    // A root whose identity is unknown counts as a drive while its path is a mount folder.
    other.skip_set = {"/media/usb\n\xff stick"};
    EXPECT_EQ(tarn::drive_root_paths(other), (tarn::PathSet{"/", "/media/usb\n\xff stick"}));
}

TEST(RootIdentities, DamagedFilesChangeNothing) {
    const tarn::IndexStamp stamp = stamp_of(sample_table());
    const std::string good = tarn::serialize_root_identities(sample_table(), stamp);
    std::string bad_drive = good;
    // The magic, the section count, the stamp, the root count, the first path: its drive flag.
    bad_drive[8 + 8 + 24 + 8 + 8 + 1] = 2;
    std::vector<std::string> damaged = {"", "TNWdsk03" + good.substr(8), good + "x", bad_drive};
    for (size_t n = 0; n < good.size(); ++n) damaged.push_back(good.substr(0, n));
    for (size_t at : {8 + 7, 8 + 8 + 24 + 7}) {  // the section count, the root count
        std::string huge_count = good;
        huge_count[at] = '\x7f';
        damaged.push_back(huge_count);
    }
    for (const std::string& bytes : damaged) {
        Table t = sample_table();
        for (auto& r : t.root_records) r.identity = {};
        const auto before = t.root_records;
        EXPECT_FALSE(tarn::apply_root_identities(t, bytes, stamp).has_value()) << bytes.size();
        EXPECT_EQ(t.root_records, before);
    }
}

// A save writes the identity file first: cut off before the index is moved into place (or on a
// full disk), the file beside the old index was written for another. It also keeps the old
// index's identities, which that index then finds; identities written for neither, and a file
// of the earlier version, are not taken.
TEST(RootIdentities, AnIndexTakesOnlyTheIdentitiesWrittenForIt) {
    TempDir dir;
    const std::string index = dir.file("index.tarn");
    Table first = sample_table();
    ASSERT_TRUE(
        tarn::save_index(tarn::make_shared_index(first), testing_support::settings_for(index)));
    // The next save read another disk at the second root's folder.
    Table second = sample_table();
    second.root_records[1].identity = {true, "", "b:8:33", "/dev/sdc1", "vfat", "/"};
    second.push_entry(second.root_records[1].root_entry, "other disk's file", 0, 1, 5);
    ASSERT_NE(stamp_of(second), stamp_of(first));
    ASSERT_TRUE(tarn::save_root_identities(second, index, stamp_of(second)).has_value());

    auto loaded = tarn::load_index(index);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->root_records, first.root_records);
    // The index of the next save, moved into place after all, finds its own.
    testing_support::write_file(index, tarn::serialize_index(second));
    loaded = tarn::load_index(index);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->root_records, second.root_records);

    // Written for neither, or by the earlier version: every root is known at first sight.
    Table third = second;
    third.push_entry(third.root_records[0].root_entry, "another file", 0, 1, 6);
    testing_support::write_file(index, tarn::serialize_index(third));
    std::string earlier = tarn::serialize_root_identities(first, stamp_of(third));
    earlier.replace(0, 8, "TNWdsk01");
    for (const std::string& bytes :
         {tarn::serialize_root_identities(first, stamp_of(first)), earlier}) {
        testing_support::write_file(dir.file("index.disks"), bytes);
        testing::internal::CaptureStderr();
        loaded = tarn::load_index(index);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(loaded.has_value());
        for (const auto& r : loaded->root_records) EXPECT_FALSE(r.identity.known());
    }
}

TEST(RootIdentities, AStampIsTheSameHoweverTheBytesComeInPieces) {
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 >> 3);
    tarn::IndexStamper whole, pieces;
    whole.put(bytes.data(), bytes.size());
    for (size_t at = 0, n = 1; at < bytes.size(); at += n, n = n * 3 % 70001 + 1) {
        pieces.put(bytes.data() + at, std::min(n, bytes.size() - at));
    }
    EXPECT_EQ(pieces.stamp(), whole.stamp());
    TempDir dir;
    testing_support::write_file(dir.file("f"), bytes);
    auto file = os::File::open_read(dir.file("f"));
    ASSERT_TRUE(file.has_value());
    auto from_file = tarn::index_file_stamp(*file, bytes.size());
    ASSERT_TRUE(from_file.has_value());
    EXPECT_EQ(*from_file, whole.stamp());
    // A byte in the middle is not looked at; one at either end, and the size, are.
    for (size_t at : {size_t{10}, bytes.size() - 10}) {
        std::string changed = bytes;
        changed[at] ^= 1;
        tarn::IndexStamper other;
        other.put(changed.data(), changed.size());
        EXPECT_NE(other.stamp(), whole.stamp()) << at;
    }
    tarn::IndexStamper shorter;
    shorter.put(bytes.data(), bytes.size() - 1);
    EXPECT_NE(shorter.stamp(), whole.stamp());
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
