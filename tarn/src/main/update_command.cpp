/*
 * Keeps an index current, either as a command or on the service's indexer thread. Both routes
 * fetch missing sizes and dates and then hand the shared table to watch_loop. The command loads
 * its table from disk first and saves it at the end; the service is given its table, and fills it
 * first if first_build_running is set.
 */
#include "main/update_command.h"

#include "main/commands.h"
#include "main/index_command.h"
#include "main/settings.h"
#include "main/watch_loop.h"
#include "os/console_ctrl.h"
#include "os/process.h"
#include "table/index_file.h"
#include "volume/drives.h"
#include "volume/wide_text.h"

namespace tarn {

std::string index_folder_text(const std::string& index_file) {
    return path_text(folder_of(index_file));
}

void update_command(bool watch) {
    Table table = load_index_or_exit();
    table.skip_set = list_local_disks().mount_folders;
    const std::string folder = index_folder_text(index_path());
    SharedIndex shared = make_shared_index(std::move(table));
    if (watch) os::add_ctrl_handler(stop_ctrl_handler);
    fetch_sizes_and_dates_then_save(shared);
    watch_loop(shared, watch, folder);
    // A failed save was reported by save_index; the command must not look like it succeeded.
    if (!save_index(shared)) os::exit_process(2);
}

void service_indexer_thread(std::string index_folder, SharedIndex shared, DriveSource& drives,
                            WatchEnv& env) {
    if (first_build_running.load()) {
        index_command({}, shared, drives);
        // Cleared only after index_command has returned, so the flag stays set for the whole
        // build.
        first_build_running.store(false);
    }
    fetch_sizes_and_dates_then_save(shared);
    watch_loop(shared, /*looping=*/true, index_folder, env);
}

void service_indexer_thread(std::string index_folder, SharedIndex shared) {
    // Lives in this frame and is passed on by reference, which holds because the call below runs
    // on this same thread.
    WatchEnv env;
    service_indexer_thread(std::move(index_folder), std::move(shared), system_drive_source(), env);
}

}  // namespace tarn
