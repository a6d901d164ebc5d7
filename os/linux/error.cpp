#include "os/error.h"

#include <cerrno>
#include <cstring>

namespace os {

std::string errno_text(int code) {
    char buf[256];
    // GNU strerror_r returns the message, which may not be buf.
    const char* msg = strerror_r(code, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

std::string Error::text() const {
    return code != 0 ? errno_text(code) : message;
}

bool Error::not_found() const {
    return code == ENOENT || code == ENOTDIR;
}

bool Error::access_denied() const {
    return code == EACCES || code == EPERM;
}

}  // namespace os
