// The change tracker's runner in the service: the first build, then the tracker until stopped.
#pragma once

#include <string>

#include "base/settings.h"
#include "drives/drives.h"
#include "table/table.h"
#include "track/watch_loop.h"

namespace tarn {

// The folder that holds the index file, as text for the change tracker; empty when the path
// has no folder part.
std::string index_folder_text(const std::string& index_file);

// The service's indexer thread: the first build when the service started without an index
// (first_build_running), then the sizes and dates still missing, then the change tracker until
// a stop is requested.
void service_indexer_thread(std::string index_folder, SharedIndex shared, Settings settings);
// The same reading the given drives and waiting with the given clock (tests).
void service_indexer_thread(std::string index_folder, SharedIndex shared, Settings settings,
                            DriveSource& drives, WatchEnv& env);

}  // namespace tarn
