// Acting on a file that a search returned: opening it, showing it in its folder, a terminal in
// its folder, and sending it to the trash, each through a program started from an argv array.
// The programs run as the user the service serves (the starter's user). What needs a window
// (opening, a terminal, the folder opened in place of the file manager) fails without a display.
#pragma once

#include <chrono>
#include <string>

#include "base/file_manager_wait.h"
#include "os/spawn.h"

namespace tarn {

struct FileActionLimits {
    // The longest wait for the trash program; past it the program is killed and the action fails.
    std::chrono::milliseconds trash{30'000};
    // The longest wait for the file manager's answer before the folder is opened instead.
    std::chrono::milliseconds reveal{file_manager_wait};
};

// What opening did: true when a program started; otherwise whether it failed only for want of
// a display, the path being there (a service started without the user's session).
struct OpenOutcome {
    bool opened = false;
    bool no_display = false;
    explicit operator bool() const { return opened; }
};

// Opens the path with its usual program, or with `reveal` shows it selected in the file manager
// (the folder that holds it opened when no file manager answers).
OpenOutcome open_path(const std::string& path, bool reveal, os::ProgramStarter& starter,
                      const FileActionLimits& limits = {});

// "terminal": a terminal in the path's folder (the path itself when it is a folder). "trash":
// the path (a link as the link) sent to the trash, true when the trash program succeeded.
// Anything else is false.
bool run_file_action(const std::string& path, const std::string& action,
                     os::ProgramStarter& starter, const FileActionLimits& limits = {});

}  // namespace tarn
