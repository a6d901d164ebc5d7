/*
 * Turns byte ranges into positioned volume reads, mapping attribute bytes through their data runs
 * first where there are any. Both run readers pass over the list once with a cursor that only
 * moves forward, so they need the runs in ascending vcn order. run_bytes places a run in the
 * attribute and disk_offset places it on the volume. The bytes then come through
 * read_volume_range, which reads into an aligned buffer and copies out the wanted part, or through
 * read_exactly, straight into the caller's memory.
 */
#include "ntfs/volume_reads.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ntfs/volume.h"

namespace tarn {
namespace {

bool multiply(uint64_t a, uint64_t b, uint64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}
bool add(uint64_t a, uint64_t b, uint64_t& out) {
    return !__builtin_add_overflow(a, b, &out);
}

uint64_t round_up(uint64_t value, uint64_t unit) {
    return (value + unit - 1) / unit * unit;
}

// The byte range [first, end) that a run covers in the attribute's data, saturating at the
// top: a run whose start overflows covers nothing.
bool run_bytes(const DataRun& run, uint64_t bytes_per_cluster, uint64_t& first, uint64_t& end) {
    if (!multiply(run.vcn, bytes_per_cluster, first)) return false;
    uint64_t last_cluster;
    if (!add(run.vcn, run.clusters, last_cluster) ||
        !multiply(last_cluster, bytes_per_cluster, end)) {
        end = ~0ull;
    }
    return true;
}

// The volume offset of byte `into` of a run that is stored on disk.
bool disk_offset(const DataRun& run, uint64_t bytes_per_cluster, uint64_t into, uint64_t& out) {
    if (run.lcn < 0) return false;
    uint64_t start;
    return multiply(static_cast<uint64_t>(run.lcn), bytes_per_cluster, start) &&
           add(start, into, out);
}

// Positioned reads until `out` is full; a read of 0 bytes is the end of the volume.
bool read_exactly(Volume& volume, uint64_t offset, MutableBytes out) {
    size_t done = 0;
    while (done < out.size()) {
        auto n = volume.read_at(offset + done, out.subspan(done));
        if (!n || *n == 0) return false;
        done += *n;
    }
    return true;
}

}  // namespace

AlignedBuffer::AlignedBuffer(size_t size) : size_(size) {
    // aligned_alloc wants a multiple of the alignment, and a request for 0 bytes still gets one
    // block. size_ keeps the requested size, so bytes() does not show the rounding.
    const size_t rounded = std::max<size_t>(round_up(size, kVolumeBlock), kVolumeBlock);
    data_.reset(static_cast<uint8_t*>(std::aligned_alloc(kVolumeBlock, rounded)));
    if (!data_) throw std::bad_alloc();
}

os::Result<std::vector<uint8_t>> read_volume_range(Volume& volume, uint64_t offset,
                                                   uint64_t length) {
    uint64_t wanted_end;
    // The rounding below must not wrap, so an end within one block of the top is refused along
    // with a sum that overflows.
    if (!add(offset, length, wanted_end) || wanted_end > ~0ull - kVolumeBlock) {
        return std::unexpected(os::Error::end_of_file());
    }
    const uint64_t start = offset / kVolumeBlock * kVolumeBlock;
    uint64_t end = round_up(wanted_end, kVolumeBlock);
    // The padding of the last block stops at the volume's end, so that a range in the
    // volume's last partial block reads; a range that itself runs past the end still fails.
    const uint64_t volume_end = volume.size();
    const uint64_t sector = std::max<uint32_t>(volume.sector_size(), 1);
    if (wanted_end > volume_end) return std::unexpected(os::Error::end_of_file());
    // With a volume of 10,240 bytes and 512-byte sectors, the range 8,192 to 8,292 rounds up to
    // 12,288; the larger of 8,704 and 10,240 then ends the read at 10,240.
    if (end > volume_end)
        end = std::max(round_up(wanted_end, sector), volume_end / sector * sector);
    std::vector<uint8_t> result;
    if (end == start) return result;
    AlignedBuffer buffer(end - start);
    uint64_t done = 0;
    while (done < end - start) {
        auto n = volume.read_at(start + done, buffer.bytes().subspan(done));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return std::unexpected(os::Error::end_of_file());
        done += *n;
    }
    const uint8_t* from = buffer.data() + (offset - start);
    result.assign(from, from + length);
    return result;
}

std::optional<std::vector<uint8_t>> read_nonresident_prefix(Volume& volume,
                                                            const std::vector<DataRun>& runs,
                                                            uint64_t bytes_per_cluster,
                                                            uint64_t length) {
    std::vector<uint8_t> out;
    if (length == 0) return out;
    out.resize(length);
    uint64_t covered = 0;
    for (const DataRun& run : runs) {
        uint64_t first, end;
        if (!run_bytes(run, bytes_per_cluster, first, end)) continue;
        // A run that starts past `covered` is not looked at again, so a gap that no later run
        // fills gives nullopt. With 4,096-byte clusters and a length of 10,000, a run of clusters
        // 0 and 1 gives 8,192 bytes and the run at vcn 2 the other 1,808.
        if (first > covered || end <= covered) continue;
        const uint64_t take = std::min(end - covered, length - covered);
        // resize has already zeroed `out`, so a sparse run only moves `covered` on.
        if (run.lcn != kSparseLcn) {
            uint64_t at;
            if (!disk_offset(run, bytes_per_cluster, covered - first, at)) return std::nullopt;
            auto bytes = read_volume_range(volume, at, take);
            if (!bytes) return std::nullopt;
            std::memcpy(out.data() + covered, bytes->data(), take);
        }
        covered += take;
        if (covered == length) return out;
    }
    return std::nullopt;
}

bool read_through_runs(Volume& volume, const std::vector<DataRun>& runs, uint64_t bytes_per_cluster,
                       uint64_t offset, MutableBytes out, RunReadRules rules) {
    uint64_t end;
    if (!add(offset, out.size(), end)) return false;
    uint64_t position = offset;
    auto zero = [&](uint64_t from, uint64_t to) {
        if (to > from) std::memset(out.data() + (from - offset), 0, to - from);
    };
    for (const DataRun& run : runs) {
        if (position >= end) break;
        uint64_t first, run_end;
        if (!run_bytes(run, bytes_per_cluster, first, run_end)) continue;
        if (run_end <= position || first >= end) continue;
        // For 5,000 bytes from offset 1,000, a one-cluster run at vcn 0 and lcn 10 (4,096-byte
        // clusters) gives bytes 1,000 to 4,096, read from volume offset 41,960 into the first
        // 3,096 bytes of `out`.
        const uint64_t from = std::max(first, position);
        const uint64_t to = std::min(run_end, end);
        // A gap between runs becomes zeros even under sparse_fails, which looks only at runs
        // listed as sparse.
        zero(position, from);
        if (run.lcn == kSparseLcn) {
            if (rules.sparse_fails) return false;
            zero(from, to);
        } else {
            uint64_t at;
            if (!disk_offset(run, bytes_per_cluster, from - first, at)) return false;
            MutableBytes place = out.subspan(from - offset, to - from);
            // A direct read passes the offset and length on unrounded, so their alignment is up to
            // the caller.
            if (rules.direct) {
                if (!read_exactly(volume, at, place)) return false;
            } else {
                auto bytes = read_volume_range(volume, at, to - from);
                if (!bytes) return false;
                std::memcpy(place.data(), bytes->data(), place.size());
            }
        }
        position = to;
    }
    zero(position, end);
    return true;
}

}  // namespace tarn
