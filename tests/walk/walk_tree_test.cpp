/*
 * Walks real folder trees in a temporary folder and compares the result with what find and lstat
 * report for the same objects. Most tests go through walked_table, which fills a whole Table; the
 * others call walk_tree or list_folder to look at the batches a table is built from. Rows are
 * matched by full path, so the order in which a folder is listed does not matter. Read errors are
 * injected, and file system borders are made by mounting a tmpfs where that is permitted.
 */
#include "walk/walk_tree.h"
#include "read/fill_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "os/folder_listing.h"
#include "support/test_support.h"
#include "walk/list_folder.h"
#include "walk/walk_folder_into.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

// Equality covers flags, size and date together, so comparing two maps of rows checks the paths
// and all three values at once.
struct Row {
    uint8_t flags = 0;
    uint64_t size = 0;
    int64_t date = 0;
    bool operator==(const Row&) const = default;
};

// Used by gtest to print a row that differs. Without the int conversion the flags would come out
// as a character.
std::ostream& operator<<(std::ostream& o, const Row& r) {
    return o << "{flags " << int(r.flags) << ", size " << r.size << ", date " << r.date << "}";
}

// A failed ASSERT returns from this helper only, and the caller goes on with the folder missing.
void make_dir(const std::string& path) {
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
}

// Nested and empty folders, a link to a folder, a file of some size, and names with blanks,
// non-ASCII letters and bytes that are not UTF-8.
void build_tree(const std::string& root) {
    make_dir(root + "/docs");
    make_dir(root + "/docs/deep");
    make_dir(root + "/docs/deep/deeper");
    make_dir(root + "/empty");
    make_dir(root + "/with blank");
    make_dir(root + "/caf\xc3\xa9");
    write_file(root + "/docs/report 2024.txt", std::string(1234, 'x'));
    write_file(root + "/docs/deep/deeper/last.bin", "z");
    write_file(root + "/with blank/na\xc3\xafve \xe2\x98\x83.md", "snow");
    write_file(root + "/caf\xc3\xa9/bad\xff\xfe name", "??");
    write_file(root + "/top.txt", "");
    // The target is a full path to a real folder, so a walk that followed links would find docs a
    // second time.
    ASSERT_EQ(::symlink((root + "/docs").c_str(), (root + "/link to docs").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (root + "/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
}

// What find lists below `root`: path -> the row the index should hold for it.
std::map<std::string, Row> find_rows(const std::string& root) {
    // Each field ends in a NUL, the one byte a path cannot hold, so blanks and odd bytes in names
    // cannot split a record. The root is left out by -mindepth 1, as table_rows leaves it out.
    std::string cmd = "find '" + root + "' -mindepth 1 -printf '%p\\0%y\\0%s\\0%T@\\0'";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    std::vector<std::string> fields;
    size_t pos = 0;
    for (size_t z; (z = out.find('\0', pos)) != std::string::npos; pos = z + 1) {
        fields.push_back(out.substr(pos, z - pos));
    }
    std::map<std::string, Row> rows;
    // Four fields make one record: path, type, size, date. An incomplete record at the end is
    // ignored.
    for (size_t i = 0; i + 3 < fields.size(); i += 4) {
        const std::string& type = fields[i + 1];
        const std::string& when = fields[i + 3];  // seconds.fraction with 10 digits
        size_t dot = when.find('.');
        // Keeps nine digits of the fraction, padding a shorter one with zeros: 12.0345678900 gives
        // 12000000000 + 34567890 = 12034567890 ns.
        int64_t ns = std::stoll(when.substr(0, dot)) * 1000000000 +
                     std::stoll((when.substr(dot + 1) + "000000000").substr(0, 9));
        Row r;
        r.flags = type == "d" ? 1 : 0;
        // The index holds size 0 for folders and links, while find reports a size of their own, so
        // that is dropped here.
        r.size = type == "d" || type == "l" ? 0 : std::stoull(fields[i + 2]);
        r.date = ns;
        rows[fields[i]] = r;
    }
    return rows;
}

// Every entry below the root of a table: full path -> row.
std::map<std::string, Row> table_rows(const tarn::Table& t) {
    std::map<std::string, Row> rows;
    for (uint32_t e = 0; e < t.size(); ++e) {
        // Only a root has no parent.
        if (t.parents[e] == tarn::kNoEntry) continue;
        rows[t.entry_path(e)] = Row{t.flags[e], t.sizes[e], t.dates[e]};
    }
    return rows;
}

tarn::Table walked_table(const std::string& root, tarn::PathSet skip = {}) {
    tarn::Table t;
    // Must be set before fill_folder, which is handed the table and no separate skip set.
    t.skip_set = std::move(skip);
    uint32_t r = t.add_root(root, "ext4");
    fill_folder(t, r, false);
    return t;
}

class Walk : public ::testing::Test {
  protected:
    // Faults are set through a free function and belong to no object, so they would carry over
    // into the next test. TearDown also runs after a failed ASSERT.
    void TearDown() override { os::clear_listing_faults(); }
    TempDir dir;
};

TEST_F(Walk, TableMatchesWhatFindLists) {
    build_tree(dir.path());
    tarn::Table t = walked_table(dir.path());
    EXPECT_EQ(t.unreadable, 0u);
    auto expected = find_rows(dir.path());
    // Six folders, five files, two links and a pipe. The fixed count also catches a find that
    // failed, whose empty output would otherwise be the expected value.
    ASSERT_EQ(expected.size(), 14u);
    EXPECT_EQ(table_rows(t), expected);
    // The link to a folder is listed and not entered.
    EXPECT_EQ(table_rows(t).count(dir.path() + "/link to docs/deep"), 0u);
    // A parent has a lower number than its children; the loop starts at 1 because entry 0 is the
    // root.
    for (uint32_t e = 1; e < t.size(); ++e) EXPECT_LT(t.parents[e], e);
}

TEST_F(Walk, WalkIdsAreDenseAndEveryFolderComesBeforeWhatItHolds) {
    build_tree(dir.path());
    tarn::WalkResult w = tarn::walk_tree(dir.path(), {});
    std::set<uint32_t> ids;
    size_t total = 0;
    for (const auto& b : w.batches) {
        ASSERT_GT(b.size(), 0u);  // empty folders give no batch
        EXPECT_LT(b.parent_id, b.first_id);
        for (uint32_t i = 0; i < b.size(); ++i) ids.insert(b.first_id + i);
        total += b.size();
    }
    // No id is used twice. With the lowest being 1 and the highest being the total, there can be
    // no gap either.
    EXPECT_EQ(ids.size(), total);
    EXPECT_EQ(*ids.begin(), 1u);
    EXPECT_EQ(*ids.rbegin(), total);
    EXPECT_EQ(w.next_id, total + 1);
    // Seven folders are read, counting the root, but the one named empty gives no batch.
    EXPECT_EQ(w.batches.size(), 6u);  // root, docs, deep, deeper, with blank, café
}

TEST_F(Walk, FolderInTheSkipSetIsListedButNotEntered) {
    build_tree(dir.path());
    tarn::Table t = walked_table(dir.path(), {dir.path() + "/docs/deep"});
    auto rows = table_rows(t);
    ASSERT_EQ(rows.count(dir.path() + "/docs/deep"), 1u);
    EXPECT_EQ(rows[dir.path() + "/docs/deep"].flags, tarn::kFolder);
    EXPECT_EQ(rows.count(dir.path() + "/docs/deep/deeper"), 0u);
    // Skipping a folder on purpose is not a read failure and must not be counted as one.
    EXPECT_EQ(t.unreadable, 0u);
}

TEST_F(Walk, WalkStartedAtAFolderOfTheSkipSetStillReadsIt) {
    build_tree(dir.path());
    // A mount folder given as a root is in the skip set itself.
    tarn::Table t = walked_table(dir.path() + "/docs", {dir.path() + "/docs"});
    EXPECT_EQ(table_rows(t).count(dir.path() + "/docs/deep/deeper/last.bin"), 1u);
    EXPECT_TRUE(t.skip_set.contains(dir.path() + "/docs"));  // the table's own set is kept
}

TEST_F(Walk, UnreadableFoldersAreCountedAndKeepTheirEntry) {
    build_tree(dir.path());
    // The 0 makes the listing fail before its first entry. An injected error also works when the
    // tests run as root, whom folder permissions would not stop.
    os::inject_listing_fault(dir.path() + "/docs", 0, EACCES);
    tarn::Table t = walked_table(dir.path());
    EXPECT_EQ(t.unreadable, 1u);
    auto rows = table_rows(t);
    EXPECT_EQ(rows.count(dir.path() + "/docs"), 1u);
    EXPECT_EQ(rows.count(dir.path() + "/docs/report 2024.txt"), 0u);
    EXPECT_EQ(rows.count(dir.path() + "/with blank"), 1u);

    // The starting folder itself.
    os::inject_listing_fault(dir.path(), 0, EACCES);
    // The fault on docs still stands, but the walk never gets that far, so the count is 1 and no
    // id is handed out.
    tarn::WalkResult w = tarn::walk_tree(dir.path(), {});
    EXPECT_TRUE(w.batches.empty());
    EXPECT_EQ(w.unreadable, 1u);
    EXPECT_EQ(w.next_id, 1u);
}

TEST_F(Walk, ListingThatBreaksOffKeepsWhatItListedAndCountsAsUnreadable) {
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        make_dir(dir.file(name));
        write_file(dir.file(name) + "/inside", "1");
    }
    // Fails after two entries. The fault is not used up by the direct list_folder call: the walk
    // further down meets it again.
    os::inject_listing_fault(dir.path(), 2, EIO);
    tarn::WalkBatch batch;
    auto r = tarn::list_folder(dir.path(), batch);
    // The caller gets both the error and the entries listed so far, so a failed result does not
    // mean an empty batch.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, EIO);
    EXPECT_EQ(batch.size(), 2u);

    tarn::Table t = walked_table(dir.path());
    EXPECT_EQ(t.unreadable, 1u);
    // Two folders listed before the break, each entered.
    EXPECT_EQ(t.size(), 1u + 2u + 2u);
    // Which two of the five folders come first is up to the file system, so the files are counted
    // by name and not looked up by path.
    size_t inside = 0;
    for (uint32_t e = 1; e < t.size(); ++e) inside += t.name(e) == "inside";
    EXPECT_EQ(inside, 2u);
}

TEST_F(Walk, ListedEntriesCarrySizeDateAndKind) {
    build_tree(dir.path());
    tarn::WalkBatch batch;
    ASSERT_TRUE(tarn::list_folder(dir.path() + "/docs", batch).has_value());
    ASSERT_EQ(batch.size(), 2u);
    std::map<std::string, Row> rows;
    size_t pos = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
        // The names lie in one string, each ended by a NUL, while flags, sizes and dates are
        // arrays by index. Moving pos past one NUL per step keeps the two in line.
        size_t z = batch.names.find('\0', pos);
        rows[batch.names.substr(pos, z - pos)] =
            Row{batch.flags[i], batch.sizes[i], batch.dates[i]};
        pos = z + 1;
    }
    struct stat st {};
    ASSERT_EQ(::lstat((dir.path() + "/docs/report 2024.txt").c_str(), &st), 0);
    EXPECT_EQ(rows["report 2024.txt"],
              (Row{0, 1234, int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec}));
    EXPECT_EQ(rows["deep"].flags, 1);
    EXPECT_EQ(rows["deep"].size, 0u);

    // A missing folder is unreadable, not empty.
    tarn::WalkBatch none;
    auto missing = tarn::list_folder(dir.path() + "/gone", none);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().not_found());
}

TEST_F(Walk, MountFolderInsideTheTreeIsAnEntryThatIsNotEntered) {
    make_dir(dir.file("mnt"));
    if (::mount("tarn-test", dir.file("mnt").c_str(), "tmpfs", 0, nullptr) != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    }
    write_file(dir.file("mnt") + "/on other fs", "x");
    // No skip set is given, so the border must be noticed by other means. The unmount comes before
    // the first ASSERT below, since a failure there would return early and leave the tmpfs
    // mounted.
    tarn::Table t = walked_table(dir.path());
    ::umount2(dir.file("mnt").c_str(), MNT_DETACH);
    auto rows = table_rows(t);
    ASSERT_EQ(rows.count(dir.file("mnt")), 1u);
    // The entry does not even carry kFolder, unlike a folder held back by the skip set.
    EXPECT_EQ(rows[dir.file("mnt")].flags, 0);
    EXPECT_EQ(rows[dir.file("mnt")].size, 0u);
    EXPECT_EQ(rows.size(), 1u);
}

TEST_F(Walk, DriveMountedInsideTheTreeAndReadOnItsOwnIsNotListed) {
    build_tree(dir.path());
    make_dir(dir.file("mnt"));
    const bool mounted = ::mount("tarn-test", dir.file("mnt").c_str(), "tmpfs", 0, nullptr) == 0;
    // Left out whether it is mounted (another root reads it) or not (its disk is away).
    const tarn::PathSet drives{dir.file("mnt"), dir.file("docs/deep")};
    // The mount folder is in both sets: the skip set alone would still list it, while the drive
    // set leaves it out altogether. The folder docs/deep is in the drive set only and is an
    // ordinary folder, so it covers the case of a disk that is away.
    tarn::WalkResult w = tarn::walk_tree(dir.path(), {dir.file("mnt")}, drives);
    if (mounted) ::umount2(dir.file("mnt").c_str(), MNT_DETACH);
    tarn::Table t;
    // Does by hand what walked_table leaves to fill_folder, because walked_table has no way to
    // pass a drive set.
    t.merge_batches(t.add_root(dir.path(), "ext4"), std::move(w));
    auto rows = table_rows(t);
    EXPECT_EQ(rows.count(dir.file("mnt")), 0u);
    EXPECT_EQ(rows.count(dir.file("docs/deep")), 0u);
    EXPECT_EQ(rows.count(dir.file("docs/deep/deeper")), 0u);
    EXPECT_EQ(rows.count(dir.file("docs/report 2024.txt")), 1u);
    // A file of that name would be no drive.
    tarn::WalkBatch batch;
    ASSERT_TRUE(tarn::list_folder(dir.path() + "/docs", batch, {dir.file("docs/report 2024.txt")})
                    .has_value());
    EXPECT_EQ(batch.size(), 2u);
}

TEST_F(Walk, PathsLongerThanTheKernelLimitAreListed) {
    // 20 levels of 250-byte names: over 5,000 bytes, beyond PATH_MAX. Made and removed through
    // descriptors, since no single call takes such a path.
    const std::string name(250, 'n');
    // The descriptor at index i is the folder i levels down, so each call needs only a name of 250
    // bytes.
    std::vector<int> fds{::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)};
    std::string path = dir.path();
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(::mkdirat(fds.back(), name.c_str(), 0755), 0);
        fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
        // Kept for comparison only. It grows by 251 bytes a level, 5,020 in all, and is never
        // handed to the kernel.
        path += "/" + name;
    }
    ::close(::openat(fds.back(), "at the bottom", O_CREAT | O_WRONLY, 0600));
    ASSERT_GT(path.size(), size_t{PATH_MAX});

    tarn::Table t = walked_table(dir.path());
    EXPECT_EQ(t.unreadable, 0u);
    // The root, 20 folders and one file. Each folder holds a single object, so the order is fixed
    // and the file is entry 21.
    EXPECT_EQ(t.size(), 22u);
    EXPECT_EQ(t.entry_path(21), path + "/at the bottom");

    ::unlinkat(fds.back(), "at the bottom", 0);
    // Works from the bottom up, because a folder can be removed only once it is empty.
    for (size_t i = fds.size() - 1; i > 0; --i) {
        ::close(fds[i]);
        ::unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
}

}  // namespace
