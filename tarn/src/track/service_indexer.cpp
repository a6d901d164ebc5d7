#include "track/service_indexer.h"

#include "base/settings.h"
#include "ntfs/wide_text.h"
#include "read/index_command.h"
#include "table/index_file.h"

namespace tarn {

std::string index_folder_text(const std::string& index_file) {
    return path_text(folder_of(index_file));
}

void service_indexer_thread(std::string index_folder, SharedIndex shared, DriveSource& drives,
                            WatchEnv& env) {
    if (first_build_running.load()) {
        index_command({}, shared, drives);
        first_build_running.store(false);
    }
    fetch_sizes_and_dates_then_save(shared);
    watch_loop(shared, /*looping=*/true, index_folder, env);
}

void service_indexer_thread(std::string index_folder, SharedIndex shared) {
    WatchEnv env;
    service_indexer_thread(std::move(index_folder), std::move(shared), system_drive_source(), env);
}

}  // namespace tarn
