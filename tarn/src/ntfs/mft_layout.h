// Where the $MFT's records lie on a volume and which of them are in use, found from record 0,
// the extension records its attribute list names, and the $MFT's bitmap.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ntfs/data_runs.h"

namespace tarn {

class Volume;
struct VolumeData;

struct MftLayout {
    std::vector<DataRun> runs;                   // of the $MFT's data, sorted by vcn
    std::optional<std::vector<uint8_t>> bitmap;  // records in use; none: all count as in use
    uint64_t record_count = 0;

    // Records beyond the end of the bitmap count as in use.
    bool in_use(uint64_t record) const {
        if (!bitmap || record / 8 >= bitmap->size()) return true;
        return ((*bitmap)[record / 8] >> (record % 8)) & 1;
    }
};

// The layout, or nothing when the $MFT cannot be found or read: record 0 unreadable or torn,
// an unreadable or oversized attribute list, no data runs, or a record count above what the
// volume (the smaller of its device and what its boot sector claims) can hold or 2^32. A bitmap
// that cannot be read leaves every record in use; it is read for every record of the $MFT's
// valid length, so it reaches beyond the record count when the runs are damaged.
std::optional<MftLayout> read_mft_layout(Volume& volume, const VolumeData& data);

}  // namespace tarn
