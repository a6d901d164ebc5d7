// Loading and saving the index file: every search command loads it whole, so its cost is part
// of every command-line search.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "table/index_file.h"

namespace {

// A table of `n` entries in a tree about ten deep, names of 10 to 24 bytes.
tarn::Table make_table(uint32_t n) {
    // The fixed seed gives the same table for the same `n`, so runs can be compared.
    std::mt19937_64 rng(42);
    tarn::Table t;
    uint32_t root = t.push_entry(tarn::kNoEntry, "/data", tarn::kFolder, 0, 0);
    t.root_records.push_back({"ext4", "", 0, root});
    std::vector<uint32_t> folders{root};
    std::string name;
    for (uint32_t i = 1; i < n; ++i) {
        name.clear();
        size_t len = 10 + rng() % 15;
        for (size_t k = 0; k < len; ++k) name.push_back(static_cast<char>('a' + rng() % 26));
        // Parents come only from folders already pushed, so a parent's entry number is below its
        // child's; the root keeps the list from being empty.
        uint32_t parent = folders[rng() % folders.size()];
        bool folder = rng() % 20 == 0;
        uint32_t e = t.push_entry(parent, name, folder ? tarn::kFolder : 0, rng() % 100000,
                                  static_cast<int64_t>(rng() % (1ull << 60)));
        if (folder) folders.push_back(e);
    }
    return t;
}

// Owns an index file on disk: the constructor builds and saves a table of `n` entries, the
// destructor removes the file. The process id in the path keeps concurrent runs apart.
struct Fixture {
    std::string path;
    tarn::Settings settings;
    explicit Fixture(uint32_t n) {
        path = "/tmp/tarn-index-bench-" + std::to_string(::getpid()) + ".tarn";
        settings.index_path = path;
        auto shared = tarn::make_shared_index(make_table(n));
        tarn::save_index(shared, settings);
    }
    ~Fixture() { ::unlink(path.c_str()); }
};

void BM_LoadIndex(benchmark::State& state) {
    // Static because the library may call this function several times while settling the iteration
    // count; the table is built and saved once, with the first call's size.
    static Fixture fixture(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        auto t = tarn::load_index(fixture.path);
        if (!t) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadIndex)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_SaveIndex(benchmark::State& state) {
    // One entry is enough, since only the path and settings are used. The path is the same one
    // BM_LoadIndex reads, so each save replaces that file.
    Fixture fixture(1);
    auto shared = tarn::make_shared_index(make_table(static_cast<uint32_t>(state.range(0))));
    // Built before the loop, so its cost stays out of the save time.
    shared->table.children = shared->table.build_children_map();
    for (auto _ : state) {
        if (!tarn::save_index(shared, fixture.settings)) state.SkipWithError("save failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveIndex)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
