// Building the index from nothing: every root (the FOLDERs given, or every local drive) read at
// once on a thread of its own with its own "disk-" pool, appended to the shared table, saved.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "main/commands.h"
#include "os/error.h"
#include "table/table.h"
#include "volume/drives.h"
#include "volume/volume.h"

namespace tarn {

// The name of thread n of a per-root pool: "disk-{}".
std::string disk_thread_name(int n);

// A FOLDER as typed, resolved to its real path and the file system of the mount holding it.
os::Result<RootSpec> resolve_folder(const std::string& folder);

// Reads every root into `shared` and saves it; returns whether the save wrote the file. A
// FOLDER that cannot be resolved ends the process with exit code 2 before anything is read.
bool index_command(const Arguments& folders, const SharedIndex& shared,
                   DriveSource& drives = system_drive_source());

// One root read into a table of its own on the calling thread's pool: the root entry, the
// journal position recorded before the read, then the read itself; volumes are opened through
// `opener`.
Table read_root_table(const RootSpec& root, PathSet skip_set,
                      const VolumeOpener& opener = open_volume);

// Runs `work` on a private pool of "disk-" threads, or on this thread when none can be made.
void run_on_disk_pool(const std::function<void()>& work);

// One root's thread: reads the root into a table of its own and appends it to `shared`.
void index_disk_thread(RootSpec root, const PathSet& mount_folders, const SharedIndex& shared);

// Fetches the sizes and dates still missing; when it fetched any, saves and says so. The save's
// outcome, or nothing when there was nothing to fetch (and so no save).
std::optional<bool> fetch_sizes_and_dates_then_save(const SharedIndex& shared);

}  // namespace tarn
