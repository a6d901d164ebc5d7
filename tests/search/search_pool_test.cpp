#include "search/search_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

std::string current_thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(SearchPool, WorkersAreNamedSearchNWhileTheCallerKeepsItsName) {
    const std::string caller = current_thread_name();
    std::mutex m;
    std::set<std::string> names;
    tarn::run_in_search_pool([&] {
        EXPECT_EQ(tbb::this_task_arena::max_concurrency(), tbb::info::default_concurrency());
        tbb::parallel_for(0, 256, [&](int) {
            // Long enough for the workers to join in.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard lock(m);
            names.insert(current_thread_name());
        });
    });
    EXPECT_EQ(current_thread_name(), caller);
    names.erase(caller);
    if (tbb::info::default_concurrency() > 1) {
        EXPECT_FALSE(names.empty());
    }
    for (const std::string& name : names) {
        EXPECT_TRUE(name.starts_with("search-")) << name;
        size_t number = std::stoul(name.substr(7));
        EXPECT_LT(number, static_cast<size_t>(tbb::info::default_concurrency()));
    }
    EXPECT_EQ(tarn::search_thread_name(0), "search-0");
    EXPECT_EQ(tarn::search_thread_name(14), "search-14");
}

TEST(SearchPoolDeathTest, APoolThatCannotStartEndsTheProcessWithExitCode2) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(tarn::start_search_threads_or_exit(
                    [] { throw std::runtime_error("Resource temporarily unavailable"); }),
                ::testing::ExitedWithCode(2),
                "^cannot start search threads: Resource temporarily unavailable\n$");
}

}  // namespace
