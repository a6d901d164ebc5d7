// Console control events (ctrl-c, closing the terminal, shutdown) delivered to handlers on a
// thread of their own, never inside an asynchronous signal handler.
#pragma once

#include <cstdint>
#include <functional>

namespace os {

enum class CtrlEvent : uint32_t {
    ctrl_c = 0,    // SIGINT
    close = 2,     // SIGHUP
    shutdown = 6,  // SIGTERM
};

// A handler returns true when it handled the event; the last installed is asked first. When no
// handler takes the event, the signal's default action ends the process. Returning does not
// end the process.
using CtrlHandler = std::function<bool(CtrlEvent)>;

void add_ctrl_handler(CtrlHandler handler);

// For tests: delivers an event to the installed handlers as the control thread would.
bool dispatch_ctrl_event(CtrlEvent event);

}  // namespace os
