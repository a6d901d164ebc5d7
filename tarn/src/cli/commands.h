// The commands that main dispatches to; each returns the process's exit code.
#pragma once

#include <string>
#include <vector>

#include "base/settings.h"

namespace tarn {

using Arguments = std::vector<std::string>;

int search_command(const Arguments& arguments, const Settings& settings);
int stats_command(const Settings& settings);
// `tarn index [FOLDER...]` as a whole: the writer lock, a fresh shared index, the read, the
// saves.
int index_command_main(const Arguments& folders, const Settings& settings);
int update_command(bool watch, const Settings& settings);

// The help text, 30 lines, each ending in a line feed.
extern const char* const kHelpText;

// Dispatches on the first argument; returns the exit code.
int dispatch(const Arguments& arguments, const Settings& settings);

}  // namespace tarn
