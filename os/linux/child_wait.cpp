#include "os/child_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "os/spawn.h"

namespace os {

namespace {

int exit_code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The child's status when it has ended, reaping it; nullopt while it runs.
Result<std::optional<int>> try_reap(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return exit_code_of(status);
        if (got == 0) return std::optional<int>{};
        if (errno != EINTR) return std::unexpected(Error::from_errno(errno));
    }
}

}  // namespace

Result<std::optional<int>> wait_program_for(pid_t pid, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    // A pidfd becomes readable when the child ends; without one (an old kernel) poll the status.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        auto done = try_reap(pid);
        if (!done || done->has_value()) {
            if (fd >= 0) ::close(fd);
            return done;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 60'000)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
    if (fd >= 0) ::close(fd);
    return std::optional<int>{};
}

void kill_program(pid_t pid) {
    // Still unreaped, so the id cannot have passed to another process.
    ::kill(pid, SIGKILL);
    reap_in_background(pid);
}

}  // namespace os
