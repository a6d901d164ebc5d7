// The search on a large saved index: every kind of query at 1 thread and at one thread per
// logical processor, against a floor that only reads the same folded bytes in parallel, plus
// the load time and the memory per entry. After Google Benchmark's own lines it prints one
// table of the figures.
//
//   search_bench INDEX_FILE [--benchmark_...]
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "search/query.h"
#include "search/run_search.h"
#include "table/index_file.h"

namespace {

struct QueryCase {
    std::string label;
    std::string text;
    double target_ms_or_ratio;  // > 0: ratio to the floor; < 0: absolute milliseconds
};

tarn::Table g_table;

// Reads bytes as fast as the processor can: four 32-byte loads folded together per step.
__attribute__((target("avx2"))) uint64_t read_bytes(const char* p, size_t size) {
    __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    size_t i = 0;
    for (; i + 128 <= size; i += 128) {
        acc0 = _mm256_or_si256(acc0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
        acc1 =
            _mm256_or_si256(acc1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32)));
        acc2 =
            _mm256_or_si256(acc2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 64)));
        acc3 =
            _mm256_or_si256(acc3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 96)));
    }
    __m256i acc = _mm256_or_si256(_mm256_or_si256(acc0, acc1), _mm256_or_si256(acc2, acc3));
    uint64_t lanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), acc);
    uint64_t sum = lanes[0] | lanes[1] | lanes[2] | lanes[3];
    for (; i < size; ++i) sum += static_cast<unsigned char>(p[i]);
    return sum;
}

// What a search can do at best: read every folded byte once, chunk by chunk, in parallel.
uint64_t floor_pass(const tarn::Table& t) {
    const uint32_t n = t.size();
    const uint32_t chunks = (n + tarn::kChunkEntries - 1) / tarn::kChunkEntries;
    std::vector<uint64_t> sums(chunks);
    tbb::parallel_for(
        uint32_t{0}, chunks,
        [&](uint32_t c) {
            const uint32_t start = c * tarn::kChunkEntries;
            const uint32_t end = std::min(n, start + tarn::kChunkEntries);
            sums[c] =
                read_bytes(t.folded.data() + t.offsets[start], t.offsets[end] - t.offsets[start]);
        },
        tbb::simple_partitioner());
    uint64_t total = 0;
    for (uint64_t s : sums) total ^= s;
    return total;
}

// The best floor time seen beside each benchmark, in milliseconds.
std::map<std::string, double> g_floor_ms;

void time_floor(const std::string& name) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(floor_pass(g_table));
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    auto [it, fresh] = g_floor_ms.emplace(name, ms);
    if (!fresh) it->second = std::min(it->second, ms);
}

size_t rss_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

size_t count_hits(tbb::task_arena& arena, const std::string& text) {
    auto q = tarn::Query::parse(text, false);
    size_t hits = 0;
    arena.execute([&] { hits = tarn::run_search(g_table, *q).size(); });
    return hits;
}

// The one- or two-letter literal whose hits come closest to half the entries.
std::string common_literal(tbb::task_arena& arena) {
    std::string best;
    double best_gap = 2;
    for (const char* c : {"e",  "a",  "o",  "r",  "t",  "i",  "n",  "s",  "er", "re", "an",
                          "on", "in", "es", "te", "at", "or", "ar", "en", "le", "ta"}) {
        double gap = std::abs(static_cast<double>(count_hits(arena, c)) / g_table.size() - 0.5);
        if (gap < best_gap) best_gap = gap, best = c;
    }
    return best;
}

struct Figure {
    double ms = 0;
    double hits = 0;
};

class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // The best of the repetitions and rounds: the machine may be busy with other work
            // for part of the time.
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "min") continue;
            std::string name = run.run_name.function_name;
            Figure& f =
                figures.try_emplace(name, Figure{run.GetAdjustedRealTime(), 0}).first->second;
            f.ms = std::min(f.ms, run.GetAdjustedRealTime());
            if (auto c = run.counters.find("hits"); c != run.counters.end()) f.hits = c->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Figure> figures;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: search_bench INDEX_FILE [--benchmark_...]\n");
        return 2;
    }
    const std::string path = argv[1];
    // Load time: the best of three loads from a warm page cache. Memory: what the first load
    // added to the process (later ones may reuse what the one before freed).
    double load_s = 1e9;
    size_t rss_before = 0, rss_after = 0;
    for (int i = 0; i < 3; ++i) {
        g_table = tarn::Table{};
        if (i == 0) rss_before = rss_bytes();
        auto start = std::chrono::steady_clock::now();
        auto loaded = tarn::load_index(path);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!loaded) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(),
                         loaded.error().text().c_str());
            return 2;
        }
        g_table = std::move(*loaded);
        if (i == 0) rss_after = rss_bytes();
        load_s = std::min(load_s, s);
    }
    const uint32_t n = g_table.size();

    const int processors = tbb::info::default_concurrency();
    tbb::task_arena one(1), all(processors);
    const std::string common = common_literal(all);
    const std::vector<QueryCase> cases = {
        {"rare literal", "quokka", 1.5},
        {"common literal", common, 3},
        {"two literals", "report final", 3},
        {"empty query", "", 0},
        {"glob", "*.txt", 3},
        {"extension list", "ext:jpg;png", 3},
        {"path word", "path:projects", -400},
        {"dir/x", "src/main", -400},
        {"regex", "regex:^img_\\d{4}\\.jpg$", -400},
        {"pathregex", "pathregex:/src/.*\\.cpp$", -400},
    };
    auto configure = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.05)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->ComputeStatistics("min", [](const std::vector<double>& v) {
                return *std::min_element(v.begin(), v.end());
            });
    };
    auto run_in = [](tbb::task_arena& arena, auto body) {
        return [&arena, body](benchmark::State& state) { arena.execute([&] { body(state); }); };
    };
    // Each iteration first reads the floor (not counted in the query's time), so that every
    // query is set against a floor measured beside it: other work on the machine then weighs
    // on both alike.
    for (auto* arena : {&one, &all}) {
        const int threads = arena == &one ? 1 : processors;
        for (const QueryCase& c : cases) {
            const std::string name = c.label + "/" + std::to_string(threads);
            auto query = std::make_shared<tarn::Query>(*tarn::Query::parse(c.text, false));
            benchmark::RegisterBenchmark(
                name.c_str(), run_in(*arena,
                                     [query, name](benchmark::State& state) {
                                         size_t hits = 0;
                                         for (auto _ : state) {
                                             state.PauseTiming();
                                             time_floor(name);
                                             state.ResumeTiming();
                                             auto result = tarn::run_search(g_table, *query);
                                             hits = result.size();
                                             benchmark::DoNotOptimize(result.data());
                                         }
                                         state.counters["hits"] = static_cast<double>(hits);
                                     }))
                ->Apply(configure);
        }
    }
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    // Three rounds over all queries, each query's best taken: a stretch of other work on the
    // machine then spoils one round of a query, not its figure.
    for (int round = 0; round < 3; ++round) benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto& f = reporter.figures;
    const std::string p = std::to_string(processors);
    for (const std::string& threads : {std::string("1"), p}) {
        double best = 1e9;
        for (const QueryCase& c : cases) {
            if (auto it = g_floor_ms.find(c.label + "/" + threads); it != g_floor_ms.end()) {
                best = std::min(best, it->second);
            }
        }
        f["floor/" + threads].ms = best;
        g_floor_ms["floor/" + threads] = best;
    }
    std::printf(
        "\n%u entries, %d logical processors, load %.0f ms, %.1f bytes of memory per entry "
        "(file %.1f)\n",
        n, processors, load_s * 1000, static_cast<double>(rss_after - rss_before) / n,
        static_cast<double>(2 * g_table.names.size() + 33.0 * n + 4) / n);
    std::printf("%-16s %-26s %10s %10s %10s %8s %8s  %s\n", "query", "text", "hits", "1 thread",
                (p + " threads").c_str(), "speed-up", "x floor", "target");
    auto row = [&](const std::string& label, const std::string& text, double target) {
        const Figure& a = f[label + "/1"];
        const Figure& b = f[label + "/" + p];
        const double floor_ms = g_floor_ms[label + "/" + p];
        std::string goal = "-";
        if (target > 0) {
            goal = "<= " + std::to_string(target).substr(0, 3) +
                   "x floor: " + (b.ms <= target * floor_ms ? "met" : "MISSED");
        } else if (target < 0) {
            goal = "<= " + std::to_string(static_cast<int>(-target)) +
                   " ms: " + (b.ms <= -target ? "met" : "MISSED");
        }
        std::printf("%-16s %-26s %10.0f %8.1fms %8.1fms %7.1fx %7.2fx  %s\n", label.c_str(),
                    ("«" + text + "»").c_str(), b.hits, a.ms, b.ms, a.ms / b.ms, b.ms / floor_ms,
                    goal.c_str());
    };
    std::printf("(x floor: against the floor read beside that query; the floor row: the best)\n");
    row("floor", "(read the folded names)", 0);
    for (const QueryCase& c : cases) row(c.label, c.text, c.target_ms_or_ratio);
    return 0;
}
