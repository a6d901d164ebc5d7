// The pass that asks the file system for the size and date of every live entry whose flags say
// they are still to fetch, in groups, so that searches go on between and during groups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/settings.h"
#include "table/table.h"

namespace tarn {

inline constexpr size_t kSizesAndDatesGroup = 20000;

struct SizeDateWork {
    uint32_t entry = 0;
    std::string path;
};

struct SizeDateResult {
    uint64_t size = 0;
    uint32_t entry = 0;
    int64_t date = 0;
};

// The next group: up to kSizesAndDatesGroup live entries still to fetch, from `from` upward,
// with their full paths.
std::vector<SizeDateWork> collect_sizes_and_dates_group(const Table& table, uint32_t from);

// The path's own metadata (a final link is not followed); size 0 and date 0 when it fails.
SizeDateResult read_sizes_and_dates_part(uint32_t entry, const std::string& path);

// Returns how many entries got their size and date; 0 at once when a stop was requested.
uint64_t fetch_sizes_and_dates(const SharedIndex& shared, const Settings& settings);

}  // namespace tarn
