// Making sure a service answers on 127.0.0.1, preferring one with read access to every folder:
// one already running, then the login unit, then this program's service mode through pkexec
// (only for programs that no one but root may replace, given the data folder and the session),
// and only then a plain start of the console program as the user.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "core/desktop_settings.h"
#include "core/program_starter.h"
#include "core/start_at_login.h"
#include "core/user_event.h"
#include "os/clock.h"

namespace desktop {

struct ServiceStarter {
    const DesktopSettings& settings;
    ProgramStarter& starter;
    os::Clock& clock;
    StartAtLogin& login;
    std::function<std::optional<uint16_t>()> probe;  // probe_service at the settings' place
};

// Asks the probe every 200 ms until it gives a port or `window` has passed; the first probe
// comes at once.
std::optional<uint16_t> poll_for_service(ServiceStarter& s, os::Duration window);

// The one outcome of the starter thread.
std::variant<ServiceReady, ServiceFailed> ensure_service(ServiceStarter& s);

}  // namespace desktop
