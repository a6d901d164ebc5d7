// The run lists (mapping pairs) of non-resident NTFS attributes: where on the volume each
// stretch of an attribute's data lies.
#pragma once

#include <cstdint>
#include <vector>

#include "ntfs/little_endian.h"

namespace tarn {

struct DataRun {
    uint64_t vcn = 0;       // first cluster of the run within the attribute's data
    int64_t lcn = 0;        // first cluster on the volume; -1 for a sparse run
    uint64_t clusters = 0;  // length in clusters

    bool operator==(const DataRun&) const = default;
};

inline constexpr int64_t kSparseLcn = -1;

// Decodes the run list of a non-resident attribute given as its whole bytes, header included.
// A malformed list ends with the runs decoded so far.
std::vector<DataRun> decode_data_runs(Bytes attribute);

// Sorts by vcn, stable; short lists by insertion.
void sort_runs_by_vcn(std::vector<DataRun>& runs);

}  // namespace tarn
