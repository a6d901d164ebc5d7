// One writer per index, with real tarn processes: short writers wait for each other, keepers
// refuse and are refused, and nothing one writer saved is lost to another.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/table_paths.h"
#include "support/test_support.h"
#include "table/index_file.h"
#include "table/writer_lock.h"

namespace {

using namespace std::chrono_literals;
using testing_support::bump_date;
using testing_support::live_entry_at;
using testing_support::run_tarn;
using testing_support::TarnProcess;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// Waits up to 30 s for `done`.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

class OneWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const std::string& root : {a, b}) {
            fs::create_directories(root + "/sub");
            for (int i = 0; i < 2000; ++i) write_file(root + "/sub/f" + std::to_string(i), "");
        }
        auto r = run_tarn({"index", a}, env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    tarn::Table saved() const {
        auto t = tarn::load_index(index_file);
        EXPECT_TRUE(t.has_value()) << t.error().text();
        return t ? std::move(*t) : tarn::Table{};
    }

    std::string busy(const std::string& command, long pid) const {
        return "the index at " + index_file + " is being written by " + command + " (pid " +
               std::to_string(pid) + ")";
    }

    TempDir dir;
    std::string a = dir.file("a"), b = dir.file("b"), index_file = dir.file("data/index.tarn");
    std::vector<std::string> env{"TARN_INDEX=" + index_file};
};

TEST_F(OneWriter, IndexAndUpdateAtOnceKeepBothTheirWork) {
    for (int round = 0; round < 6; ++round) {
        const std::string added = a + "/sub/added " + std::to_string(round);
        write_file(added, "");
        bump_date(a + "/sub");
        TarnProcess index({"index", a, b}, env);
        TarnProcess update({"update"}, env);
        auto ri = index.wait(), ru = update.wait();
        EXPECT_EQ(ri.exit_code, 0) << ri.err;
        EXPECT_EQ(ru.exit_code, 0) << ru.err;
        // Whichever ran second read what the first saved: B's root from the index, the new file
        // from either.
        tarn::Table t = saved();
        EXPECT_NE(live_entry_at(t, b + "/sub/f1999"), tarn::kNoEntry) << "round " << round;
        EXPECT_NE(live_entry_at(t, added), tarn::kNoEntry) << "round " << round;
        EXPECT_FALSE(fs::exists(dir.file("data/index.tmp")));
        // Back to A alone for the next round.
        ASSERT_EQ(run_tarn({"index", a}, env).exit_code, 0);
    }
}

TEST_F(OneWriter, AShortWriterWaitsForTheOneWritingAndSaysSoOnce) {
    // This process holds the lock as `tarn index` would, for as long as the test likes.
    auto held = tarn::take_writer_lock(index_file, "index", tarn::WriterRole::once);
    ASSERT_TRUE(held);
    const std::string waiting = busy("index", ::getpid()) + ", waiting\n";
    TarnProcess update({"update"}, env);
    ASSERT_TRUE(eventually([&] { return update.err_so_far() == waiting; })) << update.err_so_far();
    // A keeper does not wait: it is refused at once, naming the holder.
    auto watch = run_tarn({"watch"}, env);
    EXPECT_EQ(watch.exit_code, 2);
    EXPECT_EQ(watch.err, busy("index", ::getpid()) + "\n");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(update.err_so_far(), waiting);
    *held = tarn::WriterLock();
    auto r = update.wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with(waiting)) << r.err;
    EXPECT_EQ(r.err.find(waiting, 1), std::string::npos) << r.err;
}

TEST_F(OneWriter, ARunningWatchRefusesEveryOtherWriterAndLosesNothing) {
    TarnProcess watch({"watch"}, env);
    ASSERT_TRUE(eventually([&] { return tarn::read_writer_lock_holder(index_file).pid != 0; }));
    EXPECT_EQ(tarn::read_writer_lock_holder(index_file).command, "watch");
    const std::string refused = busy("watch", watch.pid()) + "\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"index", a, b}, std::vector<std::string>{"update"},
          std::vector<std::string>{"watch"}}) {
        auto r = run_tarn(args, env);
        EXPECT_EQ(r.exit_code, 2) << args[0];
        EXPECT_EQ(r.err, refused) << args[0];
    }
    watch.signal(SIGTERM);
    auto w = watch.wait();
    EXPECT_EQ(w.exit_code, 0) << w.err;
    // Once the watch has gone, the index it refused runs, and nothing saves over it.
    auto r = run_tarn({"index", a, b}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(live_entry_at(saved(), b + "/sub/f0"), tarn::kNoEntry);
}

TEST_F(OneWriter, AWatchKilledOutrightLeavesNoLockBehind) {
    TarnProcess watch({"watch"}, env);
    ASSERT_TRUE(eventually([&] { return tarn::read_writer_lock_holder(index_file).pid != 0; }));
    watch.signal(SIGKILL);
    watch.wait();
    auto r = run_tarn({"index", a, b}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("waiting"), std::string::npos) << r.err;
    EXPECT_NE(live_entry_at(saved(), b + "/sub/f0"), tarn::kNoEntry);
}

}  // namespace
