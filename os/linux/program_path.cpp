/*
 * Reads the running program's path from its /proc link; readlink adds no terminator, and a
 * completely filled buffer counts as cut short and gives ENAMETOOLONG.
 */
#include "os/program_path.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>

namespace os {

Result<std::string> own_program_path() {
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n < 0) return std::unexpected(Error::from_errno(errno));
    if (static_cast<size_t>(n) >= sizeof buffer) {
        return std::unexpected(Error::from_errno(ENAMETOOLONG));
    }
    return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace os
