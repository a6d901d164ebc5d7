/*
 * Takes the index writer lock through take_writer_lock and checks who is refused, who waits and
 * what the lock file holds. A once caller that meets another once holder waits and calls its
 * notice callback, while a meeting that involves a keeper fails at once with an error naming the
 * holder. Both sides of a conflict live in this process, so the lock has to conflict between two
 * takes of one process, which a per-process fcntl lock would not do.
 */
#include "table/writer_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using tarn::take_writer_lock;
using tarn::WriterLockHolder;
using tarn::WriterRole;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Only an extension in the last path component is replaced: the dot in "/d.x/index" belongs to a
// folder and the one in ".hidden" starts the name, so both just gain ".lock". An index that itself
// ends in ".lock" gains a second one, so the lock file never shares the index's path.
TEST(WriterLockPath, TheExtensionBecomesLock) {
    const struct {
        const char* index;
        const char* lock;
    } cases[] = {
        {"/d/index.tarn", "/d/index.lock"},      {"/d/index", "/d/index.lock"},
        {"/d/.hidden", "/d/.hidden.lock"},       {"/d.x/index", "/d.x/index.lock"},
        {"/d/index.lock", "/d/index.lock.lock"}, {"index.tarn", "index.lock"},
    };
    for (const auto& c : cases) EXPECT_EQ(tarn::writer_lock_path(c.index), c.lock) << c.index;
}

TEST(WriterLock, NamesItsHolderAndIsCreatedPrivateInAFolderMadeForIt) {
    TempDir dir;
    const std::string index = dir.file("data/sub/index.tarn");
    auto lock = take_writer_lock(index, "update", WriterRole::once);
    ASSERT_TRUE(lock) << lock.error().text();
    EXPECT_EQ(read_file(dir.file("data/sub/index.lock")), std::to_string(::getpid()) + " update\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("data/sub/index.lock").c_str(), &st), 0);
    // A umask can only clear bits, so a file opened with 0666 under umask 022 would show 0644 here
    // and fail.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.file("data/sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    WriterLockHolder h = tarn::read_writer_lock_holder(index);
    EXPECT_EQ(h.pid, ::getpid());
    EXPECT_EQ(h.command, "update");
    *lock = tarn::WriterLock();
    // Released: the line goes with the lock, and the file stays for the next writer.
    EXPECT_EQ(read_file(dir.file("data/sub/index.lock")), "");
    // An empty lock file reads back as pid 0, the value for no holder.
    EXPECT_EQ(tarn::read_writer_lock_holder(index).pid, 0);
}

TEST(WriterLock, AKeeperRefusesEveryOtherWriterAtOnce) {
    TempDir dir;
    const std::string index = dir.file("index.tarn");
    const std::string busy = "the index at " + index + " is being written by watch (pid " +
                             std::to_string(::getpid()) + ")";
    auto keeper = take_writer_lock(index, "watch", WriterRole::keeper);
    ASSERT_TRUE(keeper);
    int notices = 0;
    auto count = [&](const std::string&, const WriterLockHolder&) { ++notices; };
    // The two once commands would wait behind another once holder; behind a keeper they must fail
    // like the second keeper does.
    for (auto [command, role] :
         {std::pair{"index", WriterRole::once}, std::pair{"update", WriterRole::once},
          std::pair{"serve", WriterRole::keeper}}) {
        auto other = take_writer_lock(index, command, role, count);
        ASSERT_FALSE(other) << command;
        EXPECT_EQ(other.error().text(), busy);
    }
    EXPECT_EQ(notices, 0);
}

TEST(WriterLock, AKeeperRefusesToStartBesideAShortWriter) {
    TempDir dir;
    const std::string index = dir.file("index.tarn");
    auto once = take_writer_lock(index, "index", WriterRole::once);
    ASSERT_TRUE(once);
    // The newcomer's role decides too: the holder is short-lived, yet a keeper does not wait for
    // it.
    auto keeper = take_writer_lock(index, "serve", WriterRole::keeper);
    ASSERT_FALSE(keeper);
    EXPECT_EQ(keeper.error().text(), "the index at " + index + " is being written by index (pid " +
                                         std::to_string(::getpid()) + ")");
}

TEST(WriterLock, AShortWriterWaitsForAnotherAndSaysSoOnce) {
    TempDir dir;
    const std::string index = dir.file("index.tarn");
    auto first = take_writer_lock(index, "index", WriterRole::once);
    ASSERT_TRUE(first);
    std::atomic<int> notices{0};
    std::atomic<bool> got{false};
    // Needs no atomic: the callback fills it in the second thread, and it is read only after the
    // join.
    WriterLockHolder told;
    std::thread second([&] {
        auto lock = take_writer_lock(index, "update", WriterRole::once,
                                     [&](const std::string& at, const WriterLockHolder& h) {
                                         EXPECT_EQ(at, index);
                                         told = h;
                                         ++notices;
                                     });
        EXPECT_TRUE(lock);
        got = true;
    });
    // The notice is the sign that it waits; it must go on waiting while the lock is held.
    for (int i = 0; i < 3000 && notices == 0; ++i) std::this_thread::sleep_for(10ms);
    // The loop above gives up after 3000 sleeps of 10 ms, about 30 seconds, so a notice that never
    // comes fails here.
    EXPECT_EQ(notices, 1);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(got);
    *first = tarn::WriterLock();
    // Joining before the release above would hang, since the second thread is waiting for that
    // very lock.
    second.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(told.pid, ::getpid());
    EXPECT_EQ(told.command, "index");
}

TEST(WriterLock, TheLineOfAWriterThatDiedBlocksNobody) {
    TempDir dir;
    const std::string index = dir.file("index.tarn");
    // A pid beyond the largest the kernel hands out names nobody alive.
    write_file(dir.file("index.lock"), "2147483647 watch\n");
    EXPECT_EQ(tarn::read_writer_lock_holder(index).pid, 0);
    auto lock = take_writer_lock(index, "index", WriterRole::once);
    ASSERT_TRUE(lock) << lock.error().text();
    // The old line has 17 characters, while pid 4321 would write only 11, so without truncation
    // the last six would be left behind.
    EXPECT_EQ(read_file(dir.file("index.lock")), std::to_string(::getpid()) + " index\n");
}

TEST(WriterLock, ALinkAtTheLockFilesPathIsNotFollowed) {
    TempDir dir;
    const std::string index = dir.file("index.tarn");
    write_file(dir.file("elsewhere"), "keep");
    ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("index.lock").c_str()), 0);
    // Opening through the link would empty or overwrite the target, so the take must fail and
    // "keep" must survive.
    auto lock = take_writer_lock(index, "index", WriterRole::once);
    EXPECT_FALSE(lock);
    EXPECT_EQ(read_file(dir.file("elsewhere")), "keep");
}

}  // namespace
