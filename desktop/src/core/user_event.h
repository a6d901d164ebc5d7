// The events that reach the desktop program's event loop: from the tray icon, the menu, the hot
// key, the page in the web view and the service starter, plus the loop's and the window's own.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace desktop {

// How the running service was reached.
enum class ServiceMode : uint8_t {
    as_user = 0,          // started by this program as the plain user
    elevated = 1,         // started through the login unit or the elevated re-launch
    already_running = 2,  // it already answered when this program started
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };

struct TrayEvent {
    enum class Kind { click, double_click, pointer_enter, pointer_move, pointer_leave };
    Kind kind = Kind::click;
    MouseButton button = MouseButton::left;
    ButtonState state = ButtonState::up;
};

struct MenuEvent {
    std::string id;  // the chosen item's id
};

enum class HotKeyState { pressed, released };

struct HotKeyEvent {
    uint32_t id = 0;
    HotKeyState state = HotKeyState::pressed;
};

struct IpcEvent {
    std::string body;      // the page's message exactly as posted
    std::string page_uri;  // what the web view showed when the message arrived
};

struct ServiceReady {
    uint16_t port = 0;
    ServiceMode mode = ServiceMode::as_user;
};

struct ServiceFailed {
    std::string message;
};

using UserEvent =
    std::variant<TrayEvent, MenuEvent, HotKeyEvent, IpcEvent, ServiceReady, ServiceFailed>;

// The loop's start notice and the window's close request come from the toolkit itself.
struct LoopStarted {};
struct CloseRequested {};

using LoopEvent = std::variant<LoopStarted, CloseRequested, UserEvent>;

}  // namespace desktop
