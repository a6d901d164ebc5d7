/*
 * Keeps the way from a file reference to the entries that carry it. insert_ref fills two maps,
 * entries_of_ref reads them and drops what has gone stale, and rebuild_reference_maps fills them
 * anew from the table after entries were swapped or renumbered. The maps hold entry numbers, so
 * they are valid only for the numbering they were built from.
 */
#include "track/volume_state.h"

#include <algorithm>

#include "os/process.h"

namespace tarn {

// The usual single entry costs no vector. Recording 5, 9 and 9 for one reference leaves 5 in
// first_entry and a single 9 in more_entries.
void VolumeState::insert_ref(uint64_t reference, uint32_t entry) {
    auto [first, added] = first_entry.try_emplace(reference, entry);
    if (added || first->second == entry) return;
    std::vector<uint32_t>& more = more_entries[reference];
    if (std::find(more.begin(), more.end(), entry) == more.end()) more.push_back(entry);
}

std::vector<uint32_t> VolumeState::entries_of_ref(const Table& table, uint64_t reference) const {
    std::vector<uint32_t> entries;
    // The maps are not cleaned when an entry dies or gets another reference, so each hit is
    // checked against the table.
    auto keep = [&](uint32_t e) {
        table.check_entry(e);
        if (!table.is_dead(e) && table.refs[e] == reference) entries.push_back(e);
    };
    if (auto it = first_entry.find(reference); it != first_entry.end()) keep(it->second);
    if (auto it = more_entries.find(reference); it != more_entries.end()) {
        for (uint32_t e : it->second) keep(e);
    }
    return entries;
}

uint32_t VolumeState::root_entry(const Table& table) const {
    if (root_slot >= table.root_records.size()) os::fail_invariant("root slot out of range");
    const uint32_t root = table.root_records[root_slot].root_entry;
    table.check_entry(root);
    return root;
}

uint32_t add_entry_with_ref(Table& table, VolumeState& volume, uint32_t parent,
                            std::string_view name, uint8_t entry_flags, uint64_t size, int64_t date,
                            uint64_t reference) {
    if (!table.children) os::fail_invariant("add_entry_with_ref needs the children map");
    table.check_entry(parent);
    const uint32_t entry = table.push_entry(parent, name, entry_flags, size, date);
    table.refs[entry] = reference;
    (*table.children)[parent].push_back(entry);
    volume.insert_ref(reference, entry);
    return entry;
}

void rebuild_reference_maps(const Table& table, std::vector<VolumeState>& volumes) {
    const uint32_t n = table.size();
    std::unordered_map<uint32_t, size_t, os::SeededHash> volume_of_root;
    for (size_t v = 0; v < volumes.size(); ++v) {
        volumes[v].first_entry = {};
        volumes[v].more_entries = {};
        volume_of_root[volumes[v].root_entry(table)] = v;  // a later volume replaces an earlier
    }
    if (volume_of_root.empty()) return;
    std::vector<uint32_t> root_of(n, kNoEntry);
    for (uint32_t e = 0; e < n; ++e) {
        const uint32_t parent = table.parents[e];
        // Parents come before their children, so root_of[parent] is already filled in and one run
        // is enough: parents none, 0, 1 give the roots 0, 0, 0.
        if (parent != kNoEntry && parent >= e) os::fail_invariant("entry before its parent");
        root_of[e] = parent == kNoEntry ? e : root_of[parent];
        // Comes after root_of is set, so entries below a skipped one still find their root. A
        // reference of 0 stands for none.
        if (table.is_dead(e) || table.refs[e] == 0) continue;
        auto it = volume_of_root.find(root_of[e]);
        if (it != volume_of_root.end()) volumes[it->second].insert_ref(table.refs[e], e);
    }
}

}  // namespace tarn
