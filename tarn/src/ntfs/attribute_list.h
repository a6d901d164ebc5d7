// $ATTRIBUTE_LIST: which FILE records hold the attributes of a file whose attributes do not fit
// in its base record.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ntfs/little_endian.h"

namespace tarn {

class Volume;

// NTFS's own limit on the size of an attribute list; a larger one is damage.
inline constexpr uint64_t kMaxAttributeListBytes = 256 * 1024;

// The record numbers that the list names, optionally for one attribute type only, without
// `own_record`, each once, in first-seen order.
std::vector<uint64_t> list_attribute_list_records(Bytes list, uint64_t own_record,
                                                  std::optional<uint32_t> type);

// The bytes of an $ATTRIBUTE_LIST attribute given as its whole bytes: a resident list's
// content (empty when its bounds are bad), or a non-resident list read through its runs.
// Nothing when a non-resident list cannot be read or is larger than kMaxAttributeListBytes.
std::optional<std::vector<uint8_t>> attribute_list_bytes(Volume& volume, Bytes attribute,
                                                         uint64_t bytes_per_cluster);

}  // namespace tarn
