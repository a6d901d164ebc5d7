// The change journal's id and next position, recorded in a root's record before the root is
// read, so that changes made during the read are replayed later.
#pragma once

#include <cstdint>

#include "table/table.h"

namespace tarn {

void record_journal_position(Table& table, uint32_t root_entry);

}  // namespace tarn
