/*
 * Runs the tarn command against a small real folder tree and checks its exit code, its output and
 * the index file it leaves behind. The fixture first builds that index, and each test then changes
 * the tree or the index file before running update or watch, so what gets saved is judged by
 * loading the file again. The indexer thread is instead called directly, on a fake clock whose
 * sleep hook plays the outside world and ends the run.
 */
#include "track/service_indexer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/settings.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/table_paths.h"
#include "support/test_support.h"
#include "table/index_file.h"

namespace {

using testing_support::bump_date;
using testing_support::live_entry_at;
using testing_support::mask_durations;
using testing_support::run_tarn;
using testing_support::TarnProcess;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

class UpdateCommand : public ::testing::Test {
  protected:
    // Leaves three entries in the index: the root as entry 0, then sub and a.txt. The file system
    // name is taken from the saved root record because it depends on where the temporary folder
    // lies, and the expected lines contain it.
    void SetUp() override {
        fs::create_directories(tree + "/sub");
        write_file(tree + "/sub/a.txt", "a");
        auto r = run_tarn({"index", tree}, env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto t = tarn::load_index(index_file);
        ASSERT_TRUE(t.has_value());
        file_system = t->root_records.at(0).file_system;
    }

    // Loads from disk on every call. A failed load is recorded as a test failure and gives an
    // empty table, so the caller can go on.
    tarn::Table saved() const {
        auto t = tarn::load_index(index_file);
        EXPECT_TRUE(t.has_value()) << t.error().text();
        return t ? std::move(*t) : tarn::Table{};
    }

    TempDir dir;
    // Initialisers run in declaration order: dir must stay before these paths, and index_file
    // before env.
    std::string tree = dir.file("tree"), index_file = dir.file("data/index.tarn");
    std::vector<std::string> env{"TARN_INDEX=" + index_file, "TARN_VERBOSE"};
    std::string file_system;
};

TEST_F(UpdateCommand, OnePassPrintsTheFolderDateLineAndSaves) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"update"},
          std::vector<std::string>{"update", "extra", "words"}}) {
        // The argument count keeps the names apart: 1.txt in the first round, 3.txt in the second,
        // so each round has a new file to find.
        const std::string added = tree + "/sub/" + std::to_string(args.size()) + ".txt";
        write_file(added, "");
        bump_date(tree + "/sub");
        auto r = run_tarn(args, env);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "");
        // The two folders are the tree and sub. Only sub has a new date, so one is read again.
        EXPECT_EQ(mask_durations(r.err),
                  tree + " (" + file_system + "): checked 2 folder dates, re-read 1 in <d>\n");
        EXPECT_NE(live_entry_at(saved(), added), tarn::kNoEntry);
    }
}

TEST_F(UpdateCommand, MissingSizesAndDatesAreFetchedAndSavedFirst) {
    tarn::Table t = saved();
    // Starts at 1 to leave out the root, which gives the 2 in the expected line: sub counts there
    // as well as a.txt.
    for (uint32_t e = 1; e < t.size(); ++e) {
        t.flags[e] |= tarn::kToFetch;
        t.sizes[e] = 0;
    }
    write_file(index_file, tarn::serialize_index(t));
    auto r = run_tarn({"update"}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(mask_durations(r.err), "sizes and dates for 2 files fetched in <d>\n" + tree + " (" +
                                         file_system +
                                         "): checked 2 folder dates, re-read 0 in <d>\n");
    tarn::Table after = saved();
    for (uint32_t e = 1; e < after.size(); ++e) EXPECT_FALSE(after.flags[e] & tarn::kToFetch);
}

TEST_F(UpdateCommand, FailedFinalSaveEndsWithExitCodeTwo) {
    // With something inside it, index.tmp is a folder that a plain remove cannot clear away
    // either.
    fs::create_directories(dir.file("data/index.tmp/blocker"));  // the side file cannot be made
    auto r = run_tarn({"update"}, env);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("cannot save the index: "), std::string::npos) << r.err;
}

TEST_F(UpdateCommand, UnreadableIndexEndsBeforeAnythingElse) {
    fs::remove(index_file);
    auto r = run_tarn({"watch"}, env);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "cannot read the index at " + index_file +
                         " (No such file or directory (os error 2)). Run: tarn index\n");
}

TEST_F(UpdateCommand, WatchEndsOnSigtermWithTheFinalSave) {
    write_file(tree + "/sub/seen at start.txt", "");
    bump_date(tree + "/sub");
    const auto before = fs::last_write_time(index_file);
    // The first pass lists the changed folder at once, and a stop is looked at only after the
    // pass: the folder's listing closed is the sign that the change will be in the index.
    const int listened = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(listened, 0);
    // The watch must exist before the process starts, or the close of the folder could come too
    // early to be noticed.
    ASSERT_GE(::inotify_add_watch(listened, (tree + "/sub").c_str(), IN_CLOSE_NOWRITE), 0);
    TarnProcess watch({"watch"}, env);
    pollfd ready{listened, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 30000), 1) << "the folder was not listed";
    ::close(listened);
    // Its change waits for a save at least 10 s later.
    EXPECT_EQ(fs::last_write_time(index_file), before);
    // The index file is still unchanged here, so finding the new file in it afterwards shows that
    // stopping saved it.
    watch.signal(SIGTERM);
    auto r = watch.wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(live_entry_at(saved(), tree + "/sub/seen at start.txt"), tarn::kNoEntry);
}

TEST(ServiceIndexerThread, BuildsTheFirstIndexThenFollowsChangesUntilStopped) {
    TempDir dir;
    const tarn::Settings settings = testing_support::settings_for(dir.file("index.tarn"));
    const std::string drive = dir.file("drive");
    fs::create_directories(drive + "/sub");
    testing_support::FakeDrives drives(testing_support::mount_line(40, drive, "ext4", "/dev/sdx1"));
    tarn::DrivePresence presence(drives);
    testing_support::FakeClock clock;
    tarn::DiskAccess disks{presence};
    tarn::WatchEnv env{clock, disks};
    auto shared = tarn::make_shared_index();
    bool first_build_seen_saved = false;
    // Runs inside the indexer's own sleeps, with the fake time elapsed so far. At 1 s it looks at
    // the first build's result and adds a file; at 31 s, after the thirty-second check had its
    // turn, it asks for the stop that lets the call below return.
    clock.on_sleep = [&](os::Duration t) {
        if (t == std::chrono::seconds(1)) {
            // Looked at now and not at the end, when a later save could have made the file.
            first_build_seen_saved =
                !tarn::first_build_running.load() && fs::exists(dir.file("index.tarn"));
            write_file(drive + "/sub/later.txt", "");
            bump_date(drive + "/sub");
        }
        if (t >= std::chrono::seconds(31)) settings.request_stop();
    };
    // Set beforehand so that the hook finding it false shows the indexer cleared it.
    tarn::first_build_running.store(true);
    testing::internal::CaptureStderr();
    tarn::service_indexer_thread("", shared, settings, drives, env);
    const std::string err = mask_durations(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(first_build_seen_saved);
    // The drive and its sub folder make the 2 entries; later.txt does not exist until the build is
    // over.
    EXPECT_EQ(err, drive + " (ext4): 2 entries in <d>\n" +
                       "2 entries, 0 folders could not be read, saved in <d>, total <d>\n");
    EXPECT_NE(live_entry_at(shared->table, drive + "/sub/later.txt"), tarn::kNoEntry);
    EXPECT_NE(
        live_entry_at(tarn::load_index(dir.file("index.tarn")).value(), drive + "/sub/later.txt"),
        tarn::kNoEntry);
}

TEST(IndexFolderText, TheIndexFilesFolder) {
    EXPECT_EQ(tarn::index_folder_text("/home/u/.local/Tarnwell/index.tarn"),
              "/home/u/.local/Tarnwell");
    // The slash stays, since an empty result is what a bare file name gives.
    EXPECT_EQ(tarn::index_folder_text("/index.tarn"), "/");
    EXPECT_EQ(tarn::index_folder_text("data/index.tarn"), "data");
    EXPECT_EQ(tarn::index_folder_text("index.tarn"), "");
}

}  // namespace
