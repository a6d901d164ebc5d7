// The commands that main dispatches to.
#pragma once

#include <string>
#include <vector>

namespace tarn {

using Arguments = std::vector<std::string>;

void search_command(const Arguments& arguments);
void stats_command();
// `tarn index [FOLDER...]` as a whole: a fresh shared index, the read, the saves.
void index_command_main(const Arguments& folders);
void update_command(bool watch);
void serve_command(const Arguments& arguments, bool ui);

// The help text, 30 lines, each ending in a line feed.
extern const char* const kHelpText;

// Dispatches on the first argument; returns the exit code.
int dispatch(const Arguments& arguments);

}  // namespace tarn
