// The desktop program Tarn: the tray icon, the hot key and the search window, or with
// `--service` the host of the console program's service.
#include <signal.h>

#include "core/desktop_main.h"
#include "core/run_desktop.h"
#include "gtk/gtk_toolkit.h"
#include "os/capabilities.h"
#include "os/clock.h"
#include "os/print.h"
#include "os/process.h"

int main(int argc, char** argv) {
    // Writes to a service that went away are errors, not the end of the program.
    ::signal(SIGPIPE, SIG_IGN);
    const auto settings = desktop::DesktopSettings::from_environment(argc, argv);
    auto& starter = desktop::system_program_starter();
    const desktop::DesktopEntry entry{
        settings, starter, os::become_user_with_read_access, [&] {
            desktop::GtkToolkit toolkit(settings);
            desktop::DesktopRun run{settings,
                                    toolkit,
                                    starter,
                                    os::system_clock(),
                                    [](const std::string& what, const desktop::Failure& why) {
                                        os::print_err(what + ": " + why + "\n");
                                        os::exit_process(2);
                                    },
                                    {},
                                    {},
                                    {}};
            return desktop::run_desktop(run);
        }};
    os::exit_process(desktop::desktop_main(entry));
}
