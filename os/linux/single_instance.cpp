/*
 * Takes an exclusive flock without waiting, giving true when held and false when someone else
 * holds it; on success the descriptor stays open, because closing it would release the lock.
 */
#include "os/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace os {

Result<bool> hold_single_instance_lock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(Error::from_errno(errno));
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        if (e == EINTR) continue;
        ::close(fd);
        if (e == EWOULDBLOCK) return false;
        return std::unexpected(Error::from_errno(e));
    }
    return true;
}

}  // namespace os
