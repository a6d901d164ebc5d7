// Who owns a file or folder and who may write it, without following a final link.
#pragma once

#include <sys/types.h>

#include <string>

#include "os/error.h"

namespace os {

struct FileRights {
    uid_t uid = 0;
    gid_t gid = 0;
    unsigned mode = 0;  // permission bits and type, as stat gives them
    bool is_symlink = false;
};

Result<FileRights> file_rights(const std::string& path);

}  // namespace os
