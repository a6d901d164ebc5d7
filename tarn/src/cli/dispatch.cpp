/*
 * Chooses the command from the first argument, compared exactly, and passes its exit code back to
 * main. The named commands get the arguments after their name or none at all, while an unknown
 * first word makes the whole list a search. The help text lives here too.
 */
#include "cli/commands.h"

#include "os/print.h"
#include "serve/serve_command.h"

namespace tarn {

// The defaults quoted here repeat kDefaultShown (1000) and the 600 seconds of
// settle_reload_interval; change them together. The header states the number of lines.
const char* const kHelpText =
    "tarn (Tarnwell): find any file by name, instantly\n"
    "\n"
    "  tarn WORD...             search (same as: tarn search WORD...)\n"
    "  tarn index [FOLDER...]   read the disks and build the index (default: all local disks)\n"
    "  tarn update              catch up with changes since the index was last saved\n"
    "  tarn watch               stay running and keep the index current\n"
    "  tarn ui [-p PORT]        search as you type, in the browser (starts the service below)\n"
    "  tarn serve [-p PORT]     the same as watch, and answer searches over local HTTP and MCP\n"
    "                         (any free port unless -p is given; the first line it prints says "
    "which)\n"
    "  tarn stats               what the index holds\n"
    "\n"
    "  --reload MINUTES       with watch, serve and ui: how often disks that cannot be\n"
    "                         watched (FAT, exFAT) are read again whole (default 10)\n"
    "\n"
    "Search: every word must match. Upper and lower case are the same.\n"
    "  word        part of a file name\n"
    "  dir/word    a word with a slash looks at the whole path\n"
    "  \"two words\" quotes keep a space\n"
    "  !word       must not match\n"
    "  *.txt       * and ? make a pattern for the whole name\n"
    "  ext:jpg;png file type\n"
    "  path:word   this word may be anywhere in the path\n"
    "  regex:EXPR  regular expression on the name (pathregex:EXPR for the whole path)\n"
    "  -n N    show at most N results (default 1000, 0 for all)\n"
    "  -c      print only the number of matches\n"
    "  -l      long: size and date before each path\n"
    "  -t      print timings\n"
    "  -p      look for every word in the whole path, not only the name\n"
    "\n"
    "The index is kept in one file; set TARN_INDEX to choose where.\n";

int dispatch(const Arguments& args, const Settings& settings) {
    // Also reached by "tarn --reload 5", because main has the settings take those two arguments
    // out first.
    if (args.empty()) {
        os::print_out(kHelpText);
        return 0;
    }
    const std::string& first = args[0];
    Arguments rest(args.begin() + 1, args.end());
    // Help is recognised only in first place; in "tarn foo -h" the -h becomes a search word.
    if (first == "-h" || first == "help" || first == "--help") {
        os::print_out(kHelpText);
        return 0;
    }
    if (first == "ui") return serve_command(rest, true, settings);
    if (first == "serve") return serve_command(rest, false, settings);
    if (first == "index") return index_command_main(rest, settings);
    // The flag is watch: update and watch share one function, and further arguments are dropped.
    if (first == "update") return update_command(false, settings);
    if (first == "watch") return update_command(true, settings);
    if (first == "stats") return stats_command(settings);
    // Dropping the name lets a command word be searched for: "tarn search stats" looks for stats.
    if (first == "search") return search_command(rest, settings);
    // Passes args, not rest, so the first word stays in the query and "tarn -c jpg" works too.
    return search_command(args, settings);
}

}  // namespace tarn
