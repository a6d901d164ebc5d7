#include "track/service_indexer.h"

#include "base/settings.h"
#include "cli/commands.h"
#include "drives/drives.h"
#include "ntfs/wide_text.h"
#include "os/console_ctrl.h"
#include "os/process.h"
#include "read/index_command.h"
#include "table/index_file.h"
#include "track/watch_loop.h"

namespace tarn {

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

}  // namespace tarn
