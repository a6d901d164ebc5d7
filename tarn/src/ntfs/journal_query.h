// The change journal as a root's record keeps it: the journal's id as text and its next
// position, asked of the root's volume before the root is read.
#pragma once

#include <cstdint>
#include <string>

#include "ntfs/volume.h"

namespace tarn {

struct Table;

// A journal id as 16 lower-case hexadecimal digits with leading zeros.
std::string journal_id_text(uint64_t journal_id);

// Stores the journal id and next position of the root entry's volume in its root record,
// for an NTFS root whose volume opens and keeps an active journal; otherwise the record stays
// as it was. A root entry without a record is a broken invariant.
void record_journal_position_with(Table& table, uint32_t root_entry, const VolumeOpener& opener);

}  // namespace tarn
