// Folding speed over file names as they enter the table: plain ASCII names and names that mix
// in non-ASCII letters (Latin, Greek, Cyrillic, CJK).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "table/fold.h"

namespace {

// The state starts from a fixed value, so the same parts and count give the same names on each
// run. `parts` must not be empty, because its size is the divisor in pick.
std::vector<std::string> make_names(const std::vector<std::string>& parts, size_t count) {
    uint64_t state = 7;
    auto pick = [&](size_t n) {
        // Unsigned wraparound makes the modulus 2^64, which leaves short cycles in the low bits;
        // the shift below drops them before the remainder is taken.
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<size_t>(state >> 33) % n;
    };
    const char* kExtensions[] = {".txt", ".JPG", ".cpp", ".PDF", ".so.6", ""};
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        std::string name = parts[pick(parts.size())];
        if (pick(2)) name += "_" + parts[pick(parts.size())];
        // Any nonzero draw passes, so about two names in three get a number.
        if (pick(3)) name += std::to_string(pick(100000));
        name += kExtensions[pick(6)];
        names.push_back(std::move(name));
    }
    return names;
}

void run(benchmark::State& state, const std::vector<std::string>& names) {
    size_t bytes = 0;
    for (const auto& n : names) bytes += n.size();
    std::string out;
    // Room is set aside before timing starts and clear() keeps it, so the loop measures folding
    // rather than the growth of the string.
    out.reserve(bytes);
    for (auto _ : state) {
        out.clear();
        for (const auto& n : names) tarn::fold_lowercase(n, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
}

void BM_FoldAsciiNames(benchmark::State& state) {
    // Static, so the names are built once even when the library calls this function repeatedly to
    // settle the iteration count.
    static const auto names = make_names(
        {"IMG", "Report", "libQt5Core", "README", "node_modules", "CMakeLists", "Makefile", "DSC",
         "index", "Screenshot 2024-01-05 at 10.31.07", "VeryLongFileNameForTesting"},
        10000);
    run(state, names);
}
BENCHMARK(BM_FoldAsciiNames);

void BM_FoldMixedNames(benchmark::State& state) {
    static const auto names =
        make_names({"Résumé", "Ärger", "Straße", "ÉCOLE", "Фотографии", "ДОКУМЕНТ", "Ελληνικά",
                    "ΑΘΗΝΑ", "日本語のファイル", "Ångström", "Łódź", "Report", "IMG"},
                   10000);
    run(state, names);
}
BENCHMARK(BM_FoldMixedNames);

}  // namespace

BENCHMARK_MAIN();
