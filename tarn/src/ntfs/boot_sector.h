// The NTFS boot sector: the volume's geometry (sector, cluster and FILE record sizes, where the
// $MFT starts) as the first sector of the volume states it.
#pragma once

#include <optional>

#include "ntfs/little_endian.h"
#include "ntfs/volume.h"

namespace tarn {

inline constexpr size_t kBootSectorBytes = 512;

// The geometry of a valid NTFS boot sector, mft_valid_data_length left 0; nothing when the
// sector is not NTFS or states sizes outside what NTFS allows.
std::optional<VolumeData> parse_boot_sector(Bytes sector);

}  // namespace tarn
