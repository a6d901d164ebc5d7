// `tarn stats`: what the saved index holds.
#include <string>

#include "cli/commands.h"
#include "cli/listing_output.h"
#include "cli/size_text.h"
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
    // Written as the search listing is: a reader that went away (stats | head -1) ends it
    // quietly, any other write error still fails.
    ListingOutput out;
    out.write("index file: " + settings.index_path + "\n");
    out.write("entries: " + std::to_string(table.live()) + " (" + std::to_string(folders) +
              " folders), " + std::to_string(table.dead) + " dead, names " +
              size_text(table.names.size()) + "\n");
    for (const RootRecord& root : table.root_records) {
        if (out.stopped()) break;
        out.write("root " + lossy_utf8(table.name(root.root_entry)) + " (" + root.file_system +
                  "): change log position " + std::to_string(root.next_usn) + " " +
                  root.journal_id + "\n");
    }
    out.flush();
    return 0;
}

}  // namespace tarn
