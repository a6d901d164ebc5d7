/*
 * Guards the volume interface: raw reads reach read_raw only as whole, non-empty sector ranges,
 * and geometry is passed on only within set limits.
 */
#include "ntfs/volume.h"

#include <cerrno>

namespace tarn {

uint64_t VolumeData::volume_bytes() const {
    uint64_t bytes;
    // On overflow the length becomes the largest 64-bit value instead of wrapping to a small one.
    if (__builtin_mul_overflow(total_sectors, uint64_t{bytes_per_sector}, &bytes)) return ~0ull;
    return bytes;
}

os::Result<size_t> Volume::read_at(uint64_t offset, MutableBytes out) {
    const uint32_t sector = sector_size();
    // The zero test comes first because the remainders divide by sector.
    if (sector == 0 || offset % sector != 0 || out.size() % sector != 0) {
        return std::unexpected(os::Error::from_errno(EINVAL));
    }
    if (out.empty()) return size_t{0};
    return read_raw(offset, out);
}

os::Result<size_t> Volume::read_journal(Bytes, MutableBytes) {
    return std::unexpected(os::Error::invalid_data("the volume has no active change journal"));
}

std::optional<VolumeData> query_volume_data(Volume& volume) {
    std::optional<VolumeData> data = volume.ntfs_volume_data();
    if (!data) return std::nullopt;
    if (data->bytes_per_cluster < 512) return std::nullopt;
    if (data->bytes_per_record < 512 || data->bytes_per_record > 65536) return std::nullopt;
    return data;
}

}  // namespace tarn
