// The desktop program's entry: `--service` hosts the service; root's login-unit switches run
// under pkexec; anything else is the shell, of which one runs per user.
#pragma once

#include <functional>

#include "core/desktop_settings.h"
#include "core/program_starter.h"
#include "core/service_mode.h"

namespace desktop {

struct DesktopEntry {
    const DesktopSettings& settings;
    ProgramStarter& starter;
    BecomeUser become_user;
    // The shell once the single-instance lock is held: start-up and the loop.
    std::function<int()> run_shell;
};

// The exit code; 0 also for a second instance, which ends at once.
int desktop_main(const DesktopEntry& entry);

}  // namespace desktop
