// The replay of one file reference named by the change journal: the entries that carry it are
// brought in line with its FILE record as it is now (names and parent folders, size, date),
// adding, moving, copying or removing entries. Nothing is listed or walked.
#pragma once

#include <cstdint>
#include <optional>

#include "table/table.h"
#include "track/volume_state.h"

namespace tarn {

// Deepest recursion for parent folders that have no entry yet.
inline constexpr uint32_t kMaxReplayDepth = 64;

// The caller holds `table` exclusively and it has a children map. The result is an entry only
// for the volume root's own reference, or for a folder with a live entry afterwards (the first
// of them); the recursion for missing parents uses it.
std::optional<uint32_t> refresh_file_reference(VolumeState& volume, Table& table,
                                               uint64_t reference, uint32_t depth);

}  // namespace tarn
