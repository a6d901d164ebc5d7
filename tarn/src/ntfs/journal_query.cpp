/*
 * Finds the root's record, passes over roots that are not NTFS or have a parent entry, then asks
 * the opened volume for its journal and copies the answer into the record.
 */
#include "ntfs/journal_query.h"

#include "os/process.h"
#include "table/table.h"

namespace tarn {
namespace {

// Folds only ASCII letters, so "NTFS" and "ntfs" both match whatever the locale.
bool is_ntfs_name(const std::string& name) {
    if (name.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "ntfs"[i]) return false;
    }
    return true;
}

}  // namespace

std::string journal_id_text(uint64_t journal_id) {
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    // Fills from the last digit backwards, four bits a step: 0x1a puts 'a' at 15 and '1' at 14.
    for (int i = 15; i >= 0; --i, journal_id >>= 4) text[i] = digits[journal_id & 0xF];
    return text;
}

void record_journal_position_with(Table& table, uint32_t root_entry, const VolumeOpener& opener) {
    table.check_entry(root_entry);
    RootRecord* record = nullptr;
    for (RootRecord& r : table.root_records) {
        if (r.root_entry == root_entry) {
            record = &r;
            break;
        }
    }
    if (record == nullptr) os::fail_invariant("root entry without a root record");
    if (!is_ntfs_name(record->file_system) || table.parents[root_entry] != kNoEntry) return;
    VolumeHandle volume = opener(table.name(root_entry));
    if (!volume) return;
    auto journal = volume->query_journal();
    if (!journal) return;
    // Written only after the query succeeded, so a failure never leaves a new position beside an
    // old id.
    record->next_usn = static_cast<uint64_t>(journal->next_usn);
    record->journal_id = journal_id_text(journal->journal_id);
}

}  // namespace tarn
