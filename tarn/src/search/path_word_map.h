// Path words as one byte per entry: whether the entry passes every path word of the query,
// each word found by one scan of the names and carried down the folder tree by one forward pass.
#pragma once

#include <cstdint>
#include <vector>

#include "search/query.h"
#include "table/table.h"
#include "table/uninitialized_allocator.h"

namespace tarn {

using ByteMap = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// One byte per entry, 1 when the entry passes every path word; empty when there are none. Each
// word's marks are folded into the running map as soon as they are complete, so memory stays at
// two bytes per entry however many words there are. Runs its scans in the current task arena.
ByteMap path_word_pass_map(const Table& table, const std::vector<PathWord>& words);

}  // namespace tarn
