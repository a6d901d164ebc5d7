/*
 * Turns errno codes and plain messages into readable text, with an optional action and path in
 * front.
 */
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

// Only blank fields are filled, so context added nearest the failure survives what outer callers
// add.
Error&& Error::with_context(std::string what, std::string about) && {
    if (doing.empty()) doing = std::move(what);
    if (path.empty()) path = std::move(about);
    return std::move(*this);
}

// With doing "open" and path "/a" the text starts "open /a: "; with neither, no colon is added.
std::string Error::full_text() const {
    std::string out = doing;
    if (!path.empty()) out += (out.empty() ? "" : " ") + path;
    if (!out.empty()) out += ": ";
    return out + text();
}

}  // namespace os
