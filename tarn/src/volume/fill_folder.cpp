// Table::fill_folder: how a folder entry is read.
#include "table/table.h"
#include "volume/mft_scan.h"
#include "walk/walk_folder_into.h"

namespace tarn {

void Table::fill_folder(uint32_t entry) {
    check_entry(entry);
    // The root of a whole NTFS volume that the process may open is read from its $MFT; every
    // other folder, and a volume whose $MFT cannot be read, is walked.
    if (fill_from_mft(*this, entry)) return;
    walk_folder_into(*this, entry);
}

}  // namespace tarn
