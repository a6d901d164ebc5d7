// Table::fill_folder: how a folder entry is read.
#include "table/table.h"
#include "walk/walk_folder_into.h"

namespace tarn {

void Table::fill_folder(uint32_t entry) {
    check_entry(entry);
    walk_folder_into(*this, entry);
}

}  // namespace tarn
