// Reading the tree below a folder entry: from the master file table for the root of a whole
// NTFS volume the process may open, by walking otherwise.
#pragma once

#include <cstdint>

#include "ntfs/volume.h"
#include "table/table.h"

namespace tarn {

// Reads the folder tree below `entry` into `table`, with volumes opened through `opener`; a
// walk leaves out the folders in `drive_roots`. `verbose` prints the $MFT reader's lines.
void fill_folder(Table& table, uint32_t entry, bool verbose,
                 const VolumeOpener& opener = open_volume, const PathSet& drive_roots = PathSet{});

}  // namespace tarn
