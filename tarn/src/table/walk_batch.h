// What a folder walk hands to the table: one batch per listed folder, entries identified by walk
// ids (1 upward; 0 is the folder the walk started on).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarn {

struct WalkBatch {
    std::string names;           // each name followed by a 0 byte
    std::vector<uint8_t> flags;  // 1: a folder the walk descends into
    std::vector<uint64_t> sizes;
    std::vector<int64_t> dates;  // nanoseconds since 1970-01-01 UTC
    uint32_t parent_id = 0;
    uint32_t first_id = 0;

    size_t size() const { return flags.size(); }
};

struct WalkResult {
    std::vector<WalkBatch> batches;
    uint64_t unreadable = 0;
    uint32_t next_id = 1;  // one more than the number of entries found
};

}  // namespace tarn
