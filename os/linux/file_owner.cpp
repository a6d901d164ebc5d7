/*
 * Reports owner, group and mode through lstat, so a symbolic link is described itself, not its
 * target.
 */
#include "os/file_owner.h"

#include <sys/stat.h>

#include <cerrno>

namespace os {

Result<FileOwner> file_owner(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(Error::from_errno(errno));
    return FileOwner{st.st_uid, st.st_gid, st.st_mode, S_ISLNK(st.st_mode)};
}

}  // namespace os
