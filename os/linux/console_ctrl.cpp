/*
 * Takes SIGINT, SIGHUP and SIGTERM on a detached thread and offers each to the installed handlers,
 * newest first, until one accepts. If none does, default_action ends the process. The signals must
 * be blocked in all threads before start_ctrl_thread, or they can act without reaching
 * sigwaitinfo.
 */
#include "os/console_ctrl.h"

#include <signal.h>

#include <mutex>
#include <thread>
#include <vector>

namespace os {
namespace {

std::mutex& handlers_mutex() {
    static std::mutex m;
    return m;
}

std::vector<CtrlHandler>& handlers() {
    static std::vector<CtrlHandler> h;
    return h;
}

CtrlEvent event_of(int sig) {
    switch (sig) {
        case SIGHUP:
            return CtrlEvent::close;
        case SIGTERM:
            return CtrlEvent::shutdown;
        default:
            return CtrlEvent::ctrl_c;
    }
}

// With nobody to take the event, the signal does what it does by default: end the process.
[[noreturn]] void default_action(int sig) {
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    // Reached only if the raised signal did not end the process; SIGTERM (15) gives 143.
    std::_Exit(128 + sig);
}

}  // namespace

void add_ctrl_handler(CtrlHandler handler) {
    std::lock_guard lock(handlers_mutex());
    handlers().push_back(std::move(handler));
}

bool dispatch_ctrl_event(CtrlEvent event) {
    std::vector<CtrlHandler> copy;
    {
        // The handlers run on a copy with the lock released, so one may call add_ctrl_handler
        // without a deadlock.
        std::lock_guard lock(handlers_mutex());
        copy = handlers();
    }
    for (auto it = copy.rbegin(); it != copy.rend(); ++it) {
        if ((*it)(event)) return true;
    }
    return false;
}

void start_ctrl_thread() {
    std::thread([] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGHUP);
        sigaddset(&set, SIGTERM);
        for (;;) {
            siginfo_t info;
            int sig = ::sigwaitinfo(&set, &info);
            if (sig < 0) continue;
            if (!dispatch_ctrl_event(event_of(sig))) default_action(sig);
        }
    }).detach();
}

}  // namespace os
