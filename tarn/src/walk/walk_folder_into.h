// Fills a folder entry of a table by walking the folder tree below it: the way every folder
// is read that no master file table answers for.
#pragma once

#include <cstdint>

#include "table/table.h"

namespace tarn {

// Walks the entry's full path on the calling thread's pool, with the table's skip set minus
// that path (a walk started at a mount folder is not stopped there), and merges what it found.
// The folders in `drive_roots`, read as roots of their own, are not listed at all.
void walk_folder_into(Table& table, uint32_t entry, const PathSet& drive_roots = PathSet{});

}  // namespace tarn
