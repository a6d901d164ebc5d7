/*
 * Checks which threads run the work given to the search pool, how they are named and how many are
 * used for a given number of entries. The death tests run their bodies in a child process: one
 * compares thread counts before and after a search of one chunk, the other watches the process
 * exit when the pool cannot start.
 */
#include "search/search_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "search/run_search.h"
#include "table/index_file.h"

namespace {

std::string current_thread_name() {
    // Linux limits a thread name to 15 characters and a closing zero, so 32 bytes are enough.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(SearchPool, WorkersAreNamedSearchNWhileTheCallerKeepsItsName) {
    const std::string caller = current_thread_name();
    // Guards names, which the loop bodies fill from several threads at once.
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
    // The caller takes part in the loop too, so its name is dropped to leave only the workers.
    names.erase(caller);
    // With a single processor there may be no worker at all, and an empty set is then right.
    if (tbb::info::default_concurrency() > 1) {
        EXPECT_FALSE(names.empty());
    }
    for (const std::string& name : names) {
        EXPECT_TRUE(name.starts_with("search-")) << name;
        // The number starts after the 7 characters of "search-".
        size_t number = std::stoul(name.substr(7));
        EXPECT_LT(number, static_cast<size_t>(tbb::info::default_concurrency()));
    }
    EXPECT_EQ(tarn::search_thread_name(0), "search-0");
    EXPECT_EQ(tarn::search_thread_name(14), "search-14");
}

TEST(SearchPool, UsesAtMostOneThreadPerChunkAndNoPoolForOneChunk) {
    // The expected count is the smaller of chunks and processors: 65,537 entries need two chunks,
    // and 10,000,000 need 153, taken here to be enough for every processor.
    const int processors = tbb::info::default_concurrency();
    struct Case {
        uint64_t entries;
        int threads;
    } cases[] = {
        {0, 1},
        {1, 1},
        {65536, 1},
        {65537, std::min(2, processors)},
        {3 * 65536, std::min(3, processors)},
        {10000000, processors},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tarn::search_threads_for(c.entries), c.threads) << c.entries;
        int in_arena = 0;
        std::thread::id runner;
        tarn::run_in_search_pool(c.entries, [&] {
            in_arena = tbb::this_task_arena::max_concurrency();
            runner = std::this_thread::get_id();
        });
        EXPECT_EQ(runner, std::this_thread::get_id()) << c.entries;
        // With one thread the work runs outside the pool's arena, so the concurrency seen there
        // says nothing about the pool.
        if (c.threads > 1) {
            EXPECT_EQ(in_arena, c.threads) << c.entries;
        }
    }
}

// Linux lists each thread of the process as one entry of this folder.
int thread_count() {
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)e;
        ++count;
    }
    return count;
}

TEST(SearchPoolDeathTest, ACheckAndASearchOfOneChunkStartNoThread) {
    // In a fresh process, where no pool has been started yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto search_one_chunk = [] {
        tarn::Table t;
        const uint32_t root = t.push_entry(tarn::kNoEntry, "/r", tarn::kFolder, 0, 0);
        const std::string names[] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"};
        // With the root this makes 60,001 entries, below the 65,536 of one chunk. Every tenth file
        // is named f3, hence the 6,000 hits expected below.
        for (int i = 0; i < 60000; ++i) t.push_entry(root, names[i % 10], 0, 0, 0);
        const std::string bytes = tarn::serialize_index(t);
        auto image = tarn::IndexImage::open(bytes);
        auto query = tarn::Query::parse("f3 !path:x", false);
        const int before = thread_count();
        tarn::HitList hits;
        tarn::run_in_search_pool(image->entries(), [&] {
            if (!image->check()) std::_Exit(2);
            hits = tarn::run_search(image->view(), *query);
        });
        // Exit code 1 means wrong hits or an extra thread, while 2 above means that the index
        // check failed.
        std::_Exit(hits.size() == 6000 && thread_count() == before ? 0 : 1);
    };
    EXPECT_EXIT(search_one_chunk(), ::testing::ExitedWithCode(0), "");
}

TEST(SearchPoolDeathTest, APoolThatCannotStartEndsTheProcessWithExitCode2) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(tarn::start_search_threads_or_exit(
                    [] { throw std::runtime_error("Resource temporarily unavailable"); }),
                ::testing::ExitedWithCode(2),
                "^cannot start search threads: Resource temporarily unavailable\n$");
}

}  // namespace
