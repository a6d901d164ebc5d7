// One FILE record by number, as the change replay reads records after a journal entry.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tarn {

class Volume;

// The record's bytes (at most `bytes_per_record`), fix-ups removed where they check out; nothing
// when the volume fails or answers with another record (the one asked is not in use). The
// caller judges the record by its magic, length and flags.
std::optional<std::vector<uint8_t>> read_file_record(Volume& volume, uint64_t record,
                                                     uint64_t bytes_per_record);

}  // namespace tarn
