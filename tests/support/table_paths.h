// Finding a table's live entries by their full paths, as tests look at what an index holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "table/table.h"

namespace testing_support {

// The live entries whose full path is `path`, in entry order.
inline std::vector<uint32_t> live_entries_at(const tarn::Table& t, const std::string& path) {
    std::vector<uint32_t> found;
    std::string p;
    std::vector<uint32_t> scratch;
    for (uint32_t e = 0; e < t.size(); ++e) {
        if (t.is_dead(e)) continue;
        t.entry_path(e, /*folded=*/false, p, scratch);
        if (p == path) found.push_back(e);
    }
    return found;
}

// The first of them, or kNoEntry.
inline uint32_t live_entry_at(const tarn::Table& t, const std::string& path) {
    std::vector<uint32_t> found = live_entries_at(t, path);
    return found.empty() ? tarn::kNoEntry : found.front();
}

}  // namespace testing_support
