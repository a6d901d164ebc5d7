/*
 * Checks and decodes an NTFS boot sector in one pass: signature, sector size, cluster size, record
 * size, then the position of the $MFT. Each size is needed for a later step, and a value out of
 * range yields nothing rather than half a geometry.
 */
#include "ntfs/boot_sector.h"

#include <bit>
#include <cstring>

namespace tarn {

std::optional<VolumeData> parse_boot_sector(Bytes sector) {
    if (sector.size() < kBootSectorBytes) return std::nullopt;
    const uint8_t* s = sector.data();
    if (std::memcmp(s + 3, "NTFS    ", 8) != 0 || s[510] != 0x55 || s[511] != 0xAA) {
        return std::nullopt;
    }
    VolumeData data;
    const uint32_t sector_bytes = load_u16(s + 0x0B);
    if (sector_bytes < 256 || sector_bytes > 4096 || !std::has_single_bit(sector_bytes)) {
        return std::nullopt;
    }
    // Sectors per cluster: a count up to 128, or above that 2 to the power of its negation.
    const uint8_t per_cluster = s[0x0D];
    uint64_t cluster_bytes;
    if (per_cluster == 0) return std::nullopt;
    if (per_cluster <= 0x80) {
        if (!std::has_single_bit(per_cluster)) return std::nullopt;
        cluster_bytes = uint64_t{sector_bytes} * per_cluster;
    } else {
        // For example 0xF4 is 244, so the shift is 12 and 512-byte sectors give clusters of 2 MiB,
        // the largest size accepted below.
        const unsigned shift = 256u - per_cluster;
        if (shift > 12) return std::nullopt;
        cluster_bytes = uint64_t{sector_bytes} << shift;
    }
    if (cluster_bytes > (uint64_t{2} << 20)) return std::nullopt;
    // Clusters per FILE record: a count when positive, else 2 to the power of its negation bytes.
    const auto per_record = static_cast<int8_t>(s[0x40]);
    uint64_t record_bytes;
    if (per_record > 0) {
        record_bytes = cluster_bytes * static_cast<uint64_t>(per_record);
    } else {
        // The byte 0xF6 reads as -10, giving records of 1024 bytes. Zero also lands here and is
        // refused, as its shift is below 8.
        const int shift = -per_record;
        if (shift < 8 || shift > 20) return std::nullopt;
        record_bytes = uint64_t{1} << shift;
    }
    if (record_bytes > (uint64_t{1} << 20)) return std::nullopt;
    data.bytes_per_sector = sector_bytes;
    data.bytes_per_cluster = static_cast<uint32_t>(cluster_bytes);
    data.bytes_per_record = static_cast<uint32_t>(record_bytes);
    data.total_sectors = load_u64(s + 0x28);
    const uint64_t mft_lcn = load_u64(s + 0x30);
    // The $MFT has to start inside the volume. A cluster is at least 256 bytes here, so a number
    // that passes also fits the signed field below.
    if (data.total_sectors == 0 || mft_lcn >= data.volume_bytes() / cluster_bytes) {
        return std::nullopt;
    }
    data.mft_start_lcn = static_cast<int64_t>(mft_lcn);
    return data;
}

}  // namespace tarn
