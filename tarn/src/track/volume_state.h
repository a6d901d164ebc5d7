// What the change tracker keeps for one NTFS drive it follows through the change journal: the
// open volume, the journal's id, the record and cluster sizes, and two maps from a file
// reference to the entries that carry it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ntfs/volume.h"
#include "os/random.h"
#include "table/table.h"

namespace tarn {

struct VolumeState {
    // File reference -> the first entry recorded for it, and the further ones in order.
    std::unordered_map<uint64_t, uint32_t, os::SeededHash> first_entry;
    std::unordered_map<uint64_t, std::vector<uint32_t>, os::SeededHash> more_entries;
    size_t root_slot = 0;  // the root's position in the table's root records
    VolumeHandle volume;
    uint64_t usn_journal_id = 0;
    uint64_t bytes_per_record = 0;
    uint64_t bytes_per_cluster = 0;
    // Set by a replay that could not place a moved folder (it would lie below itself): the
    // drive is to be read again whole.
    bool reread_needed = false;

    // Records `entry` for `reference`, never twice.
    void insert_ref(uint64_t reference, uint32_t entry);
    // The recorded entries that are live and still carry `reference`, first entry first.
    std::vector<uint32_t> entries_of_ref(const Table& table, uint64_t reference) const;
    // The volume root's entry.
    uint32_t root_entry(const Table& table) const;
};

// Adds an entry that carries a file reference to `table`, lists it under its parent (the
// children map must be present) and records it in the volume's reference maps.
uint32_t add_entry_with_ref(Table& table, VolumeState& volume, uint32_t parent,
                            std::string_view name, uint8_t flags, uint64_t size, int64_t date,
                            uint64_t reference);

// Empties the maps of every volume and records every live entry with a file reference below
// the root of a followed volume. Only reads the table.
void rebuild_reference_maps(const Table& table, std::vector<VolumeState>& volumes);

}  // namespace tarn
