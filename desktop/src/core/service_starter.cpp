#include "core/service_starter.h"

#include "core/elevation.h"
#include "core/program_ownership.h"
#include "core/service_arguments.h"

namespace desktop {

using namespace std::chrono_literals;

// The window is checked before each probe, so a zero window gives none without probing at all.
std::optional<uint16_t> poll_for_service(ServiceStarter& s, os::Duration window) {
    const os::Instant start = s.clock.now();
    for (;;) {
        if (s.clock.now() - start >= window) return std::nullopt;
        if (auto port = s.probe()) return port;
        s.clock.sleep(200ms);
    }
}

std::variant<ServiceReady, ServiceFailed> ensure_service(ServiceStarter& s) {
    if (auto port = s.probe()) return ServiceReady{*port, ServiceMode::already_running};

    if (s.login.logon_task_exists() && s.login.start_logon_task()) {
        if (auto port = poll_for_service(s, 15s)) return ServiceReady{*port, ServiceMode::elevated};
    }

    if (!s.settings.own_path) return ServiceFailed{s.settings.own_path.error().text()};
    const std::string& own = *s.settings.own_path;
    const std::string program = service_program_path(s.settings);
    // pkexec would raise whatever lies at these paths: nothing the user could replace is asked
    // for (root's side checks the same again).
    if (!unsafe_program_reason({own, program}) &&
        run_elevated(s.starter, s.settings.pkexec, own, service_mode_arguments(s.settings),
                     false)) {
        if (auto port = poll_for_service(s, 30s)) return ServiceReady{*port, ServiceMode::elevated};
    }

    if (auto started = s.starter.start(Command{{program, "serve"}, {}, {}, false}); !started) {
        return ServiceFailed{"cannot start " + program + ": " + started.error().text()};
    }
    if (auto port = poll_for_service(s, 30s)) return ServiceReady{*port, ServiceMode::as_user};
    return ServiceFailed{"the tarn service did not start"};
}

}  // namespace desktop
