/*
 * Fetches one record through the volume, accepts it only when the answer carries the number asked
 * for, and returns a copy trimmed to the record size.
 */
#include "ntfs/file_record.h"

#include <algorithm>

#include "ntfs/fixups.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/volume.h"

namespace tarn {

std::optional<std::vector<uint8_t>> read_file_record(Volume& volume, uint64_t record,
                                                     uint64_t bytes_per_record) {
    std::optional<FileRecordAnswer> answer = volume.ntfs_file_record(record);
    if (!answer || reference_record(answer->reference) != record) return std::nullopt;
    const uint64_t length = std::min<uint64_t>(answer->record.size(), bytes_per_record);
    std::vector<uint8_t> bytes(answer->record.begin(), answer->record.begin() + length);
    // A failed check still returns the bytes, just as the volume gave them.
    apply_fixups(bytes);
    return bytes;
}

}  // namespace tarn
