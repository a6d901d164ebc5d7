// `tarn index [FOLDER...]`: a fresh shared index, the read, the saves.
#include <optional>

#include "cli/commands.h"
#include "os/process.h"
#include "read/index_command.h"

namespace tarn {

void index_command_main(const Arguments& folders) {
    SharedIndex shared = make_shared_index();
    // The table is dropped after the saves: no children map for them to build.
    bool saved = index_command(folders, shared, system_drive_source(), /*table_kept=*/false);
    // The second save writes the whole table again: its outcome is the file's.
    if (std::optional<bool> again = fetch_sizes_and_dates_then_save(shared, false)) {
        saved = *again;
    }
    // A failed save was reported by save_index; the command must not look like it succeeded.
    if (!saved) os::exit_process(2);
    os::end_without_freeing(0);
    shared.reset();
}

}  // namespace tarn
