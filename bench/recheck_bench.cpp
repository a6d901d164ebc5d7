// The folder-date re-check on a real tree (TARN_BENCH_TREE, made by gen_tree; bench/recheck.sh
// makes one of 100,000 folders and 999,000 files), else a small one made here: unchanged, with
// 1% of its folders changed (and the longest wait of a reader meanwhile, which bounds the
// longest write-lock hold), and one whole pass of the change tracker over it. Run on a pool of
// TARN_BENCH_THREADS threads (default: one per core).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "os/clock.h"
#include "read/fill_folder.h"
#include "small_tree.h"
#include "table/table.h"
#include "track/folder_date_recheck.h"
#include "track/watch_loop.h"

namespace {

const std::string& tree() {
    static const std::string path = bench_tree("tarn-recheck-bench-small", 500, 10);
    return path;
}

oneapi::tbb::task_arena& arena() {
    static oneapi::tbb::task_arena a([] {
        const char* t = std::getenv("TARN_BENCH_THREADS");
        return t ? std::atoi(t) : oneapi::tbb::task_arena::automatic;
    }());
    return a;
}

// The tree read once, as tarn index reads a folder root, with the children map that the change
// tracker builds when it starts.
tarn::SharedIndex indexed_tree() {
    tarn::Table t;
    arena().execute([&] { fill_folder(t, t.add_root(tree(), "ext4"), false); });
    tarn::SharedIndex shared = tarn::make_shared_index(std::move(t));
    tarn::ensure_children_map(shared);
    return shared;
}

// Every hundredth live folder below the root.
std::vector<std::string> every_hundredth_folder(const tarn::Table& t) {
    std::vector<std::string> folders;
    uint64_t n = 0;
    for (uint32_t e = 1; e < t.size(); ++e) {
        if (t.is_folder(e) && !t.is_dead(e) && n++ % 100 == 0) folders.push_back(t.entry_path(e));
    }
    return folders;
}

void BM_RecheckUnchanged(benchmark::State& state) {
    tarn::SharedIndex shared = indexed_tree();
    tarn::RecheckCounts counts;
    for (auto _ : state) {
        arena().execute([&] { counts = tarn::recheck_folder_dates(shared, 0); });
        if (counts.listed_again != 0) state.SkipWithError("the tree changed");
    }
    state.counters["folders"] = static_cast<double>(counts.compared);
    state.counters["entries"] = static_cast<double>(shared->table.size());
    state.counters["threads"] = arena().max_concurrency();
}
BENCHMARK(BM_RecheckUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecheckOnePercentChanged(benchmark::State& state) {
    tarn::SharedIndex shared = indexed_tree();
    const std::vector<std::string> changed = every_hundredth_folder(shared->table);
    bool present = false;
    os::Duration longest_wait{};
    tarn::RecheckCounts counts;
    for (auto _ : state) {
        state.PauseTiming();
        // A file made in every changed folder, or taken away again.
        for (const std::string& f : changed) {
            const std::string file = f + "/recheck-bench.txt";
            if (present) {
                ::unlink(file.c_str());
            } else {
                ::close(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
            }
        }
        present = !present;
        std::atomic<bool> done{false};
        std::thread reader([&] {
            // Above the pool's threads, so that the wait measured is the lock's, not the CPU's
            // (it needs the right to raise a thread's priority; without it, an upper bound).
            sched_param high{};
            high.sched_priority = 1;
            ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &high);
            while (!done.load()) {
                const os::Instant asked = os::now();
                { std::shared_lock read(shared->mutex); }
                longest_wait = std::max(longest_wait, os::now() - asked);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
        state.ResumeTiming();
        arena().execute([&] { counts = tarn::recheck_folder_dates(shared, 0); });
        state.PauseTiming();
        done.store(true);
        reader.join();
        state.ResumeTiming();
    }
    state.counters["changed_folders"] = static_cast<double>(changed.size());
    state.counters["listed_again"] = static_cast<double>(counts.listed_again);
    state.counters["longest_reader_wait_ms"] =
        std::chrono::duration<double, std::milli>(longest_wait).count();
}
BENCHMARK(BM_RecheckOnePercentChanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pass as tarn update runs it; `fresh` starts each from an index just loaded, without a
// children map, as the command does.
void BM_WatchLoopPass(benchmark::State& state) {
    const bool fresh = state.range(0) != 0;
    tarn::SharedIndex shared = indexed_tree();
    // The pass's own line goes to standard error; keep the benchmark's output readable.
    const int saved_err = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            shared->table.children.reset();
            state.ResumeTiming();
        }
        ::dup2(null, 2);
        arena().execute([&] { tarn::watch_loop(shared, /*looping=*/false, "", tarn::Settings{}); });
        ::dup2(saved_err, 2);
    }
    ::close(null);
    ::close(saved_err);
}
BENCHMARK(BM_WatchLoopPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
