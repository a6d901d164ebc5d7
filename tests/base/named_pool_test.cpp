#include "base/named_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <oneapi/tbb/parallel_for.h>

namespace {

TEST(NamedPool, WorkersCarryThePoolsNameWhileTheyWorkInIt) {
    auto pool = tarn::NamedPool::create("disk-", 4);
    ASSERT_TRUE(pool.has_value()) << pool.error();
    EXPECT_EQ((*pool)->concurrency(), 4);
    std::mutex m;
    std::set<std::string> names;
    // Four tasks that each wait until all four run make four threads take part: the caller and
    // three workers.
    std::atomic<int> arrived{0};
    (*pool)->execute([&] {
        oneapi::tbb::parallel_for(
            0, 4, 1,
            [&](int) {
                arrived.fetch_add(1);
                for (int spins = 0; arrived.load() < 4 && spins < 10000; ++spins) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                char name[16] = {};
                pthread_getname_np(pthread_self(), name, sizeof name);
                std::lock_guard lock(m);
                names.insert(name);
            },
            oneapi::tbb::simple_partitioner());
    });
    char own[16] = {};
    pthread_getname_np(pthread_self(), own, sizeof own);
    for (const auto& n : names) {
        // The calling thread keeps its name; every worker is named for the pool.
        if (n != own) {
            EXPECT_EQ(n.rfind("disk-", 0), 0u) << n;
        }
    }
    EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                            [](const std::string& n) { return n.rfind("disk-", 0) == 0; }));
    EXPECT_EQ(tarn::NamedPool::thread_name("search-", 3), "search-3");
}

}  // namespace
