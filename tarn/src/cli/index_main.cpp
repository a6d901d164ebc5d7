// `tarn index [FOLDER...]`: the writer lock, a fresh shared index, the read, the saves.
#include <optional>

#include "cli/commands.h"
#include "os/print.h"
#include "read/index_command.h"
#include "table/index_file.h"
#include "table/writer_lock.h"

namespace tarn {

int index_command_main(const Arguments& folders) {
    const std::string index_file = index_path();
    auto lock = take_writer_lock(index_file, "index", WriterRole::once);
    if (!lock) {
        os::print_err(lock.error().text() + "\n");
        return 2;
    }
    SharedIndex shared = make_shared_index();
    bool saved = index_command(folders, shared);
    // The second save writes the whole table again: its outcome is the file's.
    if (std::optional<bool> again = fetch_sizes_and_dates_then_save(shared)) saved = *again;
    shared.reset();
    // A failed save was reported by save_index; the command must not look like it succeeded.
    return saved ? 0 : 2;
}

}  // namespace tarn
