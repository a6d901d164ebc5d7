/*
 * Walks the tree at an entry's path and merges the batches under it, using a changed copy of the
 * skip set.
 */
#include "walk/walk_folder_into.h"

#include "walk/walk_tree.h"

namespace tarn {

void walk_folder_into(Table& table, uint32_t entry, const PathSet& drive_roots) {
    std::string path = table.entry_path(entry, /*folded=*/false);
    PathSet skip = table.skip_set;
    skip.erase(path);
    table.merge_batches(entry, walk_tree(path, skip, drive_roots));
}

}  // namespace tarn
