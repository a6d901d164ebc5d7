// Reading one root into a table of its own on a private pool of "disk-" threads, and adding it
// to the shared index.
#pragma once

#include <functional>
#include <string>

#include "drives/drives.h"
#include "ntfs/volume.h"
#include "table/table.h"

namespace tarn {

// The name of thread n of a per-root pool: "disk-{}".
std::string disk_thread_name(int n);

// One root read into a table of its own on the calling thread's pool: the root entry with the
// root's identity, the journal position recorded before the read, then the read itself, which
// does not list the folders in `drive_roots` (drives read as roots of their own); volumes are
// opened through `opener`.
Table read_root_table(const RootSpec& root, PathSet skip_set, const PathSet& drive_roots,
                      bool verbose, const VolumeOpener& opener = open_volume);

// Runs `work` on a private pool of "disk-" threads, or on this thread when none can be made.
void run_on_disk_pool(const std::function<void()>& work);

// One root's thread: reads the root into a table of its own and appends it to `shared`.
void index_disk_thread(RootSpec root, const PathSet& mount_folders, const PathSet& drive_roots,
                       const SharedIndex& shared, bool verbose);

}  // namespace tarn
