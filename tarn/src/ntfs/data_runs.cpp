/*
 * Decodes run lists into absolute cluster positions and puts runs in order. Each entry stores its
 * start relative to the previous located run, so the list can only be decoded from its beginning.
 */
#include "ntfs/data_runs.h"

#include <algorithm>

#include "ntfs/ntfs_layout.h"

namespace tarn {

std::vector<DataRun> decode_data_runs(Bytes attribute) {
    std::vector<DataRun> runs;
    const uint64_t length = attribute.size();
    const uint8_t* a = attribute.data();
    // Guarantees that the two header fields loaded below lie within the attribute.
    if (length < 34) return runs;
    uint64_t vcn = length >= 24 ? load_u64(a + kAttrLowestVcn) : 0;
    uint64_t p = load_u16(a + kAttrRunListOffset);
    uint64_t lcn = 0;
    while (p < length) {
        const uint8_t header = a[p];
        const unsigned n = header & 0x0F;
        const unsigned m = header >> 4;
        if (header == 0 || header > 0x8F || n == 0 || n > 8) break;
        if (p + 1 + n + m > length) break;
        uint64_t clusters = 0;
        for (unsigned i = 0; i < n; ++i) clusters |= uint64_t{a[p + 1 + i]} << (8 * i);
        // An entry without offset bytes stays sparse and leaves lcn alone, so the next offset
        // still counts from the last located run.
        DataRun run{vcn, kSparseLcn, clusters};
        if (m != 0) {
            uint64_t delta = 0;
            for (unsigned i = 0; i < m; ++i) delta |= uint64_t{a[p + 1 + n + i]} << (8 * i);
            // Offsets are signed: after a run at 100, the single byte 0xF0 extends to -16 and
            // gives 84. Eight bytes need no extension, and shifting by 64 would be undefined.
            if (m < 8 && (delta >> (8 * m - 1)) & 1) delta |= ~uint64_t{0} << (8 * m);
            lcn += delta;  // wrapping, as the list encodes it
            run.lcn = static_cast<int64_t>(lcn);
        }
        runs.push_back(run);
        vcn += clusters;
        p += 1 + n + m;
    }
    return runs;
}

void sort_runs_by_vcn(std::vector<DataRun>& runs) {
    auto by_vcn = [](const DataRun& a, const DataRun& b) { return a.vcn < b.vcn; };
    if (runs.size() > 20) {
        std::stable_sort(runs.begin(), runs.end(), by_vcn);
        return;
    }
    for (size_t i = 1; i < runs.size(); ++i) {
        DataRun run = runs[i];
        size_t j = i;
        // The strict comparison stops at an equal vcn, which keeps the sort stable.
        while (j > 0 && by_vcn(run, runs[j - 1])) {
            runs[j] = runs[j - 1];
            --j;
        }
        runs[j] = run;
    }
}

}  // namespace tarn
