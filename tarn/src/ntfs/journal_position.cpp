#include "ntfs/journal_position.h"

#include "ntfs/journal_query.h"
#include "ntfs/volume.h"

namespace tarn {

// Asks the root's volume for its change journal. No Linux driver keeps one, so on Linux the
// record keeps its empty journal id and the root is followed by folder dates.
void record_journal_position(Table& table, uint32_t root_entry) {
    record_journal_position_with(table, root_entry, open_volume);
}

}  // namespace tarn
