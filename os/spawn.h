// Starting programs: an argv array through posix_spawn, never a shell string. The child gets the
// default signal actions and an empty mask, undoing what this process ignores and blocks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "os/error.h"

namespace os {

struct SpawnOptions {
    std::string working_folder;          // empty: this process's
    bool null_stdio = false;             // standard streams to /dev/null
    std::vector<std::string> extra_env;  // "NAME=value" items that replace or add to this
                                         // process's environment
};

// Starts argv[0] (looked up in PATH when it has no '/') and returns its process id.
Result<pid_t> spawn_program(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits for the child and returns its exit code (128 + signal when a signal ended it).
Result<int> wait_program(pid_t pid);

// Waits for the child in a thread of its own, so that it leaves no zombie; the outcome is dropped.
void reap_in_background(pid_t pid);

// Waits until the child either ends (its exit code) or runs another program in its place (none;
// it is then reaped in the background): a launcher such as pkexec that replaces itself with the
// program once it is allowed to. Looks every `poll` at the child's command name, which is
// `launcher` (the file name it was started by) until it runs another program; a name that cannot
// be read counts as another program.
Result<std::optional<int>> wait_exit_or_exec(pid_t pid, const std::string& launcher,
                                             std::chrono::milliseconds poll);

}  // namespace os
