// Starting other programs: an argv array, never a shell string. The desktop program starts
// everything through this interface, so that tests can stand in for pkexec, systemctl,
// xdg-open and the console program.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "os/error.h"

namespace desktop {

struct Command {
    std::vector<std::string> argv;       // argv[0] is looked up in PATH when it has no '/'
    std::string working_folder;          // empty: this process's
    std::vector<std::string> extra_env;  // "NAME=value" items that replace or add
    bool quiet = false;                  // standard streams to /dev/null

    bool operator==(const Command&) const = default;
};

class ProgramStarter {
  public:
    virtual ~ProgramStarter() = default;
    // Starts the program and waits for it: its exit code.
    virtual os::Result<int> run(const Command& command) = 0;
    // Starts the program and leaves it running.
    virtual os::Result<void> start(const Command& command) = 0;
    // Starts a launcher that replaces itself with the program it was asked to run once it is
    // allowed to: none once it did, or its exit code when it ended first.
    virtual os::Result<std::optional<int>> start_until_exec(const Command& command) = 0;
};

// The real one, through posix_spawn; children are reaped in the background.
ProgramStarter& system_program_starter();

}  // namespace desktop
