#include "search/search_pool.h"

#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "base/named_pool.h"
#include "os/print.h"
#include "os/process.h"
#include "search/run_search.h"
#include "table/index_file.h"

namespace tarn {

// What search_threads_for runs on the calling thread alone is what an index check does too.
static_assert(IndexImage::kSerialEntries == kChunkEntries);

namespace {

[[noreturn]] void fail_search_threads(const char* what) {
    // Several threads may fail at once: one says so and ends the process.
    static std::atomic<bool> failing{false};
    if (failing.exchange(true)) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    os::print_err(std::string("cannot start search threads: ") + what + "\n");
    os::exit_process(2);
}

constexpr const char* kPrefix = "search-";

// The pools by their number of threads, each built once and living until the process ends; they
// share oneTBB's workers, so no more threads run than the largest pool has.
struct Pool {
    NamedPool* pool = nullptr;
    bool started = false;  // all of its threads have been brought in once
};
std::mutex g_pools_mutex;
std::map<int, Pool> g_pools;
std::once_flag g_terminate_once;
std::terminate_handler g_previous_terminate = nullptr;

// oneTBB raises a failed thread start as a runtime_error whose text begins with the call.
bool thread_start_failed(const std::runtime_error& error) {
    return std::string_view(error.what()).starts_with("pthread_create");
}

// A worker that wakes further workers starts their threads on its own thread, where a failure
// cannot be caught and ends the process through std::terminate: such an end gets the pool's
// message and exit code too, any other goes on to the usual handler.
void on_terminate() {
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::runtime_error& error) {
            if (thread_start_failed(error)) fail_search_threads(error.what());
        } catch (...) {
        }
    }
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

// Brings every thread of the pool in once, so that threads that cannot be started fail here,
// before anything is searched or printed, rather than while the listing is written. The parts
// of a first piece of work are shared out among the threads as they arrive, so that the work
// need not wait for the last of them. The wait is bounded: workers busy in another arena may
// not come.
void start_all_threads(NamedPool& pool, unsigned parts, const PartWork& part) {
    const int threads = pool.concurrency();
    std::atomic<int> arrived{0};
    std::atomic<unsigned> next{0};
    pool.execute([&] {
        tbb::parallel_for(
            0, threads,
            [&](int) {
                arrived.fetch_add(1, std::memory_order_relaxed);
                for (unsigned p; (p = next.fetch_add(1, std::memory_order_relaxed)) < parts;) {
                    part(p);
                }
                const auto deadline =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                while (arrived.load(std::memory_order_relaxed) < threads &&
                       std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                }
            },
            tbb::simple_partitioner());
    });
}

}  // namespace

std::string search_thread_name(size_t index) {
    return NamedPool::thread_name(kPrefix, static_cast<int>(index));
}

void start_search_threads_or_exit(const std::function<void()>& start) {
    try {
        start();
    } catch (const std::exception& e) {
        fail_search_threads(e.what());
    }
}

namespace {

int processors() {
    static const int count = std::max(1, tbb::info::default_concurrency());
    return count;
}

// The pool of `threads` threads, built on first use. The first time it is asked for, its threads
// are brought in, sharing out the parts of `part` (when given) as they arrive; `ran` says
// whether they did.
NamedPool& pool_of(int threads, unsigned parts = 0, const PartWork* part = nullptr,
                   bool* ran = nullptr) {
    std::lock_guard lock(g_pools_mutex);
    Pool& pool = g_pools[threads];
    if (pool.pool == nullptr) {
        std::call_once(g_terminate_once,
                       [] { g_previous_terminate = std::set_terminate(on_terminate); });
        auto made = NamedPool::create(kPrefix, threads);
        if (!made) fail_search_threads(made.error().c_str());
        pool.pool = made->release();
    }
    if (!pool.started) {
        static const PartWork kNone = [](unsigned) {};
        start_search_threads_or_exit([&] {
            start_all_threads(*pool.pool, part != nullptr ? parts : 0,
                              part != nullptr ? *part : kNone);
        });
        pool.started = true;
        if (ran != nullptr) *ran = part != nullptr;
    }
    return *pool.pool;
}

void run_in_pool(NamedPool& pool, const std::function<void()>& work) {
    // A thread that could not be started arrives here when this thread started it. Anything
    // else the work throws is not the pool's and goes on.
    try {
        pool.execute(work);
    } catch (const std::runtime_error& e) {
        if (!thread_start_failed(e)) throw;
        fail_search_threads(e.what());
    }
}

}  // namespace

void init_search_pool() {
    pool_of(processors());
}

int search_threads_for(uint64_t entries) {
    const uint64_t chunks = chunk_count(entries);
    // Asking oneTBB for the processors costs its start-up, which one chunk does without.
    if (chunks <= 1) return 1;
    return static_cast<int>(std::min<uint64_t>(chunks, processors()));
}

void run_in_search_pool(const std::function<void()>& work) {
    run_in_pool(pool_of(processors()), work);
}

void run_in_search_pool(uint64_t entries, const std::function<void()>& work) {
    const int threads = search_threads_for(entries);
    if (threads == 1) return work();
    run_in_pool(pool_of(threads), work);
}

void run_parts_in_search_pool(uint64_t entries, unsigned parts, const PartWork& part) {
    const int threads = search_threads_for(entries);
    if (threads == 1) {
        for (unsigned p = 0; p < parts; ++p) part(p);
        return;
    }
    bool ran = false;
    NamedPool& pool = pool_of(threads, parts, &part, &ran);
    if (ran) return;
    run_in_pool(pool, [&] { tbb::parallel_for(0u, parts, part, tbb::simple_partitioner()); });
}

}  // namespace tarn
