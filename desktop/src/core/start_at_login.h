// Start at login, both halves, switched together: the autostart entry that starts the desktop
// program for the user, and the system unit "Tarn indexer" that runs its service mode with read
// access to every folder when the user logs in. The unit and its polkit rule are written or
// removed by root's side of this program in one pkexec call.
#pragma once

#include <string>

#include "core/desktop_settings.h"
#include "core/program_starter.h"

namespace desktop {

// Root's side, run only as `pkexec <Tarn> <switch>`; the install switch is followed by the
// data folder that the unit's service is to use.
inline constexpr const char* install_unit_switch = "--install-login-unit";
inline constexpr const char* remove_unit_switch = "--remove-login-unit";

class StartAtLogin {
  public:
    StartAtLogin(const DesktopSettings& settings, ProgramStarter& starter)
        : settings_(settings), starter_(starter) {}

    // The unit file is there, or the unit is enabled.
    bool logon_task_exists();
    // The check mark at start: the unit is enabled and the autostart entry exists.
    bool item_checked();
    // Starts the unit as the user, which its polkit rule allows without a prompt.
    bool start_logon_task();

    // Switches both halves; true when the asked state was reached. Switching on is refused,
    // writing nothing, for a program that root's unit must not run (see program_ownership.h).
    bool set(const std::string& program, bool on);

  private:
    bool systemctl_ok(std::vector<std::string> arguments);
    bool unit_enabled();

    const DesktopSettings& settings_;
    ProgramStarter& starter_;
};

// Root's side: writes (or removes) the unit and its rule for the user who ran pkexec, and
// enables (or disables) the unit; the data folder must be that user's own. The exit code: 0
// when done.
int apply_login_unit(const DesktopSettings& settings, ProgramStarter& starter, bool on);

}  // namespace desktop
