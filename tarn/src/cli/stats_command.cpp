// `tarn stats`: what the saved index holds.
#include <string>

#include "cli/commands.h"
#include "cli/size_text.h"
#include "os/print.h"
#include "table/index_file.h"
#include "table/utf8.h"

namespace tarn {

int stats_command(const Settings& settings) {
    const std::optional<Table> loaded = load_index_or_report(settings.index_path);
    if (!loaded) return 2;
    const Table& table = *loaded;
    uint64_t folders = 0;
    for (uint8_t f : table.flags) {
        if ((f & (kFolder | kDead)) == kFolder) ++folders;
    }
    os::print_out("index file: " + settings.index_path + "\n");
    os::print_out("entries: " + std::to_string(table.live()) + " (" + std::to_string(folders) +
                  " folders), " + std::to_string(table.dead) + " dead, names " +
                  size_text(table.names.size()) + "\n");
    for (const RootRecord& root : table.root_records) {
        os::print_out("root " + lossy_utf8(table.name(root.root_entry)) + " (" + root.file_system +
                      "): change log position " + std::to_string(root.next_usn) + " " +
                      root.journal_id + "\n");
    }
    return 0;
}

}  // namespace tarn
