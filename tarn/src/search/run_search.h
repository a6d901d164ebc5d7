// The parallel search: every live entry of a table that matches a compiled query, in ascending
// entry order, the table cut into chunks scanned side by side on the search pool.
#pragma once

#include <tbb/parallel_for.h>

#include <cstdint>
#include <memory>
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

// The hits as one bit per entry (an eighth of a byte per entry however many match), for callers
// that visit them in an order of their own.
struct HitBits {
    uint32_t chunks = 0;
    std::unique_ptr<uint64_t[]> bits;  // chunk c's entries from word c * kChunkEntries / 64 on
    std::vector<size_t> counts{0};     // counts[c]: the hits before chunk c

    uint64_t count() const { return counts[chunks]; }
    bool has(uint32_t e) const { return (bits[e >> 6] >> (e & 63)) & 1; }
};

// Runs like run_search.
HitBits search_hit_bits(const TableView& table, const Query& query);

// The entry numbers of the bits, ascending; a list of a chunk's size or more is written by the
// threads of the current task arena.
HitList hit_list(const HitBits& hits);

}  // namespace tarn
