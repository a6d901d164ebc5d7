/*
 * Sets up the process's signal state at start, and offers several ways to end it that skip
 * destructors and exit handlers.
 */
#include "os/process.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "os/capabilities.h"
#include "os/console_ctrl.h"

namespace os {

void start_ctrl_thread();  // console_ctrl.cpp

uint32_t effective_user() {
    return static_cast<uint32_t>(::geteuid());
}

void process_start() {
    // A capability handed to this program must not pass on to the programs it starts.
    clear_ambient_capabilities();
    ::signal(SIGPIPE, SIG_IGN);
    // Blocked before start_ctrl_thread because a new thread inherits its creator's mask; threads
    // already running keep their own.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    start_ctrl_thread();
}

long process_id() {
    return static_cast<long>(::getpid());
}

// Signal 0 only tests for existence, and EPERM means the process exists under another user. Zero
// and negative values would address process groups.
bool process_exists(long pid) {
    if (pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void exit_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit need not flush stdio, hence the flushes above.
    std::_Exit(code);
}

void end_without_freeing([[maybe_unused]] int code) {
#if !defined(__SANITIZE_ADDRESS__)
    exit_process(code);
#endif
}

void end_at_once(std::string_view message, int code) {
    // The first caller ends the process; later ones wait here, so they neither return nor cut its
    // message short.
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        for (;;) ::pause();
    }
    std::fflush(stdout);
    size_t done = 0;
    while (done < message.size()) {
        const ssize_t n = ::write(STDERR_FILENO, message.data() + done, message.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    std::_Exit(code);
}

void fail_invariant(const char* what) {
    std::fflush(stdout);
    std::fprintf(stderr, "internal error: %s\n", what);
    std::fflush(stderr);
    std::_Exit(2);
}

}  // namespace os
