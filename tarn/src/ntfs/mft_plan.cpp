#include "ntfs/mft_plan.h"

#include <algorithm>

#include "ntfs/mft_layout.h"

namespace tarn {

std::vector<MftPieceRange> plan_mft_pieces(const MftLayout& layout, uint64_t bytes_per_record) {
    const uint64_t n = layout.record_count;
    const uint64_t gap = (uint64_t{1} << 20) / bytes_per_record;
    const uint64_t piece = (uint64_t{1} << 24) / bytes_per_record;
    const bool has_bitmap = layout.bitmap.has_value();
    std::vector<MftPieceRange> plan;
    uint64_t i = 0;
    while (i < n) {
        if (has_bitmap && !layout.in_use(i)) {
            // Whole free bytes of the bitmap are passed over at once.
            if (i % 8 == 0 && i / 8 < layout.bitmap->size() && (*layout.bitmap)[i / 8] == 0) {
                i = std::min(i + 8, n);
            } else {
                ++i;
            }
            continue;
        }
        uint64_t last_used = n - 1;
        uint64_t scan = n;
        if (has_bitmap) {
            last_used = i;
            scan = i;
            for (;;) {
                ++scan;
                // A gap of `gap` free records or more ends the stretch at the last one in use.
                if (scan >= n || scan - last_used > gap) break;
                if (layout.in_use(scan)) last_used = scan;
            }
        }
        for (uint64_t first = i; first <= last_used;) {
            const uint64_t end = std::min(first + piece, last_used + 1);
            plan.push_back(MftPieceRange{first, end});
            first = end;
        }
        i = scan;
    }
    return plan;
}

}  // namespace tarn
