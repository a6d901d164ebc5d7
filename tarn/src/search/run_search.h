// The parallel search: every live entry of a table that matches a compiled query, in ascending
// entry order, the table cut into chunks scanned side by side on the search pool.
#pragma once

#include <cstdint>
#include <vector>

#include "search/query.h"
#include "table/table.h"
#include "table/uninitialized_allocator.h"

namespace tarn {

// The unit of parallel work.
inline constexpr uint32_t kChunkEntries = 65536;

// Entry numbers, strictly ascending.
using HitList = std::vector<uint32_t, UninitializedAllocator<uint32_t>>;

// Must run inside the search pool (run_in_search_pool), or inside another task arena whose
// threads it then uses; the table must not change meanwhile.
HitList run_search(const Table& table, const Query& query);

}  // namespace tarn
