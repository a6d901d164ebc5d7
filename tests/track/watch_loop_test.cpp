#include "track/watch_loop.h"
#include "read/fill_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include "base/settings.h"
#include "ntfs/usn_journal.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/table_paths.h"
#include "support/test_support.h"
#include "table/index_file.h"

namespace {

using namespace std::chrono_literals;
using testing_support::bump_date;
using testing_support::FakeClock;
using testing_support::FakeDrives;
using testing_support::mask_durations;
using testing_support::mount_line;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// How many whole re-reads were swapped in, by their lines with TARN_VERBOSE set.
size_t swap_lines(const std::string& err) {
    size_t count = 0;
    for (size_t at = err.find("swapped in "); at != std::string::npos;
         at = err.find("swapped in ", at + 1)) {
        ++count;
    }
    return count;
}

class WatchLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const std::string& r : {tree, fat, gone}) {
            fs::create_directories(r + "/sub");
            write_file(r + "/sub/a.txt", "a");
        }
    }

    // Roots read as the index command reads them, with the file systems named.
    void index(const std::vector<std::pair<std::string, std::string>>& roots) {
        tarn::Table t;
        for (const auto& [path, file_system] : roots) {
            tarn::Table one;
            fill_folder(one, one.add_root(path, file_system), false);
            t.append(std::move(one));
        }
        shared = tarn::make_shared_index(std::move(t));
    }

    bool indexed(const std::string& path) const {
        std::shared_lock read(shared->mutex);
        return testing_support::live_entry_at(shared->table, path) != tarn::kNoEntry;
    }

    // The index file's inode: a save moves a new file over the old one.
    ino_t saved_inode() const {
        struct stat st {};
        return ::stat(index_file.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    void run(bool looping) {
        tarn::WatchEnv env{clock, disks};
        tarn::watch_loop(shared, looping, "", settings, env);
    }

    // A re-read left running when the loop ends holds the index and uses this test's drive
    // list: once nobody else holds the index, it has finished. Taking a new reference then
    // orders what it did before what the test does next.
    void wait_for_rereads(long holders = 1) const {
        for (int i = 0; i < 60000 && shared.use_count() > holders; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(shared.use_count(), holders) << "a re-read is still running";
        const tarn::SharedIndex after = shared;
    }
    // Inside the loop, which holds the index too: the fake clock stands still while a re-read
    // runs in real time, so the times the test sees do not depend on the machine's speed.
    void let_rereads_finish() const { wait_for_rereads(2); }

    TempDir dir;
    std::string tree = dir.file("tree"), fat = dir.file("stick"), gone = dir.file("gone");
    std::string index_file = dir.file("data/index.tarn");
    tarn::Settings settings = testing_support::settings_for(index_file);
    FakeDrives drives{mount_line(1, "/", "ext4", "/dev/sda1") +
                      mount_line(30, fat, "FAT32", "/dev/sdb1")};
    tarn::DrivePresence presence{drives};
    tarn::DiskAccess disks{presence};
    FakeClock clock;
    tarn::SharedIndex shared;
};

TEST_F(WatchLoop, OnePassHandlesEveryRootOnceAndPrintsALineForEach) {
    index({{tree, "ext4"}, {fat, "FAT32"}, {gone, "exFAT"}});
    shared->table.root_records[0].journal_id = "00000000000000a1";
    write_file(tree + "/sub/new.txt", "");
    bump_date(tree + "/sub");
    testing::internal::CaptureStderr();
    run(/*looping=*/false);
    EXPECT_EQ(mask_durations(testing::internal::GetCapturedStderr()),
              tree + " (ext4): checked 2 folder dates, re-read 1 in <d>\n" + fat +
                  " (FAT32): folder dates are not kept there, read again whole in <d>\n" + gone +
                  " (exFAT): folder dates are not kept there, not there, kept as it was in <d>\n");
    EXPECT_TRUE(indexed(tree + "/sub/new.txt"));
    for (const auto& r : shared->table.root_records) EXPECT_EQ(r.journal_id, "");
    EXPECT_EQ(saved_inode(), 0u);  // the caller saves
    EXPECT_EQ(clock.elapsed, 0ns);
}

TEST_F(WatchLoop, LoopingNoticesAChangeAtTheNextThirtySecondCheckAndSaves) {
    index({{tree, "ext4"}});
    const std::string added = tree + "/sub/later.txt";
    os::Duration seen_at{}, saved_at{};
    clock.on_sleep = [&](os::Duration t) {
        if (t == 5s) {
            write_file(added, "");
            bump_date(tree + "/sub");
        }
        if (seen_at == 0ns && indexed(added)) seen_at = t;
        if (saved_at == 0ns && saved_inode() != 0) saved_at = t;
        if (t >= 40s) settings.request_stop();
    };
    testing::internal::CaptureStderr();
    run(/*looping=*/true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // quiet but for whole re-reads
    EXPECT_GT(seen_at, 30s);
    EXPECT_LE(seen_at, 31s);
    EXPECT_EQ(saved_at, seen_at);  // the same pass saves: more than 10 s since the start
    auto saved = tarn::load_index(index_file);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->size(), shared->table.size());
}

TEST_F(WatchLoop, SavesComeMoreThanTenSecondsApartAndOnlyAfterAChange) {
    index({{tree, "ext4"}});
    write_file(tree + "/sub/before.txt", "");
    bump_date(tree + "/sub");
    std::vector<std::pair<os::Duration, ino_t>> saves;
    clock.on_sleep = [&](os::Duration t) {
        ino_t inode = saved_inode();
        if (inode != 0 && (saves.empty() || saves.back().second != inode))
            saves.push_back({t, inode});
        if (t >= 70s) settings.request_stop();
    };
    run(/*looping=*/true);
    ASSERT_EQ(saves.size(), 1u);     // the first pass changed the index; the later checks did not
    EXPECT_GT(saves[0].first, 10s);  // exactly 10 s is not enough
    EXPECT_LE(saves[0].first, 11s);
}

TEST_F(WatchLoop, SavesIntoAWatchedFolderCauseNoFurtherSaves) {
    // The index file lies inside the root it follows: each save changes its folder's date.
    const std::string data = tree + "/Tarnwell";
    fs::create_directories(data);
    const std::string inside = data + "/index.tarn";
    settings.index_path = inside;
    index({{tree, "ext4"}});
    write_file(tree + "/sub/before.txt", "");
    bump_date(tree + "/sub");
    std::vector<ino_t> saves;
    clock.on_sleep = [&](os::Duration t) {
        struct stat st {};
        if (::stat(inside.c_str(), &st) == 0 && (saves.empty() || saves.back() != st.st_ino)) {
            saves.push_back(st.st_ino);
        }
        if (t >= 100s) settings.request_stop();
    };
    tarn::WatchEnv env{clock, disks};
    tarn::watch_loop(shared, /*looping=*/true, data, settings, env);
    EXPECT_EQ(saves.size(), 1u);
    // The folder was listed again all the same: the index file is in the table.
    EXPECT_TRUE(indexed(inside));
}

TEST_F(WatchLoop, FatFamilyRootsAreReadAgainAtTheReloadIntervalOneThreadAtATime) {
    // Each swap says so on standard error as it happens; the root's entry cannot tell, since a
    // save's compaction renumbers it too.
    settings.verbose = true;
    const std::string log = dir.file("stderr.txt");
    for (uint64_t reload : {0u, 3u}) {
        SCOPED_TRACE(reload);
        settings.reload_interval_seconds = reload;
        settings.stop_requested->store(false);
        clock.elapsed = 0ns;
        index({{fat, "FAT32"}});
        std::vector<os::Duration> swaps;
        const int saved_err = ::dup(2);
        const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(log_fd, 0);
        ::dup2(log_fd, 2);
        ::close(log_fd);
        clock.on_sleep = [&](os::Duration t) {
            let_rereads_finish();
            const size_t seen = swap_lines(testing_support::read_file(log));
            while (swaps.size() < seen) swaps.push_back(t);
            // A loaded machine may take longer for the re-reads; the gaps hold regardless.
            if ((t >= 12s && swaps.size() >= 2) || t >= 300s) settings.request_stop();
        };
        run(/*looping=*/true);
        wait_for_rereads();
        ::dup2(saved_err, 2);
        ::close(saved_err);
        const os::Duration interval = std::chrono::seconds(std::max<uint64_t>(reload, 1));
        ASSERT_GE(swaps.size(), 2u);
        EXPECT_LT(swaps[0], 2s);  // the first pass starts it at once
        for (size_t i = 1; i < swaps.size(); ++i) {
            EXPECT_GE(swaps[i] - swaps[i - 1], interval - 500ms);
        }
        EXPECT_EQ(shared->table.root_records.size(), 1u);
        EXPECT_TRUE(indexed(fat + "/sub/a.txt"));
    }
}

TEST_F(WatchLoop, ADiskThatIsAwayKeepsItsEntriesAndSaysSoOncePerAbsence) {
    index({{tree, "ext4"}});
    const std::string root_fs = mount_line(1, "/", "ext4", "/dev/sda1");
    const std::string disk = mount_line(40, tree, "ext4", "/dev/sdx1");
    drives.set_mountinfo(root_fs + disk);
    shared->table.root_records[0].identity = drives.identity_at(tree);
    const std::string away = tree + " (ext4): not there, kept as it was\n";

    // Unmounted, leaving an empty folder: one pass says so instead of comparing dates.
    drives.set_mountinfo(root_fs);
    fs::rename(tree + "/sub", dir.file("sub elsewhere"));
    bump_date(tree);
    testing::internal::CaptureStderr();
    run(/*looping=*/false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), away);
    EXPECT_TRUE(indexed(tree + "/sub/a.txt"));
    fs::rename(dir.file("sub elsewhere"), tree + "/sub");

    // Looping: once while it stays away, once more when it goes again after coming back.
    clock.on_sleep = [&](os::Duration t) {
        if (t == 40s) drives.set_mountinfo(root_fs + disk);
        if (t == 70s) drives.set_mountinfo(root_fs);
        if (t >= 100s) settings.request_stop();
    };
    testing::internal::CaptureStderr();
    run(/*looping=*/true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), away + away);
    EXPECT_TRUE(indexed(tree + "/sub/a.txt"));
}

TEST_F(WatchLoop, TheLargestReloadIntervalReadsAFatRootOnlyInTheFirstPass) {
    // What «--reload 1e400» gives: the interval must not wrap into a negative duration.
    settings.reload_interval_seconds = UINT64_MAX;
    index({{fat, "FAT32"}});
    // Each swap says so; a save's compaction renumbers the root too, so its entry cannot tell.
    settings.verbose = true;
    const uint32_t first_root = shared->table.root_records[0].root_entry;
    bool read_once = false;
    clock.on_sleep = [&](os::Duration t) {
        let_rereads_finish();
        std::shared_lock read(shared->mutex);
        read_once = read_once || shared->table.root_records.at(0).root_entry != first_root;
        if ((read_once && t >= 15s) || t >= 300s) settings.request_stop();
    };
    testing::internal::CaptureStderr();
    run(/*looping=*/true);
    wait_for_rereads();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(swap_lines(err), 1u) << err;
}

TEST_F(WatchLoop, StopEndsTheLoopWithinTheFirstPauseStepAfterThePass) {
    index({{tree, "ext4"}});
    write_file(tree + "/sub/unseen.txt", "");
    bump_date(tree + "/sub");
    settings.request_stop();
    run(/*looping=*/true);
    EXPECT_FALSE(indexed(tree + "/sub/unseen.txt"));  // no pass at all
    EXPECT_EQ(clock.elapsed, 0ns);

    settings.stop_requested->store(false);
    clock.on_sleep = [&](os::Duration t) {
        if (t == 1200ms) settings.request_stop();
    };
    run(/*looping=*/true);
    EXPECT_TRUE(indexed(tree + "/sub/unseen.txt"));
    EXPECT_EQ(clock.elapsed, 1200ms);
}

TEST_F(WatchLoop, IndexWithoutRootsOnlyPauses) {
    shared = tarn::make_shared_index();
    run(/*looping=*/false);
    EXPECT_EQ(clock.elapsed, 0ns);
    clock.on_sleep = [&](os::Duration t) {
        if (t >= 2s) settings.request_stop();
    };
    run(/*looping=*/true);
    EXPECT_EQ(clock.elapsed, 2s);
    EXPECT_EQ(saved_inode(), 0u);
}

TEST(StopCtrlHandler, EveryEventRequestsAStopAndIsHandled) {
    for (os::CtrlEvent e : {os::CtrlEvent::ctrl_c, os::CtrlEvent::close, os::CtrlEvent::shutdown}) {
        tarn::Settings settings;
        const tarn::Settings copy = settings;
        EXPECT_TRUE(tarn::stop_ctrl_handler(settings)(e));
        EXPECT_TRUE(copy.stopping());
    }
}

TEST(FatFamily, NamesInAnyLetterCase) {
    for (const char* name : {"FAT", "vfat", "exFAT", "MSDOS", "FAT32", "fat16"}) {
        EXPECT_TRUE(tarn::is_fat_family(name)) << name;
    }
    for (const char* name : {"NTFS", "ext4", "fat12", "fat ", "", "FAT32x"}) {
        EXPECT_FALSE(tarn::is_fat_family(name)) << name;
    }
}

TEST(IndexFolderReference, FoundByNamesBelowTheLongestMatchingRoot) {
    tarn::Table t;
    auto add = [&](uint32_t parent, const char* name, uint64_t ref) {
        uint32_t e = parent == tarn::kNoEntry ? t.add_root(name, "NTFS")
                                              : t.push_entry(parent, name, tarn::kFolder, 0, 0);
        t.refs[e] = ref;
        return e;
    };
    const uint32_t slash = add(tarn::kNoEntry, "/", 0x5000000000005);
    const uint32_t home = add(slash, "home", 0x10000000000100);
    const uint32_t user = add(home, "user", 0x10000000000101);
    add(user, "Tarnwell", 0x10000000000102);
    const uint32_t data = add(tarn::kNoEntry, "/data", 0x5000000000005);
    const uint32_t tarn_dir = add(data, "tarn", 0x20000000000200);
    t.push_entry(data, "walked", tarn::kFolder, 0, 0);
    t.flags[add(data, "dead", 0x30000000000300)] |= tarn::kDead;
    t.children = t.build_children_map();
    (void)tarn_dir;
    struct Case {
        const char* folder;
        uint64_t reference;
    };
    for (const Case& c : {
             Case{"/home/user/Tarnwell", 0x10000000000102},
             Case{"/home//user/Tarnwell/", 0x10000000000102},
             Case{"/data/tarn", 0x20000000000200},  // the longer root wins over "/"
             Case{"/data", 0x5000000000005},
             Case{"/", 0x5000000000005},
             Case{"/home/user/tarnwell", tarn::kNoReference},  // letter case counts
             Case{"/data/walked", 0},
             Case{"/data/dead", tarn::kNoReference},
             Case{"/database", tarn::kNoReference},  // not below /data, and no "database" in /
             Case{"", tarn::kNoReference},
             Case{"relative/folder", tarn::kNoReference},
         }) {
        EXPECT_EQ(tarn::index_folder_reference(t, c.folder), c.reference) << c.folder;
    }
}

}  // namespace
