/*
 * Replaces a file in one step: the content goes to a side file in the same folder, which is synced
 * and then renamed over the path. Readers see the old content or the new, and a failure removes
 * the side file.
 */
#include "os/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/file.h"

namespace os {

Result<void> replace_file(const std::string& path, std::string_view content, unsigned mode) {
    const std::string side = path + ".new-" + std::to_string(::getpid());
    ::unlink(side.c_str());
    // Starts private to the owner; fchmod then sets the exact mode, which the umask would
    // otherwise trim.
    const int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(Error::from_errno(errno));
    File file(fd);
    auto done = [&]() -> Result<void> {
        if (::fchmod(fd, mode) != 0) return std::unexpected(Error::from_errno(errno));
        if (auto w = file.write_all(content.data(), content.size()); !w) return w;
        if (auto s = file.sync(); !s) return s;
        if (auto c = file.close(); !c) return c;
        return rename_path(side, path);
    }();
    if (!done) ::unlink(side.c_str());
    return done;
}

}  // namespace os
