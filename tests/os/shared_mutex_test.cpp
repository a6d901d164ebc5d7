#include "os/shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace {

// With glibc's default a reader still gets in while a writer waits, so overlapping readers can
// keep a writer out for ever; here the waiting writer goes first.
TEST(SharedMutex, AWaitingWriterKeepsNewReadersOut) {
    os::SharedMutex m;
    std::shared_lock reader(m);
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        std::unique_lock lock(m);
        wrote.store(true);
    });
    // The writer is waiting once the lock no longer gives a second reader in.
    bool kept_out = false;
    for (int i = 0; i < 2000 && !kept_out; ++i) {
        if (m.try_lock_shared()) {
            m.unlock_shared();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            kept_out = true;
        }
    }
    EXPECT_TRUE(kept_out);
    EXPECT_FALSE(wrote.load());
    reader.unlock();
    writer.join();
    EXPECT_TRUE(wrote.load());
    EXPECT_GE(os::SharedMutex::writer_locks(), 1u);
    EXPECT_TRUE(m.try_lock());
    m.unlock();
}

}  // namespace
