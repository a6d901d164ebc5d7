// Waiting for a started program without ever blocking on it: a wait with a deadline, and a kill
// that leaves the reaping to a thread of its own (a child stuck in the kernel dies only when the
// kernel lets it).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

#include "os/error.h"

namespace os {

// Waits at most `timeout` for the child to end. Its exit code (128 + signal when a signal ended
// it) and the child reaped; nullopt while it is still running at the deadline (not reaped).
Result<std::optional<int>> wait_program_for(pid_t pid, std::chrono::milliseconds timeout);

// Sends SIGKILL to an unreaped child and reaps it later, on another thread.
void kill_program(pid_t pid);

}  // namespace os
