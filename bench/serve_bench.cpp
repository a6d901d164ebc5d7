// The service's work measured inside the process, for bench/serve.sh to set beside what wrk
// measures over HTTP:
//
//   serve_bench search INDEX      p50/p99 of search_to_json per query class, and the top 200 by
//                                 name found with a heap beside the selection
//   serve_bench writer INDEX      runs the service on INDEX until POST /quit, then prints the
//                                 longest wait of the index's writer for its lock
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/settings.h"
#include "os/clock.h"
#include "os/console_ctrl.h"
#include "os/process.h"
#include "os/shared_mutex.h"
#include "search/query.h"
#include "search/run_search.h"
#include "search/search_pool.h"
#include "serve/result_order.h"
#include "serve/search_answer.h"
#include "serve/serve_command.h"
#include "serve/sort_methods.h"
#include "table/index_file.h"

namespace {

using Ms = std::chrono::duration<double, std::milli>;

// One row of the search table: the label is printed as the row's name, and the request is passed
// unchanged to search_to_json on every run.
struct Case {
    const char* label;
    tarn::SearchRequest request;
};

// Takes the samples by value, so sorting leaves the caller's vector as it was. The index is p
// times the count, rounded down and held to the last element: 40 samples give index 20 for 0.5 and
// 39 for 0.99, so p99 is the slowest run here. The vector must hold at least one sample.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

int search_mode(const std::string& index) {
    auto table = tarn::load_index(index);
    if (!table) {
        std::fprintf(stderr, "cannot load %s\n", index.c_str());
        return 2;
    }
    tarn::init_search_pool();
    {
        // What the first request sorted by path after a change of the index pays: the order
        // of every entry, made from the folder tree.
        std::vector<double> ms;
        for (int i = 0; i < 3; ++i) {
            const os::Instant start = os::now();
            const tarn::EntryOrder order = tarn::path_order(*table);
            ms.push_back(Ms(os::now() - start).count());
        }
        std::printf("path order of all %u entries made in p50 %.2f ms\n", table->size(),
                    percentile(ms, 0.5));
    }
    // The searches as the service makes them: over a shared index, whose path order the
    // requests sorted by path share (made in the first warm-up run).
    const tarn::SharedIndex shared = tarn::make_shared_index(std::move(*table));
    const tarn::Table* const live = &shared->table;
    const std::vector<Case> cases = {
        {"rare literal", {"quokka", "", 200, 0, false, false}},
        {"common literal", {"e", "", 200, 0, false, false}},
        {"sort=name", {"e", "name", 200, 0, false, false}},
        {"sort=path", {"e", "path", 200, 0, false, false}},
        {"sort=size", {"e", "size", 200, 0, false, false}},
        {"sort=date", {"e", "date", 200, 0, true, false}},
        {"offset=100000", {"e", "name", 200, 100000, false, false}},
    };
    std::printf("in-process search_to_json, %u entries\n", live->size());
    for (const Case& c : cases) {
        const int runs = 40;
        std::vector<double> ms;
        uint64_t total = 0;
        for (int i = 0; i < runs + 2; ++i) {
            const os::Instant start = os::now();
            nlohmann::json answer = tarn::search_to_json(*shared, c.request);
            const double took = Ms(os::now() - start).count();
            if (i >= 2) ms.push_back(took);  // two warm-up runs
            total = answer["total"].get<uint64_t>();
        }
        std::printf("  %-16s hits %9llu  p50 %8.2f ms  p99 %8.2f ms\n", c.label,
                    static_cast<unsigned long long>(total), percentile(ms, 0.5),
                    percentile(ms, 0.99));
    }
    // The top 200 by name over every hit of "e", the search left out: the partitioning
    // selection alone, the service's ordering (a bounded heap first), and std::partial_sort.
    auto query = tarn::Query::parse("e", false);
    tarn::HitList hits;
    tarn::run_in_search_pool([&] { hits = tarn::run_search(*live, *query); });
    auto before = [&](uint32_t x, uint32_t y) {
        auto c = tarn::order_by_name(*live, x, y);
        return c != 0 ? c < 0 : x < y;
    };
    std::vector<double> selection, service, heap;
    for (int i = 0; i < 12; ++i) {
        std::vector<uint32_t> a(hits.begin(), hits.end()), b = a, c = a;
        const os::Instant t0 = os::now();
        tarn::sort_methods::select(a.begin(), a.end(), a.begin() + 199, before);
        tarn::sort_methods::sort(a.begin(), a.begin() + 200, before);
        const os::Instant t1 = os::now();
        tarn::order_hits(*live, b, tarn::HitOrder{tarn::SortKey::name, false}, 0, 200);
        const os::Instant t2 = os::now();
        std::partial_sort(c.begin(), c.begin() + 200, c.end(), before);
        const os::Instant t3 = os::now();
        if (!std::equal(a.begin(), a.begin() + 200, b.begin()) ||
            !std::equal(a.begin(), a.begin() + 200, c.begin())) {
            std::printf("  MISMATCH\n");
        }
        if (i >= 2) {
            selection.push_back(Ms(t1 - t0).count());
            service.push_back(Ms(t2 - t1).count());
            heap.push_back(Ms(t3 - t2).count());
        }
    }
    std::printf(
        "  top 200 by name of %zu hits: selection p50 %.2f ms, the service's bounded heap p50 "
        "%.2f ms, std::partial_sort p50 %.2f ms\n",
        hits.size(), percentile(selection, 0.5), percentile(service, 0.5), percentile(heap, 0.5));
    return 0;
}

int writer_mode(const std::string& index) {
    tarn::Settings settings;
    settings.index_path = index;
    // Returns when the service has ended. The lock figures are static members of os::SharedMutex
    // in this process, so they are read only afterwards, and the service's own exit code is passed
    // on.
    const int code = tarn::serve_command({"-p", "0"}, false, settings);
    std::fprintf(stderr, "longest wait for the write lock: %.2f ms over %llu write locks\n",
                 Ms(os::SharedMutex::longest_writer_wait()).count(),
                 static_cast<unsigned long long>(os::SharedMutex::writer_locks()));
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    os::process_start();
    if (argc == 3 && std::string(argv[1]) == "search") return search_mode(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "writer") return writer_mode(argv[2]);
    // Reached for an unknown mode or any count of arguments other than two. The exit code 2 is
    // also what search_mode gives for an index it cannot load.
    std::fprintf(stderr, "usage: serve_bench search|writer INDEX\n");
    return 2;
}
