// The parallel search: every live entry of a table that matches a compiled query, in ascending
// entry order, the table cut into chunks scanned side by side on the search pool.
#pragma once

#include <tbb/parallel_for.h>

#include <cstdint>
#include <vector>

#include "search/query.h"
#include "table/table_view.h"
#include "table/uninitialized_allocator.h"

namespace tarn {

// The unit of parallel work.
inline constexpr uint32_t kChunkEntries = 65536;

// The number of chunks of a table of `entries` entries.
inline uint32_t chunk_count(uint64_t entries) {
    return static_cast<uint32_t>((entries + kChunkEntries - 1) / kChunkEntries);
}

// Runs fn(c) for every chunk c of `chunks`, in parallel in the current task arena; a single chunk
// runs on the calling thread, which starts no pool threads at all.
template <class F>
void for_each_chunk(uint32_t chunks, const F& fn) {
    if (chunks <= 1) {
        if (chunks == 1) fn(uint32_t{0});
        return;
    }
    tbb::parallel_for(uint32_t{0}, chunks, fn, tbb::simple_partitioner());
}

// Entry numbers, strictly ascending.
using HitList = std::vector<uint32_t, UninitializedAllocator<uint32_t>>;

// Must run inside the search pool (run_in_search_pool), or inside another task arena whose
// threads it then uses; the table must not change meanwhile.
HitList run_search(const TableView& table, const Query& query);

// The number of hits run_search would give, without the list: what `-c` prints.
uint64_t count_search(const TableView& table, const Query& query);

}  // namespace tarn
