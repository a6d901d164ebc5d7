// `tarn index [FOLDER...]`: a fresh shared index, the read, the saves.
#include <optional>

#include "cli/commands.h"
#include "os/process.h"
#include "read/index_command.h"

namespace tarn {

void index_command_main(const Arguments& folders) {
    SharedIndex shared = make_shared_index();
    bool saved = index_command(folders, shared);
    // The second save writes the whole table again: its outcome is the file's.
    if (std::optional<bool> again = fetch_sizes_and_dates_then_save(shared)) saved = *again;
    shared.reset();
    // A failed save was reported by save_index; the command must not look like it succeeded.
    if (!saved) os::exit_process(2);
}

}  // namespace tarn
