/*
 * Checks the header and the array's bounds, compares the tail of every stride with the sequence
 * value, and only then copies the saved bytes back.
 */
#include "ntfs/fixups.h"

#include "ntfs/ntfs_layout.h"

namespace tarn {

bool apply_fixups(MutableBytes record) {
    const uint64_t length = record.size();
    if (length < kRecordHeaderBytes) return false;
    uint8_t* p = record.data();
    if (load_u32(p) != kFileMagic) return false;
    const uint64_t array_offset = load_u16(p + kRecordUsaOffset);
    const uint64_t count = load_u16(p + kRecordUsaCount);
    // The array holds the sequence value and then one saved pair per stride, so a count of 3
    // splits 1024 bytes into two strides of 512, with tails at 510 and 1022.
    if (count < 2 || array_offset + 2 * count > length || length % (count - 1) != 0) return false;
    // The record length decides the stride, not the volume's sector size.
    const uint64_t stride = length / (count - 1);
    if (stride < 2) return false;
    const uint16_t value = load_u16(p + array_offset);
    for (uint64_t i = 1; i < count; ++i) {
        if (load_u16(p + i * stride - 2) != value) return false;
    }
    for (uint64_t i = 1; i < count; ++i) {
        p[i * stride - 2] = p[array_offset + 2 * i];
        p[i * stride - 1] = p[array_offset + 2 * i + 1];
    }
    return true;
}

}  // namespace tarn
