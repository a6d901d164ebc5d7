// `tarn search WORD...` and the default command: load the saved index, compile the words into a
// query, search in parallel and list the full paths of the hits.
#include <string>

#include "base/duration_text.h"
#include "cli/commands.h"
#include "cli/date_text.h"
#include "cli/listing_output.h"
#include "cli/search_options.h"
#include "cli/size_text.h"
#include "os/clock.h"
#include "os/print.h"
#include "os/process.h"
#include "search/path_buffer.h"
#include "search/query.h"
#include "search/run_search.h"
#include "search/search_pool.h"
#include "table/index_file.h"

namespace tarn {
namespace {

std::string join_words(const std::vector<std::string>& words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text.push_back(' ');
        text.append(words[i]);
    }
    return text;
}

// The "-l" columns: size (or "-" for a folder, "?" while still to fetch) right-aligned in 8,
// then the date.
std::string long_prefix(const Table& table, uint32_t e) {
    std::string size;
    if (table.flags[e] & kFolder) {
        size = "-";
    } else if (table.flags[e] & kToFetch) {
        size = "?";
    } else {
        size = size_text(table.sizes[e]);
    }
    std::string prefix;
    if (size.size() < 8) prefix.assign(8 - size.size(), ' ');
    prefix += size;
    prefix += "  ";
    prefix += date_text(table.dates[e]);
    prefix += "  ";
    return prefix;
}

}  // namespace

int search_command(const Arguments& arguments, const Settings& settings) {
    const SearchOptions options = parse_search_options(arguments);
    const os::Instant t0 = os::now();
    const std::optional<Table> loaded = load_index_or_report(settings.index_path);
    if (!loaded) return 2;
    const Table& table = *loaded;
    const os::Instant t1 = os::now();

    auto query = Query::parse(join_words(options.words), options.whole_path);
    if (!query) {
        os::print_err(query.error() + "\n");
        return 2;
    }
    HitList hits;
    run_in_search_pool([&] { hits = run_search(table, *query); });
    const os::Instant t2 = os::now();

    ListingOutput out;
    if (options.count) {
        out.write(std::to_string(hits.size()) + "\n");
    } else {
        const size_t shown =
            options.limit == 0
                ? hits.size()
                : static_cast<size_t>(std::min<uint64_t>(options.limit, hits.size()));
        // Hits come in entry order, so siblings follow each other and share their folder's path.
        PathBuffer paths(table, /*folded=*/false);
        for (size_t i = 0; i < shown && !out.stopped(); ++i) {
            const uint32_t e = hits[i];
            if (options.long_form) out.write(long_prefix(table, e));
            out.write(paths.path_of(e));
            out.write("\n");
        }
        if (shown < hits.size()) {
            os::print_err("showing " + std::to_string(shown) + " of " +
                          std::to_string(hits.size()) + " matches (-n 0 for all)\n");
        }
    }
    out.flush();

    if (options.timings) {
        os::print_err("load " + duration_text(t1 - t0, 1) + ", search " +
                      duration_text(t2 - t1, 1) + " over " + std::to_string(table.live()) +
                      " entries, " + std::to_string(hits.size()) + " matches\n");
    }
    return 0;
}

}  // namespace tarn
