#include "track/file_reference_replay.h"

#include <string>
#include <vector>

#include "ntfs/attribute_list.h"
#include "ntfs/file_record.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/record_attributes.h"

namespace tarn {
namespace {

// Whether a record that was read is in use and is a base record (`base` 0) or an extension
// record of record `base`.
bool usable_record(const std::optional<std::vector<uint8_t>>& r, uint64_t base) {
    if (!r || r->size() < kRecordHeaderBytes) return false;
    const uint8_t* p = r->data();
    if (load_u32(p) != kFileMagic || !(load_u16(p + kRecordFlags) & kRecordInUse)) return false;
    const uint64_t owner = load_u64(p + kRecordBaseReference);
    return base == 0 ? owner == 0 : reference_record(owner) == base;
}

// What the record says now; no names when it is gone.
struct RecordFacts {
    bool present = false;
    bool folder = false;
    uint64_t size = 0;
    int64_t date = 0;
    std::vector<RecordName> names;
};

RecordFacts read_record_facts(VolumeState& volume, uint64_t reference) {
    RecordFacts facts;
    const uint64_t record = reference_record(reference);
    auto bytes = read_file_record(*volume.volume, record, volume.bytes_per_record);
    if (!usable_record(bytes, 0)) return facts;
    RecordSummary summary;
    read_record_names(*bytes, summary, facts.names);
    if (summary.attribute_list) {
        const auto [start, end] = *summary.attribute_list;
        // A list that cannot be read (or claims more than NTFS allows) counts as empty.
        auto list = attribute_list_bytes(*volume.volume, Bytes(*bytes).subspan(start, end - start),
                                         volume.bytes_per_cluster);
        if (list) {
            for (uint64_t ext : list_attribute_list_records(*list, record, std::nullopt)) {
                auto ext_bytes = read_file_record(*volume.volume, ext, volume.bytes_per_record);
                if (usable_record(ext_bytes, record)) {
                    read_record_names(*ext_bytes, summary, facts.names);
                }
            }
        }
    }
    const uint16_t flags = load_u16(bytes->data() + kRecordFlags);
    const bool directory = flags & kRecordDirectory;
    facts.folder = directory && !(summary.reparse_tag & kReparseNameSurrogate);
    facts.size = directory ? 0 : summary.size.value_or(0);
    facts.date = summary.date;
    // The record number was given to another file since the journal named it.
    if (reference_sequence(reference) != load_u16(bytes->data() + kRecordSequence)) {
        facts.names.clear();
        return facts;
    }
    facts.present = true;
    std::erase_if(facts.names, [](const RecordName& n) {
        const uint64_t parent = reference_record(n.first);
        return parent != kRootRecord && parent < kFirstUserRecord;
    });
    return facts;
}

bool is_live_folder(const Table& t, uint32_t e) {
    return (t.flags[e] & (kFolder | kDead)) == kFolder;
}

// Whether `entry` is `ancestor` or lies below it.
bool lies_within(const Table& t, uint32_t entry, uint32_t ancestor) {
    for (uint32_t e = entry; e != kNoEntry; e = t.parents[e]) {
        if (e == ancestor) return true;
    }
    return false;
}

// The entry of the folder with reference `parent`, made from its own record when it has none.
// Only called below the depth limit.
std::optional<uint32_t> parent_entry(VolumeState& volume, Table& table, uint64_t parent,
                                     uint32_t depth) {
    const uint32_t root = volume.root_entry(table);
    if (table.refs[root] == parent) return root;
    for (uint32_t e : volume.entries_of_ref(table, parent)) {
        if (table.is_folder(e)) return e;
    }
    return refresh_file_reference(volume, table, parent, depth + 1);
}

// Copies the live subtree of `old` below `copy`. Entries added by the copy are never copied
// again, so a copy that lands inside its own source cannot run on for ever.
void copy_live_subtree(VolumeState& volume, Table& t, uint32_t old, uint32_t copy) {
    const uint32_t first_copy = copy;
    std::vector<std::pair<uint32_t, uint32_t>> stack{{old, copy}};
    while (!stack.empty()) {
        const auto [source, target] = stack.back();
        stack.pop_back();
        auto it = t.children->find(source);
        if (it == t.children->end()) continue;
        const std::vector<uint32_t> kids = it->second;
        for (uint32_t c : kids) {
            if (t.is_dead(c) || c >= first_copy) continue;
            const std::string name(t.name(c));
            const uint32_t c2 = add_entry_with_ref(t, volume, target, name, t.flags[c], t.sizes[c],
                                                   t.dates[c], t.refs[c]);
            if (t.is_folder(c)) stack.emplace_back(c, c2);
        }
    }
}

}  // namespace

std::optional<uint32_t> refresh_file_reference(VolumeState& volume, Table& table,
                                               uint64_t reference, uint32_t depth) {
    const uint32_t root = volume.root_entry(table);
    if (table.refs[root] == reference) return root;
    if (reference_record(reference) < kFirstUserRecord) return std::nullopt;

    RecordFacts facts = read_record_facts(volume, reference);
    std::vector<RecordName>& names = facts.names;

    // Existing entries that still match a name keep their place.
    std::vector<uint32_t> kept, leftover;
    for (uint32_t e : volume.entries_of_ref(table, reference)) {
        const uint32_t parent = table.parents[e];
        const uint64_t parent_ref = parent == kNoEntry ? ~uint64_t{0} : table.refs[parent];
        auto match = std::find_if(names.begin(), names.end(), [&](const RecordName& n) {
            return n.first == parent_ref && n.second == table.name(e);
        });
        if (match == names.end()) {
            leftover.push_back(e);
            continue;
        }
        *match = std::move(names.back());
        names.pop_back();
        table.sizes[e] = facts.size;
        table.dates[e] = facts.date;
        kept.push_back(e);
    }

    // At the depth limit no name gets an entry: a circle of parents ends here.
    for (const auto& [parent_ref, name] : names) {
        if (depth >= kMaxReplayDepth) break;
        std::optional<uint32_t> parent = parent_entry(volume, table, parent_ref, depth);
        if (!parent || !is_live_folder(table, *parent)) continue;
        if (facts.folder && !leftover.empty() && table.is_folder(leftover.back())) {
            const uint32_t old = leftover.back();
            if (lies_within(table, *parent, old)) {
                // Moved below one of its own former sub-folders: that folder has moved too,
                // out of the way; replay it first.
                if (parent_ref != reference) {
                    refresh_file_reference(volume, table, parent_ref, depth + 1);
                }
                parent = parent_entry(volume, table, parent_ref, depth);
                if (table.is_dead(old)) continue;
                if (!parent || !is_live_folder(table, *parent) ||
                    lies_within(table, *parent, old)) {
                    // Still below itself: keep it where it was and read the drive again.
                    volume.reread_needed = true;
                    leftover.pop_back();
                    kept.push_back(old);
                    continue;
                }
            }
            leftover.pop_back();
            const uint32_t moved =
                add_entry_with_ref(table, volume, *parent, name, table.flags[old], table.sizes[old],
                                   facts.date, reference);
            copy_live_subtree(volume, table, old, moved);
            table.remove_entry(old);
            kept.push_back(moved);
            continue;
        }
        kept.push_back(add_entry_with_ref(table, volume, *parent, name, facts.folder ? kFolder : 0,
                                          facts.size, facts.date, reference));
    }

    for (uint32_t e : leftover) {
        if (!table.is_dead(e)) table.remove_entry(e);
    }
    if (!facts.present || !facts.folder) return std::nullopt;
    for (uint32_t e : kept) {
        if (!table.is_dead(e)) return e;
    }
    return std::nullopt;
}

}  // namespace tarn
