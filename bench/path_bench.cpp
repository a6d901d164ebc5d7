// Building full paths on a large saved index read in place, as `tarn -n 0 ''` lists them: every
// entry's path through the listing's buffer (siblings share their folder's path), the folded
// paths a whole-path term builds, and a path built from the root up for every 16th entry.
//
//   path_bench INDEX_FILE [--benchmark_...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "search/path_buffer.h"
#include "table/mapped_index.h"

namespace {

std::optional<tarn::MappedIndex> g_index;

// The best of the repetitions: the machine may be busy with other work for part of the time.
void configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(7)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        });
}

void BM_ListingPaths(benchmark::State& state) {
    const tarn::TableView table = g_index->view();
    const bool folded = state.range(0) != 0;
    size_t bytes = 0;
    for (auto _ : state) {
        tarn::PathBuffer paths(table, folded);
        bytes = 0;
        for (uint32_t e = 0; e < table.size(); ++e) bytes += paths.path_of(e).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["paths"] =
        benchmark::Counter(table.size(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ListingPaths)->Arg(0)->Arg(1)->Apply(configure);

void BM_EntryPathFromTheRoot(benchmark::State& state) {
    const tarn::TableView table = g_index->view();
    std::string out;
    std::vector<uint32_t> scratch;
    for (auto _ : state) {
        size_t bytes = 0;
        for (uint32_t e = 0; e < table.size(); e += 16) {
            table.entry_path(e, /*folded_names=*/false, out, scratch);
            bytes += out.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["paths"] =
        benchmark::Counter(table.size() / 16, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EntryPathFromTheRoot)->Apply(configure);

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: path_bench INDEX_FILE [--benchmark_...]\n");
        return 2;
    }
    auto index = tarn::MappedIndex::open(argv[1]);
    if (index) {
        if (auto checked = index->check(); !checked) index = std::unexpected(checked.error());
    }
    if (!index) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], index.error().text().c_str());
        return 2;
    }
    g_index = std::move(*index);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
