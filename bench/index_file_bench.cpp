// Loading, mapping and saving the index file: every search command maps and checks it, so its
// cost is part of every command-line search; and how the size of the pieces a save writes in
// changes the speed of the write.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "table/index_file.h"
#include "table/mapped_index.h"

namespace {

// A table of `n` entries in a tree about ten deep, names of 10 to 24 bytes.
tarn::Table make_table(uint32_t n) {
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
        uint32_t parent = folders[rng() % folders.size()];
        bool folder = rng() % 20 == 0;
        uint32_t e = t.push_entry(parent, name, folder ? tarn::kFolder : 0, rng() % 100000,
                                  static_cast<int64_t>(rng() % (1ull << 60)));
        if (folder) folders.push_back(e);
    }
    return t;
}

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
    static Fixture fixture(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        auto t = tarn::load_index(fixture.path);
        if (!t) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadIndex)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Mapping and checking, the columns read in place (the check in parallel in the default arena).
void BM_MapIndex(benchmark::State& state) {
    static Fixture fixture(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        auto index = tarn::MappedIndex::open(fixture.path);
        if (!index || !index->check()) state.SkipWithError("map failed");
        benchmark::DoNotOptimize(index);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapIndex)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Writing 256 MiB to a new file in pieces of the given size, then to the disk.
void BM_WriteInPieces(benchmark::State& state) {
    const size_t piece = static_cast<size_t>(state.range(0));
    const std::string bytes(256u << 20, 'x');
    const std::string path = "/tmp/tarn-pieces-bench-" + std::to_string(::getpid());
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (size_t done = 0; done < bytes.size(); done += piece) {
            const size_t n = std::min(piece, bytes.size() - done);
            if (::write(fd, bytes.data() + done, n) != static_cast<ssize_t>(n)) {
                state.SkipWithError("write failed");
            }
        }
        ::fsync(fd);
        ::close(fd);
        ::unlink(path.c_str());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_WriteInPieces)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(16 << 20)
    ->Arg(80 << 20)
    ->Unit(benchmark::kMillisecond);

void BM_SaveIndex(benchmark::State& state) {
    Fixture fixture(1);
    auto shared = tarn::make_shared_index(make_table(static_cast<uint32_t>(state.range(0))));
    shared->table.children = shared->table.build_children_map();
    for (auto _ : state) {
        if (!tarn::save_index(shared, fixture.settings)) state.SkipWithError("save failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveIndex)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
