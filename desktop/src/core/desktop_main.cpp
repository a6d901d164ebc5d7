#include "core/desktop_main.h"

#include "core/start_at_login.h"
#include "os/capabilities.h"
#include "os/file.h"
#include "os/single_instance.h"

namespace desktop {

int desktop_main(const DesktopEntry& entry) {
    const DesktopSettings& s = entry.settings;
    const std::string first = s.args.empty() ? std::string() : s.args.front();
    if (first == "--service") return run_service_mode(s, entry.starter, entry.become_user);
    if (first == install_unit_switch) return apply_login_unit(s, entry.starter, true);
    if (first == remove_unit_switch) return apply_login_unit(s, entry.starter, false);

    // The shell hands no capability to what it starts (file managers, terminals, the service).
    os::clear_ambient_capabilities();
    // The lock's folder and the data folder (the web view's data) name what the index holds, so
    // they are the user's alone, as the console program makes them; by default they are one.
    (void)os::create_dirs(s.instance_lock_folder(), 0700);
    auto lock = os::hold_single_instance_lock(s.instance_lock_path());
    if (!lock || !*lock) return 0;
    (void)os::create_dirs(s.data_folder, 0700);
    return entry.run_shell();
}

}  // namespace desktop
