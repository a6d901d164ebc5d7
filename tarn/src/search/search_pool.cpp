#include "search/search_pool.h"

#include <pthread.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "os/print.h"
#include "os/process.h"

namespace tarn {
namespace {

// oneTBB shares its worker threads between all arenas, so a worker is named each time it
// enters this one; the caller's own thread keeps its name (for the main thread that is the
// process name).
class SearchThreadNamer : public tbb::task_scheduler_observer {
public:
    explicit SearchThreadNamer(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) {}

    void on_scheduler_entry(bool is_worker) override {
        if (!is_worker) return;
        thread_local size_t number = next_.fetch_add(1, std::memory_order_relaxed);
        (void)pthread_setname_np(pthread_self(), search_thread_name(number).c_str());
    }

private:
    std::atomic<size_t> next_{0};
};

struct SearchPool {
    tbb::task_arena arena;
    SearchThreadNamer namer{arena};
};

[[noreturn]] void fail_search_threads(const char* what) {
    os::print_err(std::string("cannot start search threads: ") + what + "\n");
    os::exit_process(2);
}

// Lives until the process ends.
SearchPool* g_pool = nullptr;
std::once_flag g_pool_once;

}  // namespace

std::string search_thread_name(size_t index) { return "search-" + std::to_string(index); }

void start_search_threads_or_exit(const std::function<void()>& start) {
    try {
        start();
    } catch (const std::exception& e) {
        fail_search_threads(e.what());
    }
}

void init_search_pool() {
    std::call_once(g_pool_once, [] {
        start_search_threads_or_exit([] {
            auto* pool = new SearchPool;
            pool->arena.initialize();
            pool->namer.observe(true);
            g_pool = pool;
        });
    });
}

void run_in_search_pool(const std::function<void()>& work) {
    init_search_pool();
    // Threads are started while work is spread; a failure to start one arrives here as a
    // runtime_error. Anything else the work throws is not the pool's and goes on.
    try {
        g_pool->arena.execute(work);
    } catch (const std::runtime_error& e) {
        fail_search_threads(e.what());
    }
}

}  // namespace tarn
