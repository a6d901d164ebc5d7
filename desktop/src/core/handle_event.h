// The desktop program's whole reaction to the outside world, one event at a time on the main
// thread: showing and hiding the window, the menu, start at login, quitting, the service
// starter's outcome and the page's file operations.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/desktop_ui.h"
#include "core/program_starter.h"
#include "core/user_event.h"

namespace desktop {

struct AppState {
    Window& window;
    Menu& menu;
    Clipboard& clipboard;
    FileDrag& drag;
    FileManager& file_manager;
    ProgramStarter& starter;
    // Switches start at login for this program's path; true when the asked state was reached.
    std::function<bool(const std::string& program, bool on)> set_start_at_login;
    // Sends POST /quit to the service; blocks up to about 2.3 s.
    std::function<void(uint16_t port)> send_quit;
    // Whether the listener on the port is still a service of this user's: one that died may
    // have left its port to another user, whose page must not reach the file operations.
    std::function<bool(uint16_t port)> service_is_ours;
    std::string own_path;  // empty when it cannot be determined

    std::optional<uint16_t> service_port;
    bool show_at_start = true;
};

// What the loop does next.
struct Flow {
    bool exit = false;
    int exit_code = 0;
};

Flow handle_event(AppState& state, const LoopEvent& event);

// Shows and focuses the window with the search box ready, or hides it.
void show_window(AppState& state, bool show);

// The menu's status line for the service starter's outcome.
std::string status_text(ServiceMode mode);
inline constexpr const char* status_not_running = "Index: not running";

}  // namespace desktop
