#include "search/search_pool.h"

#include <tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "base/named_pool.h"
#include "os/print.h"
#include "os/process.h"

namespace tarn {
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

// Lives until the process ends.
NamedPool* g_pool = nullptr;
std::once_flag g_pool_once;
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
// before anything is searched or printed, rather than while the listing is written. The wait
// is bounded: workers busy in another arena may not come.
void start_all_threads(NamedPool& pool) {
    const int threads = pool.concurrency();
    if (threads <= 1) return;
    std::atomic<int> arrived{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    pool.execute([&] {
        tbb::parallel_for(
            0, threads,
            [&](int) {
                arrived.fetch_add(1, std::memory_order_relaxed);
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

void init_search_pool() {
    std::call_once(g_pool_once, [] {
        g_previous_terminate = std::set_terminate(on_terminate);
        // One thread per logical processor.
        auto pool = NamedPool::create(kPrefix, 0);
        if (!pool) fail_search_threads(pool.error().c_str());
        start_search_threads_or_exit([&] { start_all_threads(**pool); });
        g_pool = pool->release();
    });
}

void run_in_search_pool(const std::function<void()>& work) {
    init_search_pool();
    // A thread that could not be started arrives here when this thread started it. Anything
    // else the work throws is not the pool's and goes on.
    try {
        g_pool->execute(work);
    } catch (const std::runtime_error& e) {
        if (!thread_start_failed(e)) throw;
        fail_search_threads(e.what());
    }
}

}  // namespace tarn
