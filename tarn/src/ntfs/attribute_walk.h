// Stepping through the attributes of a FILE record without ever reading past the record's
// bytes in use.
#pragma once

#include <algorithm>
#include <cstdint>

#include "ntfs/little_endian.h"
#include "ntfs/ntfs_layout.h"

namespace tarn {

// Calls f(type, attribute bytes, position in the record) for every attribute until the end
// marker, a length below 16, or an attribute that runs past the bytes in use.
template <class F>
void for_each_attribute(Bytes record, F&& f) {
    const uint64_t length = record.size();
    if (length < 28) return;
    const uint8_t* r = record.data();
    const uint64_t limit = std::min<uint64_t>(load_u32(r + kRecordBytesInUse), length);
    uint64_t a = load_u16(r + kRecordFirstAttribute);
    if (a + 16 > limit) return;
    for (;;) {
        if (length - a < 8) return;
        const uint32_t type = load_u32(r + a);
        if (type == kAttrEnd) return;
        const uint64_t attr_length = load_u32(r + a + kAttrLength);
        if (attr_length < 16 || a + attr_length > limit) return;
        f(type, record.subspan(a, attr_length), static_cast<uint32_t>(a));
        a += attr_length;
        if (a + 16 > limit) return;
    }
}

inline bool attribute_is_resident(Bytes attribute) {
    return attribute[kAttrNonResident] == 0;
}
inline bool attribute_is_unnamed(Bytes attribute) {
    return attribute[kAttrNameLength] == 0;
}
inline uint64_t attribute_lowest_vcn(Bytes attribute) {
    return attribute.size() >= 24 ? load_u64(attribute.data() + kAttrLowestVcn) : 0;
}

}  // namespace tarn
