/*
 * Reads ownership and mode bits with lstat; a final link is reported as a link, never followed.
 */
#include "os/file_rights.h"

#include <sys/stat.h>

#include <cerrno>

namespace os {

Result<FileRights> file_rights(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(Error::from_errno(errno));
    return FileRights{st.st_uid, st.st_gid, st.st_mode, S_ISLNK(st.st_mode)};
}

}  // namespace os
