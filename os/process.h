// The process: its exit code and the start-up that every program of this project runs first.
#pragma once

#include <cstdint>
#include <string_view>

namespace os {

// This process's effective user id.
uint32_t effective_user();

// Blocks the console control signals on the calling thread (so that every thread started later
// inherits the mask and the control thread alone receives them) and ignores SIGPIPE, so that
// a closed pipe is a write error rather than a crash, and empties the ambient capability set, so
// that nothing this program starts inherits a capability it was given. Call first in main,
// before any thread.
void process_start();

// The calling process's id.
long process_id();

// Whether a process with this id exists (also one that this process may not signal).
bool process_exists(long pid);

// Flushes the standard streams and ends the process with `code` at once; nothing unwinds.
[[noreturn]] void exit_process(int code);

// For a short command that is done: ends the process with `code` at once, without freeing what
// the process holds (the system takes it back faster). In a sanitizer build it returns instead,
// so that the caller frees everything and the leak check still means something.
void end_without_freeing(int code);

// Ends the process at once with `message` on standard error and exit code `code`, from any
// thread: of several threads that get here together, one prints and the others wait for the end.
[[noreturn]] void end_at_once(std::string_view message, int code);

// Ends the process with a message on standard error and exit code 2: a broken invariant.
[[noreturn]] void fail_invariant(const char* what);

}  // namespace os
