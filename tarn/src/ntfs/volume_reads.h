// Reading byte ranges of a raw volume and of non-resident attributes through their runs, into
// buffers aligned to 4,096 bytes as raw volume reads want them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "ntfs/data_runs.h"
#include "ntfs/little_endian.h"
#include "os/error.h"

namespace tarn {

class Volume;

inline constexpr uint64_t kVolumeBlock = 4096;

// A buffer whose bytes start on a 4,096-byte boundary; its content is not initialised.
class AlignedBuffer {
  public:
    AlignedBuffer() = default;
    explicit AlignedBuffer(size_t size);
    uint8_t* data() { return data_.get(); }
    size_t size() const { return size_; }
    MutableBytes bytes() { return {data_.get(), size_}; }

  private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> data_;
    size_t size_ = 0;
};

// Exactly `length` bytes of the raw volume from `offset`, read as whole 4,096-byte blocks (the
// last one clamped at the volume's end). A range that runs past the end fails with the
// unexpected-end-of-file error.
os::Result<std::vector<uint8_t>> read_volume_range(Volume& volume, uint64_t offset,
                                                   uint64_t length);

// The first `length` bytes of a non-resident attribute's data (sparse runs read as zeros);
// nothing when a read fails or the runs, taken in order, do not cover them. Callers cap
// `length`.
std::optional<std::vector<uint8_t>> read_nonresident_prefix(Volume& volume,
                                                            const std::vector<DataRun>& runs,
                                                            uint64_t bytes_per_cluster,
                                                            uint64_t length);

// How read_through_runs treats what is not plainly on disk, and how it reads.
struct RunReadRules {
    bool sparse_fails = false;  // a sparse run fails the read instead of giving zeros
    bool direct = false;        // positioned reads straight into `out` (sector-aligned ranges)
};

// Fills `out` with the attribute's data from byte `offset` through the runs in list order;
// bytes that no run covers, and sparse bytes, are left as they are. False when a read fails,
// a position overflows or a run lies outside the volume.
bool read_through_runs(Volume& volume, const std::vector<DataRun>& runs, uint64_t bytes_per_cluster,
                       uint64_t offset, MutableBytes out, RunReadRules rules);

}  // namespace tarn
