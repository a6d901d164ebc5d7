/*
 * Checks the `index` command from the folders it is given to the index it saves. Most tests run
 * the real binary with TARN_INDEX pointing into a temporary folder, then compare its messages,
 * exit code and saved file. The IndexInProcess tests call index_command directly, with a made-up
 * mount table and injected faults, and look at the shared table it fills. Durations vary from run
 * to run, so whole messages are compared after mask_durations has put <d> in their place.
 */
#include "read/index_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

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

// The tree counts as 4 entries: the root itself, sub, sub/a.txt and b.txt. Many totals below rest
// on that number, so a file added here changes them too.
void make_tree(const std::string& root) {
    ASSERT_EQ(::mkdir((root).c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
    write_file(root + "/sub/a.txt", "a");
    write_file(root + "/b.txt", "bb");
}

// The type of the file system under the temporary folder depends on the machine, so the expected
// messages take it from the mount table. If that table cannot be read or no mount holds the path,
// the result is empty.
std::string file_system_of(const std::string& path) {
    auto mounts = os::read_mountinfo();
    const os::MountInfo* m = mounts ? os::mount_holding(*mounts, path) : nullptr;
    return m ? os::file_system_name(*m) : "";
}

TEST(IndexCommand, EveryFolderIsARootAtItsRealPath) {
    TempDir dir;
    const std::string tree = dir.file("tree"), other = dir.file("other");
    make_tree(tree);
    make_tree(other);
    ASSERT_EQ(::symlink(tree.c_str(), dir.file("alias").c_str()), 0);
    // The folder `data` does not exist yet, so this run also shows that the command makes it.
    const std::string index = dir.file("data/index.tarn");
    // The first folder is given through its link, yet the message and the saved root name below
    // carry the path of `tree`.
    auto r = run_tarn({"index", dir.file("alias"), other}, {"TARN_INDEX=" + index});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string fs = file_system_of(tree);
    // The roots finish in either order.
    const std::string tree_line = tree + " (" + fs + "): 4 entries in <d>\n";
    const std::string other_line = other + " (" + fs + "): 4 entries in <d>\n";
    const std::string summary = "8 entries, 0 folders could not be read, saved in <d>, total <d>\n";
    const std::string err = mask_durations(r.err);
    EXPECT_TRUE(err == tree_line + other_line + summary || err == other_line + tree_line + summary)
        << err;

    auto t = tarn::load_index(index);
    ASSERT_TRUE(t.has_value()) << t.error().text();
    ASSERT_EQ(t->root_records.size(), 2u);
    std::set<std::string> names;
    // Names are gathered in a set because the order of the roots is not fixed either.
    for (const auto& rec : t->root_records) {
        names.insert(std::string(t->name(rec.root_entry)));
        EXPECT_EQ(rec.file_system, fs);
        EXPECT_EQ(rec.journal_id, "");
    }
    EXPECT_EQ(names, (std::set<std::string>{tree, other}));
}

// A FOLDER given twice, through a link, or inside another is read once: a search would list
// its paths twice otherwise.
TEST(IndexCommand, AFolderInsideAnotherIsReadOnce) {
    TempDir dir;
    const std::string tree = dir.file("tree");
    make_tree(tree);
    ASSERT_EQ(::symlink(tree.c_str(), dir.file("alias").c_str()), 0);
    const std::string index = dir.file("index.tarn");
    const std::string sub = tree + "/sub", alias = dir.file("alias");
    // The messages name folders as they were typed, not as resolved. In the third case alias, sub
    // and `tree/` lead to one tree: alias comes first and is kept, and the other two are reported
    // as inside it, in the order given.
    const struct {
        std::vector<std::string> folders;
        std::string lines;
    } cases[] = {
        {{tree, tree}, tree + ": inside " + tree + ", read once\n"},
        {{sub, tree}, sub + ": inside " + tree + ", read once\n"},
        {{alias, sub, tree + "/"},
         sub + ": inside " + alias + ", read once\n" + tree + "/: inside " + alias +
             ", read once\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"index"};
        args.insert(args.end(), c.folders.begin(), c.folders.end());
        auto r = run_tarn(args, {"TARN_INDEX=" + index});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // Only the start is compared, so the notices must come before the lines with the results
        // of the read.
        EXPECT_TRUE(r.err.starts_with(c.lines)) << r.err;
        // The newline before the 4 makes it the whole number; without it, 14 entries would match
        // too. A tree read twice would give 8.
        EXPECT_NE(r.err.find("\n4 entries, 0 folders could not be read"), std::string::npos)
            << r.err;
        // Each path once, in the listing's order.
        auto listed = run_tarn({"search", "-n", "0"}, {"TARN_INDEX=" + index});
        // A multiset keeps duplicates, so a path listed twice makes the comparison fail, where a
        // set would hide it.
        std::multiset<std::string> lines;
        // Cuts the output at each newline: `at` is the start of a line and `nl` its end, and the
        // next line starts at nl + 1. Text after the last newline would be left out.
        for (size_t at = 0, nl; (nl = listed.out.find('\n', at)) != std::string::npos;
             at = nl + 1) {
            lines.insert(listed.out.substr(at, nl - at));
        }
        EXPECT_EQ(lines, (std::multiset<std::string>{tree, sub, sub + "/a.txt", tree + "/b.txt"}))
            << c.lines;
    }
}

TEST(CoveredFolders, AFolderIsCoveredWhenAnotherFoldersWalkReachesIt) {
    // These two paths stand for mount folders, where a walk coming from above stops.
    tarn::PathSet mounts;
    mounts.insert("/d/mnt");
    mounts.insert("/e");
    // Each pair holds positions in `roots`: the folder left out, then the one whose walk reaches
    // it. The second is the outermost such folder, so in the last case both copies of /d/x go to
    // /d at 2 rather than to each other. In the case with `/`, the mount folder /e stays a root of
    // its own, and /e/f at 3 belongs to it at 2.
    const struct {
        std::vector<std::string> roots;
        std::vector<std::pair<size_t, size_t>> covered;  // folder, by
    } cases[] = {
        {{"/d", "/d"}, {{1, 0}}},
        {{"/d/x", "/d"}, {{0, 1}}},
        {{"/d/x/y", "/d/x", "/d"}, {{0, 2}, {1, 2}}},
        {{"/d", "/dx", "/d2/d"}, {}},              // a longer name is no folder inside
        {{"/d", "/d/mnt", "/d/mnt/z"}, {{2, 1}}},  // a walk does not enter a mount folder
        {{"/", "/d", "/e", "/e/f"}, {{1, 0}, {3, 2}}},
        {{"/d/x", "/d/x", "/d"}, {{0, 2}, {1, 2}}},
    };
    for (const auto& c : cases) {
        std::vector<tarn::RootSpec> roots;
        for (const std::string& r : c.roots) roots.push_back({r, "ext4"});
        std::vector<std::pair<size_t, size_t>> got;
        for (const auto& cf : tarn::covered_folders(roots, mounts))
            got.push_back({cf.folder, cf.by});
        EXPECT_EQ(got, c.covered) << c.roots.front() << " ... " << c.roots.back();
    }
}

TEST(IndexCommand, FolderThatCannotBeResolvedEndsTheCommandBeforeAnythingIsRead) {
    TempDir dir;
    make_tree(dir.file("tree"));
    const std::string index = dir.file("index.tarn");
    // This text is no real index; finding it unchanged afterwards shows that the file was not
    // written.
    write_file(index, "old index");
    auto r = run_tarn({"index", dir.file("tree"), dir.file("missing")}, {"TARN_INDEX=" + index});
    EXPECT_EQ(r.exit_code, 2);
    // The whole error output is compared. The good folder comes first in the arguments, so a read
    // begun before all folders were resolved would add a line for it.
    EXPECT_EQ(r.err, dir.file("missing") + ": No such file or directory (os error 2)\n");
    EXPECT_EQ(read_file(index), "old index");
}

TEST(IndexCommand, AnIndexFolderThatCannotBeMadeEndsBeforeAnythingIsRead) {
    TempDir dir;
    make_tree(dir.file("tree"));
    write_file(dir.file("plain file"), "");
    // The index's parent is a plain file, so no folder can be made there, and the error names that
    // parent rather than the index file.
    auto r = run_tarn({"index", dir.file("tree")},
                      {"TARN_INDEX=" + dir.file("plain file") + "/index.tarn"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "cannot lock the index: " + dir.file("plain file") +
                         ": Not a directory (os error 20)\n");
}

// A save that fails names the path, takes its own side file away, keeps the old index and is
// not reported as saved; the command exits 2.
TEST(IndexCommand, AFailedSaveLeavesTheOldIndexAndNoSideFile) {
    // The two cases stop the save at different steps. With a folder at index.tmp the side file
    // cannot be opened, and the old index must survive. With a folder at index.tarn the side file
    // can be written but not put in place; no old index can exist there, hence the false.
    const struct {
        const char* what;
        const char* folder_at;  // a folder in the way, under data/
        const char* failed;     // the path named
        const char* error;
        bool old_index;
    } cases[] = {
        {"a folder at the side file's path", "index.tmp", "index.tmp",
         "Is a directory (os error 21)", true},
        {"a folder at the index file's path", "index.tarn", "index.tarn",
         "Is a directory (os error 21)", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        make_tree(dir.file("tree"));
        const std::string data = dir.file("data"), index = data + "/index.tarn";
        ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
        if (c.old_index) write_file(index, "old index");
        ASSERT_EQ(::mkdir((data + "/" + c.folder_at).c_str(), 0700), 0);
        auto r = run_tarn({"index", dir.file("tree")}, {"TARN_INDEX=" + index});
        EXPECT_EQ(r.exit_code, 2) << c.what;
        // The tree is read in full before the save fails, so its line and the count of 4 entries
        // still appear, with `save failed` where the time of the save would stand.
        EXPECT_EQ(mask_durations(r.err),
                  dir.file("tree") + " (" + file_system_of(dir.file("tree")) +
                      "): 4 entries in <d>\ncannot save the index: " + data + "/" + c.failed +
                      ": " + c.error +
                      "\n4 entries, 0 folders could not be read, save failed, "
                      "total <d>\n")
            << c.what;
        if (c.old_index) {
            EXPECT_EQ(read_file(index), "old index") << c.what;
        }
        // Only what the save made itself is taken away: a folder in the way stays.
        struct stat st {};
        // In the first case index.tmp is the folder the test made, so it must still be there. In
        // the second it could only be the side file of the save, so it must be gone.
        EXPECT_EQ(::stat((data + "/index.tmp").c_str(), &st) == 0,
                  std::string(c.folder_at) == "index.tmp")
            << c.what;
    }
}

// A small tmpfs of its own (in a mount namespace of its own, so nothing is left mounted) that
// the new index does not fit on.
TEST(IndexCommand, ASaveOnAFullDiskRemovesItsPartialSideFile) {
    TempDir dir;
    make_tree(dir.file("small"));
    const std::string big = dir.file("big");
    ASSERT_EQ(::mkdir(big.c_str(), 0755), 0);
    // The names take 24 characters plus the number, together 82,890 bytes for 3,000 files, while
    // the disk holds 64 * 1024 = 65,536.
    for (int i = 0; i < 3000; ++i)
        write_file(big + "/a rather long file name " + std::to_string(i), "");
    const std::string disk = dir.file("disk"), out = dir.file("out");
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    // Under `set -e` a failed mount or first index ends the script before the exit code is
    // written, which the test takes as a reason to skip. `set +e` comes before the second index,
    // whose failure is expected and must not keep the script from recording the code, listing and
    // index. Those go to OUT, outside the tmpfs, because the mount vanishes with its namespace.
    const std::string script =
        "set -e; mount -t tmpfs -o size=64k tmpfs \"$D\"; export TARN_INDEX=\"$D/index.tarn\"; "
        "\"$TARN\" index \"$SMALL\" 2>/dev/null; cp \"$D/index.tarn\" \"$OUT/before\"; set +e; "
        "\"$TARN\" index \"$SMALL\" \"$BIG\" 2>\"$OUT/err\"; echo $? >\"$OUT/code\"; "
        "ls -A \"$D\" >\"$OUT/listing\"; cp \"$D/index.tarn\" \"$OUT/after\"";
    // The script stands in single quotes, so the inner shell expands its variables; it must not
    // contain a single quote itself. A user other than root also needs --map-root-user, which
    // makes them root in a new user namespace where mounting is allowed.
    const std::string command = "D='" + disk + "' OUT='" + out + "' SMALL='" + dir.file("small") +
                                "' BIG='" + big + "' TARN='" TARN_BINARY "' unshare --mount " +
                                (::geteuid() == 0 ? "" : "--map-root-user ") + "sh -c '" + script +
                                "' 2>\"" + out + "/setup\"";
    if (std::system(command.c_str()) != 0 || read_file(out + "/code").empty()) {
        GTEST_SKIP() << "cannot mount a tmpfs of its own (needs root or user namespaces): "
                     << read_file(out + "/setup");
    }
    EXPECT_EQ(read_file(out + "/code"), "2\n");
    const std::string err = read_file(out + "/err");
    EXPECT_NE(err.find("cannot save the index: " + disk +
                       "/index.tmp: No space left on device (os error 28)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(mask_durations(err).find("entries, 0 folders could not be read, save failed, total "
                                       "<d>\n"),
              std::string::npos)
        << err;
    // The failed summary reads `save failed`, which does not contain `saved`, so this finds a
    // false report of success.
    EXPECT_EQ(err.find("saved"), std::string::npos) << err;
    // The root identities are written first, and name roots by path: a newer file beside the
    // old index still fits it.
    EXPECT_EQ(read_file(out + "/listing"), "index.disks\nindex.lock\nindex.tarn\n");
    // Equal bytes show that the old index was kept as it was, not written again from the small
    // tree.
    EXPECT_EQ(read_file(out + "/after"), read_file(out + "/before"));
    EXPECT_TRUE(tarn::load_index_bytes(read_file(out + "/after")).has_value());
}

// `dir` must stay declared before `settings`: members are initialized in that order, and the
// settings take their index path from `dir`.
class IndexInProcess : public ::testing::Test {
  protected:
    // Injected faults belong to the process, not to one test. TearDown also runs after a failed
    // ASSERT, so a fault cannot reach the next test.
    void TearDown() override { os::clear_listing_faults(); }
    TempDir dir;
    tarn::Settings settings = testing_support::settings_for(dir.file("index.tarn"));
};

// A container's mounts: `/` an overlay, a tmpfs, /proc. No drive, and it says so.
TEST_F(IndexInProcess, NoQualifyingDriveSavesAnEmptyIndexAndSaysWhatToDo) {
    // Lines in the form of mountinfo: mount id, parent id, device numbers, root, mount point and
    // options, then after the dash the type, source and super options.
    FakeDrives drives(
        "20 1 0:50 / / rw - overlay overlay rw,lowerdir=/l,upperdir=/u,workdir=/w\n"
        "21 20 0:51 / /tmp rw - tmpfs tmpfs rw\n"
        "22 20 0:21 / /proc rw - proc proc rw\n");
    auto shared = tarn::make_shared_index();
    testing::internal::CaptureStderr();
    // The empty list of folders asks for the drives. Finding none still counts as success, and the
    // value is true.
    EXPECT_TRUE(tarn::index_command({}, shared, settings, drives).value());
    const std::string err = mask_durations(testing::internal::GetCapturedStderr());
    EXPECT_EQ(err,
              "found no local disk to read; to read folders, run: tarn index FOLDER...\n"
              "0 entries, 0 folders could not be read, saved in <d>, total <d>\n");
    // The file is loaded again to show that an index without entries is still a valid one.
    auto t = tarn::load_index(dir.file("index.tarn"));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->size(), 0u);
    EXPECT_TRUE(t->root_records.empty());
    // /proc is no root here, but it still goes into the set of folders to skip.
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
    // make_tree put a.txt into sub, and nothing is really mounted over it. A walk that entered sub
    // would find that file and count 4.
    EXPECT_EQ(t.size(), 3u);  // the drive, sub and b.txt
    // A mount folder left out on purpose does not count as unreadable.
    EXPECT_EQ(t.unreadable, 0u);
}

TEST_F(IndexInProcess, UnreadableRootKeepsItsEntryAndIsCounted) {
    make_tree(dir.file("tree"));
    // An injected EACCES works for root as well, whom the folder's mode would not stop.
    os::inject_listing_fault(dir.file("tree"), 0, EACCES);
    // The folder is named in the call, so the test needs no drive in the mount table.
    FakeDrives drives("");
    auto shared = tarn::make_shared_index();
    EXPECT_TRUE(tarn::index_command({dir.file("tree")}, shared, settings, drives).value());
    // The root's entry is made even though its listing fails; sub and b.txt are missing because
    // their names were not read.
    EXPECT_EQ(shared->table.size(), 1u);
    EXPECT_EQ(shared->table.unreadable, 1u);
    EXPECT_EQ(tarn::disk_thread_name(3), "disk-3");
}

}  // namespace
