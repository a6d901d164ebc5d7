// The lock that keeps one instance of a program per user: an exclusive flock on a file that the
// process keeps open, close-on-exec, until it ends.
#pragma once

#include <string>

#include "os/error.h"

namespace os {

// True when this process now holds the lock at `path` (created if missing), false when another
// process holds it. The descriptor is never closed: the lock ends with the process.
Result<bool> hold_single_instance_lock(const std::string& path);

}  // namespace os
