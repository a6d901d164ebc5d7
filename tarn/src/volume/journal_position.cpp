#include "volume/journal_position.h"

namespace tarn {

// The volume reader fills this in for roots whose volume keeps a change journal; until then no
// root is followed through one, and its record keeps an empty journal id.
void record_journal_position(Table& table, uint32_t root_entry) {
    table.check_entry(root_entry);
}

}  // namespace tarn
