// Starting programs: an argv array through posix_spawn, never a shell string. The child gets the
// default signal actions and an empty mask, undoing what this process ignores and blocks.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "os/error.h"

namespace os {

struct SpawnOptions {
    std::string working_folder;          // empty: this process's
    bool null_stdio = false;             // standard streams to /dev/null
    std::vector<std::string> extra_env;  // "NAME=value" items added to this process's environment
};

// Starts argv[0] (looked up in PATH when it has no '/') and returns its process id.
Result<pid_t> spawn_program(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits for the child and returns its exit code (128 + signal when a signal ended it).
Result<int> wait_program(pid_t pid);

}  // namespace os
