// The prefilter: one scan of a chunk's concatenated folded names for a literal, handing on each
// entry that holds it once, in ascending order.
#pragma once

#include <cstdint>
#include <string_view>

#include "search/substring_finder.h"
#include "table/table.h"

namespace tarn {

// The last entry in [lo, end) whose name starts at or before `pos`, given that entry lo does.
// Hits come in ascending order and are often close together, so the search gallops forward
// from the last hit before it bisects.
inline uint32_t entry_holding(const uint32_t* offsets, uint32_t lo, uint32_t end, uint64_t pos) {
    uint64_t step = 1;
    uint64_t hi = uint64_t{lo} + 1;
    while (hi < end && offsets[hi] <= pos) {
        lo = static_cast<uint32_t>(hi);
        step *= 2;
        hi = uint64_t{lo} + step;
    }
    if (hi > end) hi = end;
    while (hi - lo > 1) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (offsets[mid] <= pos) {
            lo = static_cast<uint32_t>(mid);
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Calls visit(entry) for every entry in [start, end) whose folded name holds the finder's
// needle. The needle must not hold a 0 byte: the names are scanned as one text in which a 0
// byte ends each name, and a match must not reach across two of them.
template <class Visit>
void for_each_entry_holding(const Table& table, uint32_t start, uint32_t end,
                            const SubstringFinder& finder, Visit&& visit) {
    const uint32_t* offsets = table.offsets.data();
    const uint32_t base = offsets[start];
    const std::string_view text(table.folded.data() + base, offsets[end] - base);
    const size_t length = finder.needle().size();
    size_t p = 0;
    uint32_t entry = start;
    while (text.size() - p >= length) {
        size_t hit = finder.find(text, p);
        if (hit == std::string_view::npos) break;
        entry = entry_holding(offsets, entry, end, base + hit);
        visit(entry);
        if (++entry == end) break;
        p = offsets[entry] - base;
    }
}

}  // namespace tarn
