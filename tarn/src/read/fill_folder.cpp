// How a folder entry is read.
#include "read/fill_folder.h"

#include "ntfs/mft_scan.h"
#include "walk/walk_folder_into.h"

namespace tarn {

void fill_folder(Table& table, uint32_t entry, bool verbose, const VolumeOpener& opener,
                 const PathSet& drive_roots) {
    table.check_entry(entry);
    // The root of a whole NTFS volume that the process may open is read from its $MFT; every
    // other folder, and a volume whose $MFT cannot be read, is walked.
    // Why a volume is walked stays in the error; nothing is printed of it.
    if (fill_from_mft(table, entry, verbose, opener)) return;
    walk_folder_into(table, entry, drive_roots);
}

}  // namespace tarn
