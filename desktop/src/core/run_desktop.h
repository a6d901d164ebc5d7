// Start-up of the desktop shell, in its fixed order: the loop and its proxy, the drawn icon, the
// hidden window with its web view on the loading page, the menu, the tray icon, the hot key and
// the one service-starter thread; then the event loop until Quit.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "core/desktop_settings.h"
#include "core/desktop_ui.h"
#include "core/event_queue.h"
#include "core/handle_event.h"
#include "core/icon_pixels.h"
#include "core/program_starter.h"
#include "os/clock.h"

namespace desktop {

struct WindowSpec {
    std::string title;
    int width = 0;  // inner size in logical pixels
    int height = 0;
    const IconPixels* icon = nullptr;
};

struct WebViewSpec {
    std::string data_folder;
    std::string initial_html;
};

struct MenuSpec {
    std::string status;
    std::string open_label;
    std::string open_accelerator;  // shown in the item's right-hand column
    std::string login_label;
    bool login_checked = false;
    std::string quit_label;
};

struct TraySpec {
    const IconPixels* icon = nullptr;
    std::string tooltip;
};

// The failure texts of start-up; each ends the process with its text and the library's own.
inline constexpr const char* window_failure = "window";
inline constexpr const char* web_view_failure = "WebKitGTK (libwebkit2gtk-4.1) is needed";
inline constexpr const char* icon_failure = "icon";
inline constexpr const char* tray_failure = "tray icon";
inline constexpr const char* thread_failure = "failed to spawn thread";

using Failure = std::string;  // the library's description of what went wrong

struct TrayFailure {
    bool icon = false;  // the pixels could not be made an icon; else the tray icon failed
    Failure why;
};

class Toolkit {
  public:
    virtual ~Toolkit() = default;
    // The event loop, draining `queue` on the main thread whenever its wake is called.
    virtual std::expected<void, Failure> create_loop(EventQueue& queue) = 0;
    virtual std::expected<Window*, Failure> create_window(const WindowSpec& spec) = 0;
    virtual std::expected<void, Failure> create_web_view(const WebViewSpec& spec) = 0;
    virtual Menu& create_menu(const MenuSpec& spec) = 0;
    // The notification-area icon with the menu; never fails for want of a tray host.
    virtual std::expected<void, TrayFailure> create_tray(const TraySpec& spec) = 0;
    // Ctrl+Alt+F; false when it cannot be had (another program holds it): no hot key then.
    virtual bool register_hot_key() = 0;
    virtual Clipboard& clipboard() = 0;
    virtual FileDrag& drag() = 0;
    virtual FileManager& file_manager() = 0;
    // Runs the loop, calling `handler` for every event, until it asks to end: its exit code.
    virtual int run_loop(const std::function<Flow(const LoopEvent&)>& handler) = 0;
};

struct DesktopRun {
    const DesktopSettings& settings;
    Toolkit& toolkit;
    ProgramStarter& starter;
    os::Clock& clock;
    // Ends the process with a start-up failure's text and the library's; does not return.
    std::function<void(const std::string& what, const Failure& why)> fail;
    // The service probe (by default probe_service at the settings' service.json).
    std::function<std::optional<uint16_t>()> probe;
    // By default POST /quit through http_request, sent only to a listener of the service's users.
    std::function<void(uint16_t)> send_quit;
    // By default whether the listener on the port belongs to the service's users.
    std::function<bool(uint16_t)> service_is_ours;
};

// Builds everything and runs the loop: the exit code of the loop's end.
int run_desktop(DesktopRun& run);

}  // namespace desktop
