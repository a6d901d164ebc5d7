// `tarn stats`: what the saved index holds.
#include <string>

#include "base/utf8.h"
#include "cli/commands.h"
#include "cli/listing_output.h"
#include "cli/mapped_index_or_report.h"
#include "cli/size_text.h"
#include "os/process.h"

namespace tarn {

int stats_command(const Settings& settings) {
    std::optional<MappedIndex> mapped = map_index_or_report(settings.index_path);
    if (!mapped) return 2;
    const TableView table = mapped->view();
    uint64_t folders = 0;
    for (uint32_t e = 0; e < table.size(); ++e) {
        folders += (table.flags[e] & (kFolder | kDead)) == kFolder;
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
    os::end_without_freeing(0);
    return 0;
}

}  // namespace tarn
