// Building the index from nothing: every root (the FOLDERs given, or every local drive) read at
// once on a thread of its own with its own "disk-" pool, appended to the shared table, saved.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "drives/drives.h"
#include "ntfs/volume.h"
#include "os/error.h"
#include "read/root_table.h"
#include "table/table.h"

namespace tarn {

// A FOLDER as typed, resolved to its real path, the file-system name of the mount holding it
// and that file system's identity (a drive's when the path is the mount point).
os::Result<RootSpec> resolve_folder(const std::string& folder,
                                    DriveSource& drives = system_drive_source());

// A FOLDER whose root another FOLDER's walk already reads: the same folder, or one inside it
// that no mount folder on the way cuts off. `by` is a root that is read.
struct CoveredFolder {
    size_t folder;
    size_t by;
};

// The roots of the FOLDERs (resolved, in argument order) that are covered by another, each
// with a covering root that is itself read; of equal roots the first is read.
std::vector<CoveredFolder> covered_folders(const std::vector<RootSpec>& roots,
                                           const PathSet& mount_folders);

// Reads every root into `shared` and saves it; returns whether the save wrote the file. A
// FOLDER that cannot be resolved is an error (its path in the error) before anything is read;
// one that another covers is read once, with "{}: inside {}, read once" on standard error.
// Without FOLDERs and without a drive it says so, naming `tarn index FOLDER...`, and saves an
// empty index.
// `table_kept`: the caller goes on changing the table (save_index).
os::Result<bool> index_command(const std::vector<std::string>& folders, const SharedIndex& shared,
                               const Settings& settings,
                               DriveSource& drives = system_drive_source(), bool table_kept = true);

// Fetches the sizes and dates still missing; when it fetched any, saves and says so. The save's
// outcome, or nothing when there was nothing to fetch (and so no save).
std::optional<bool> fetch_sizes_and_dates_then_save(const SharedIndex& shared,
                                                    const Settings& settings,
                                                    bool table_kept = true);

}  // namespace tarn
