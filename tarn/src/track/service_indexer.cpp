/*
 * Runs the service's indexer thread: a first build of all drives when the flag asks for one, then
 * the missing sizes and dates with a save, then the watch loop until it returns. The shorter
 * overload supplies the system's drives and a WatchEnv on its own stack, which lives as long as
 * the loop.
 */
#include "track/service_indexer.h"

#include "base/settings.h"
#include "ntfs/wide_text.h"
#include "read/index_command.h"
#include "table/index_file.h"

namespace tarn {

std::string index_folder_text(const std::string& index_file) {
    return path_text(folder_of(index_file));
}

void service_indexer_thread(std::string index_folder, SharedIndex shared, Settings settings,
                            DriveSource& drives, WatchEnv& env) {
    if (first_build_running.load()) {
        // Every drive: no FOLDER to resolve, so no error to report.
        (void)index_command({}, shared, settings, drives);
        // Cleared only once the build has returned, so the flag stays set throughout the build.
        first_build_running.store(false);
    }
    fetch_sizes_and_dates_then_save(shared, settings);
    watch_loop(shared, /*looping=*/true, index_folder, settings, env);
}

void service_indexer_thread(std::string index_folder, SharedIndex shared, Settings settings) {
    WatchEnv env;
    service_indexer_thread(std::move(index_folder), std::move(shared), std::move(settings),
                           system_drive_source(), env);
}

}  // namespace tarn
