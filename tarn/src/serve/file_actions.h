// Acting on a file that a search returned: opening it or showing it in its folder, a terminal in
// its folder, and sending it to the trash. The programs run as the user the service serves.
#pragma once

#include <string>

#include "os/spawn.h"

namespace tarn {

// Opens the file or folder with its usual program, or with `reveal` shows it in the file
// manager; true when the program was started.
bool open_path(const std::string& path, bool reveal, os::ProgramStarter& starter);

// "terminal" or "trash"; true when the action was done. Every failure is false.
bool run_file_action(const std::string& path, const std::string& action,
                     os::ProgramStarter& starter);

}  // namespace tarn
