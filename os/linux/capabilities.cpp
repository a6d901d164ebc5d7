/*
 * Trades root for an ordinary user who keeps one capability, and empties the ambient set again in
 * a program that inherited it. The order matters: dropping from the bounding set and changing
 * groups need root's capabilities, which stop being effective once setresuid leaves uid 0.
 */
#include "os/capabilities.h"

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace os {

namespace {

Result<void> fail() {
    return std::unexpected(Error::from_errno(errno));
}

}  // namespace

void clear_ambient_capabilities() {
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
}

Result<void> become_user_with_read_access(const ChildUser& user) {
    // Without this the change of uid would also clear the permitted set, and capset could not
    // bring the capability back.
    if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return fail();
    // Nothing the new user starts may gain any other capability back.
    for (int cap = 0; cap <= 63; ++cap) {
        if (cap == CAP_DAC_READ_SEARCH) continue;
        // EINVAL means the kernel knows no capability of that number.
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL) return fail();
    }
    if (::setgroups(user.groups.size(), user.groups.data()) != 0) return fail();
    if (::setresgid(user.gid, user.gid, user.gid) != 0) return fail();
    if (::setresuid(user.uid, user.uid, user.uid) != 0) return fail();

    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    const unsigned bit = 1u << CAP_DAC_READ_SEARCH;
    data[0].effective = bit;
    data[0].permitted = bit;
    // The ambient raise below requires the capability to be both permitted and inheritable.
    data[0].inheritable = bit;
    if (::syscall(SYS_capset, &header, data) != 0) return fail();
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_DAC_READ_SEARCH, 0, 0) != 0) {
        return fail();
    }
    ::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
    if (::getuid() != user.uid || ::geteuid() != user.uid || ::getgid() != user.gid) {
        return std::unexpected(Error::from_errno(EPERM));
    }
    return {};
}

}  // namespace os
