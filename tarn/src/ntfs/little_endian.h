// Little-endian numbers at byte offsets of on-disk NTFS structures. The callers check the
// bounds; these only load and store.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace tarn {

static_assert(std::endian::native == std::endian::little, "NTFS structures are read in place");

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

inline uint16_t load_u16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint32_t load_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint64_t load_u64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store_u16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, sizeof v);
}
inline void store_u32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, sizeof v);
}
inline void store_u64(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace tarn
