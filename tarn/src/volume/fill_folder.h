// Reading the tree below a folder entry: from the master file table for the root of a whole
// NTFS volume the process may open, by walking otherwise.
#pragma once

#include <cstdint>

#include "table/table.h"
#include "volume/volume.h"

namespace tarn {

// Table::fill_folder with the volume opened through `opener`.
void fill_folder_with(Table& table, uint32_t entry, const VolumeOpener& opener);

}  // namespace tarn
