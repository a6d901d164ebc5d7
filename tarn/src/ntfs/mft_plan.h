// The plan of an $MFT read: the stretches of records in use, cut into pieces of at most
// 16 MiB; free gaps shorter than 1 MiB are read along rather than splitting a stretch.
#pragma once

#include <cstdint>
#include <vector>

namespace tarn {

struct MftLayout;

// Records [first, end) of the $MFT.
struct MftPieceRange {
    uint64_t first = 0;
    uint64_t end = 0;

    bool operator==(const MftPieceRange&) const = default;
};

std::vector<MftPieceRange> plan_mft_pieces(const MftLayout& layout, uint64_t bytes_per_record);

}  // namespace tarn
