/*
 * Looks up an account in the user database by id, with a text buffer that grows on demand, and
 * reports the process's real and effective user.
 */
#include "os/user_account.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace os {

Result<UserAccount> user_account(uid_t uid) {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer was too small: 16384 becomes 32768 and so on, until a buffer of
        // 1 MiB or more ends the retries.
        if (rc == ERANGE && buffer.size() < (size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0) return std::unexpected(Error::from_errno(rc));
        break;
    }
    // An unknown id is no error to getpwuid_r: it returns 0 and leaves the result null.
    if (found == nullptr) {
        return std::unexpected(Error::invalid_data("no user with id " + std::to_string(uid)));
    }
    return UserAccount{entry.pw_uid, entry.pw_gid, entry.pw_name, entry.pw_dir};
}

uid_t current_uid() {
    return ::getuid();
}

bool running_as_root() {
    return ::geteuid() == 0;
}

}  // namespace os
