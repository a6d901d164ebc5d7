/*
 * Runs the service program and waits for its end, as the asking user when started through pkexec.
 */
#include "core/service_mode.h"

namespace desktop {

int run_service_mode(const DesktopSettings& settings, ProgramStarter& starter,
                     const BecomeUser& become_user) {
    Command command{{service_program_path(settings), "serve"}, {}, {}, false};
    if (settings.root && settings.pkexec_uid) {
        const auto account = os::child_user_of(*settings.pkexec_uid);
        // Must come before the start, or the service would run as root with root's HOME.
        if (!account || !become_user(*account)) return 0;
        command.extra_env = {"HOME=" + account->home, "USER=" + account->name,
                             "LOGNAME=" + account->name};
    }
    (void)starter.run(command);
    return 0;
}

}  // namespace desktop
