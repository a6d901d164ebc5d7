// One folder's listing as walk batch columns: folders the walk may enter get flag 1; links,
// mount folders and files flag 0; folders and links have size 0.
#pragma once

#include <string>

#include "os/error.h"
#include "table/table.h"
#include "table/walk_batch.h"

namespace tarn {

// Appends the folder's entries to `batch`, but for the folders whose full paths `left_out`
// holds. On an error the entries listed before it stay in the batch: a listing that breaks off
// is incomplete, not empty.
os::Result<void> list_folder(const std::string& folder, WalkBatch& batch,
                             const PathSet& left_out = PathSet{});

}  // namespace tarn
