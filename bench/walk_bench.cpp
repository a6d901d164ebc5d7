// The walk's parts on a real tree: the parallel walk alone, the merge of its batches into a
// table, and the whole fill of a root on a "disk-" pool. The tree is TARN_BENCH_TREE (made by
// gen_tree; bench/walk.sh makes one of about 1,000,000 files), else a small one made here.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "base/named_pool.h"
#include "read/fill_folder.h"
#include "small_tree.h"
#include "table/table.h"
#include "walk/walk_tree.h"

namespace {

const std::string& tree() {
    static const std::string path = bench_tree("tarn-walk-bench-small", 200, 20);
    return path;
}

tarn::NamedPool& pool() {
    static tarn::NamedPool p("disk-", 0);
    return p;
}

void BM_WalkTree(benchmark::State& state) {
    size_t entries = 0;
    for (auto _ : state) {
        tarn::WalkResult w = pool().execute([] { return tarn::walk_tree(tree(), {}); });
        entries = w.next_id - 1;
        benchmark::DoNotOptimize(w);
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_WalkTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same walk leaving out drives read as roots of their own: every folder listed is looked up.
void BM_WalkTreeLeavingOutDrives(benchmark::State& state) {
    const tarn::PathSet drives{tree() + "/elsewhere", "/mnt/disk", "/home"};
    size_t entries = 0;
    for (auto _ : state) {
        tarn::WalkResult w = pool().execute([&] { return tarn::walk_tree(tree(), {}, drives); });
        entries = w.next_id - 1;
        benchmark::DoNotOptimize(w);
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_WalkTreeLeavingOutDrives)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MergeBatches(benchmark::State& state) {
    tarn::WalkResult walked = pool().execute([] { return tarn::walk_tree(tree(), {}); });
    for (auto _ : state) {
        state.PauseTiming();
        tarn::WalkResult copy = walked;
        tarn::Table t;
        uint32_t root = t.add_root(tree(), "ext4");
        state.ResumeTiming();
        t.merge_batches(root, std::move(copy));
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_MergeBatches)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FillFolder(benchmark::State& state) {
    for (auto _ : state) {
        tarn::Table t;
        uint32_t root = t.add_root(tree(), "ext4");
        pool().execute([&] { fill_folder(t, root, false); });
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_FillFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
