// `tarn index [FOLDER...]`: the writer lock, a fresh shared index, the read, the saves.
#include <optional>

#include "cli/commands.h"
#include "os/print.h"
#include "os/process.h"
#include "read/index_command.h"
#include "table/writer_lock.h"

namespace tarn {

int index_command_main(const Arguments& folders, const Settings& settings) {
    auto lock = take_writer_lock(settings.index_path, "index", WriterRole::once);
    if (!lock) {
        os::print_err(lock.error().full_text() + "\n");
        return 2;
    }
    SharedIndex shared = make_shared_index();
    // The table is dropped after the saves: no children map for them to build.
    os::Result<bool> saved =
        index_command(folders, shared, settings, system_drive_source(), /*table_kept=*/false);
    if (!saved) {
        os::print_err(saved.error().path + ": " + saved.error().text() + "\n");
        return 2;
    }
    // The second save writes the whole table again: its outcome is the file's.
    if (std::optional<bool> again = fetch_sizes_and_dates_then_save(shared, settings, false)) {
        *saved = *again;
    }
    // A failed save was reported by save_index; the command must not look like it succeeded.
    if (!*saved) return 2;
    // The quick end runs no destructor: the lock file must not go on naming this process.
    lock->release();
    os::end_without_freeing(0);
    shared.reset();
    return 0;
}

}  // namespace tarn
