// `tarn update` (one catch-up pass) and `tarn watch` (until stopped).
#include "base/settings.h"
#include "cli/commands.h"
#include "drives/drives.h"
#include "os/console_ctrl.h"
#include "os/print.h"
#include "read/index_command.h"
#include "table/index_file.h"
#include "table/writer_lock.h"
#include "track/service_indexer.h"
#include "track/watch_loop.h"

namespace tarn {

int update_command(bool watch, const Settings& settings) {
    // From the first moment: a stop during the load or the first pass ends the watch as a later
    // one would, with exit code 0, instead of the signal's default action.
    if (watch) os::add_ctrl_handler(stop_ctrl_handler(settings));
    // Taken before the load: what another writer saves meanwhile must be what this one reads.
    auto lock = take_writer_lock(settings.index_path, watch ? "watch" : "update",
                                 watch ? WriterRole::keeper : WriterRole::once);
    if (!lock) {
        os::print_err(lock.error().full_text() + "\n");
        return 2;
    }
    hold_load_for_tests(settings);
    std::optional<Table> table = load_index_or_report(settings.index_path);
    if (!table) return 2;
    table->skip_set = list_local_disks().mount_folders;
    const std::string folder = index_folder_text(settings.index_path);
    SharedIndex shared = make_shared_index(std::move(*table));
    fetch_sizes_and_dates_then_save(shared, settings);
    watch_loop(shared, watch, folder, settings);
    // A failed save was reported by save_index; the command must not look like it succeeded.
    return save_index(shared, settings) ? 0 : 2;
}

}  // namespace tarn
