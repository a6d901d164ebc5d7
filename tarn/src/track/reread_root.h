// Reading a root again from nothing and swapping the new entries in for its old ones at once:
// the read holds no lock; only the swap holds the save lock and then the write lock.
#pragma once

#include <cstddef>
#include <string>

#include "base/settings.h"
#include "drives/disk_access.h"
#include "table/table.h"

namespace tarn {

// Reads the root at `position` of the root records again whole and swaps it in; the record
// keeps its position and gets the identity of the file system read. False, with the index
// unchanged, when the root's folder does not answer (the disk it was read from is away
// included), when the disk went away during the read (it is not there afterwards, or a folder
// of it could not be listed), or when no record holds the root's path any more.
bool reread_root(const SharedIndex& shared, size_t position, const Settings& settings,
                 DiskAccess& disks = system_disk_access());

// The same as the body of a thread of its own, which holds its own reference to the index.
bool reread_root_thread(SharedIndex shared, size_t position, Settings settings,
                        DiskAccess& disks = system_disk_access());

// One root's new table, sizes and dates fetched, built on the calling thread's pool; its walk
// does not list the folders in `drive_roots`.
Table build_root_table(const RootSpec& root, PathSet skip_set, const PathSet& drive_roots,
                       const Settings& settings, const VolumeOpener& opener = open_volume);

}  // namespace tarn
