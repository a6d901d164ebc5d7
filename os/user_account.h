// A user's account as the system's user database has it.
#pragma once

#include <sys/types.h>

#include <string>

#include "os/error.h"

namespace os {

struct UserAccount {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
};

Result<UserAccount> user_account(uid_t uid);

// The real user id of this process.
uid_t current_uid();

// True when the effective user is root.
bool running_as_root();

}  // namespace os
