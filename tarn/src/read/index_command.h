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

// A FOLDER as typed, resolved to its real path and the file system of the mount holding it.
os::Result<RootSpec> resolve_folder(const std::string& folder);

// Reads every root into `shared` and saves it; returns whether the save wrote the file. A
// FOLDER that cannot be resolved is an error (its path in the error) before anything is read.
os::Result<bool> index_command(const std::vector<std::string>& folders, const SharedIndex& shared,
                               const Settings& settings,
                               DriveSource& drives = system_drive_source());

// Fetches the sizes and dates still missing; when it fetched any, saves and says so. The save's
// outcome, or nothing when there was nothing to fetch (and so no save).
std::optional<bool> fetch_sizes_and_dates_then_save(const SharedIndex& shared,
                                                    const Settings& settings);

}  // namespace tarn
