/*
 * Finds the other FILE records that hold parts of a file. attribute_list_bytes gathers the list,
 * whether it lies in the record or out on the volume, and list_attribute_list_records steps
 * through the entries of such bytes.
 */
#include "ntfs/attribute_list.h"

#include <unordered_set>

#include "os/random.h"

#include "ntfs/data_runs.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/record_attributes.h"
#include "ntfs/volume_reads.h"

namespace tarn {

std::vector<uint64_t> list_attribute_list_records(Bytes list, uint64_t own_record,
                                                  std::optional<uint32_t> type) {
    std::vector<uint64_t> records;
    const uint64_t length = list.size();
    if (length < 26) return records;
    const uint8_t* p = list.data();
    std::unordered_set<uint64_t, os::SeededHash> seen;
    uint64_t e = 0;
    for (;;) {
        const uint64_t entry_length = load_u16(p + e + 4);
        // Shorter than an entry's fixed part means damage, and a length of zero would keep the
        // loop in place forever.
        if (entry_length < 26) break;
        const uint64_t record = reference_record(load_u64(p + e + 16));
        const bool wanted = record != own_record && (!type || load_u32(p + e) == *type);
        if (wanted && seen.insert(record).second) {
            records.push_back(record);
        }
        e += entry_length;
        // Only the next entry's fixed part must fit: with 32-byte entries in 60 bytes, the one at
        // 32 is read, since 32 + 26 is 58.
        if (e + 26 > length) break;
    }
    return records;
}

std::optional<std::vector<uint8_t>> attribute_list_bytes(Volume& volume, Bytes attribute,
                                                         uint64_t bytes_per_cluster) {
    if (attribute.size() < 16) return std::vector<uint8_t>{};
    if (attribute[kAttrNonResident] == 0) {
        Bytes content = resident_content(attribute);
        return std::vector<uint8_t>(content.begin(), content.end());
    }
    const uint64_t length = nonresident_data_size(attribute);
    // Checked before the read, because the length comes from the disk and decides how much is
    // read.
    if (length > kMaxAttributeListBytes) return std::nullopt;
    return read_nonresident_prefix(volume, decode_data_runs(attribute), bytes_per_cluster, length);
}

}  // namespace tarn
