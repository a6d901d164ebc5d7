#include "core/handle_event.h"

#include "core/file_uri.h"
#include "core/hot_key_filter.h"
#include "core/ipc_message.h"
#include "core/page_origin.h"
#include "core/pages.h"
#include "os/file.h"

namespace desktop {

namespace {

void start_for_user(AppState& state, Command command) {
    (void)state.starter.start(command);
}

void run_ipc(AppState& state, const IpcEvent& event) {
    // Only the service's own page may ask for file operations.
    if (!ipc_allowed(event.page_uri, state.service_port)) return;
    const auto message = parse_ipc_message(event.body);
    if (!message || !state.service_is_ours || !state.service_is_ours(*state.service_port)) return;
    const std::string& path = message->path;
    switch (message->op) {
        case IpcOp::open:
            start_for_user(state, {{"xdg-open", file_uri(path)}, {}, {}, false});
            break;
        case IpcOp::reveal:
            state.file_manager.show_item(file_uri(path), [&state, parent = parent_folder(path)] {
                start_for_user(state, {{"xdg-open", file_uri(parent)}, {}, {}, false});
            });
            break;
        case IpcOp::copy:
            state.clipboard.put_file(path, false);
            break;
        case IpcOp::cut:
            state.clipboard.put_file(path, true);
            break;
        case IpcOp::drag:
            state.drag.start(file_uri(path));
            break;
        case IpcOp::terminal: {
            const auto meta = os::file_meta(path, true);
            const std::string folder = meta && meta->is_dir ? path : parent_folder(path);
            start_for_user(state, {{"x-terminal-emulator"}, folder, {}, false});
            break;
        }
        case IpcOp::properties:
            state.file_manager.show_properties(file_uri(path));
            break;
    }
}

void run_menu(AppState& state, const MenuEvent& event, Flow& flow) {
    if (event.id == open_item_id) {
        show_window(state, true);
    } else if (event.id == login_item_id) {
        // The toolkit has already flipped the mark: it shows what the user asks for.
        const bool wanted = state.menu.login_checked();
        if (!state.set_start_at_login(state.own_path, wanted)) {
            // The change failed, so the mark goes back to what it was.
            state.menu.set_login_checked(!wanted);
        }
    } else if (event.id == quit_item_id) {
        // Before the service has reported its port there is nobody to tell, and the loop ends all
        // the same.
        if (state.service_port) state.send_quit(*state.service_port);
        flow = Flow{true, 0};
    }
}

}  // namespace

std::string status_text(ServiceMode mode) {
    switch (mode) {
        case ServiceMode::as_user:
            return "Index: slower (not administrator)";
        case ServiceMode::elevated:
            return "Index: fast (administrator)";
        case ServiceMode::already_running:
            return "Index: running";
    }
    return "Index: running";
}

void show_window(AppState& state, bool show) {
    Window& w = state.window;
    if (!show) {
        w.set_visible(false);
        return;
    }
    w.set_visible(true);
    if (w.minimised()) w.restore();
    // The window's state is asked again after the calls above, so one that is still hidden or
    // minimised, or already has the focus, is not raised.
    if (w.visible() && !w.minimised() && !w.has_focus()) w.bring_to_front();
    w.focus_web_view();
    w.run_script(focus_search_script);
}

Flow handle_event(AppState& state, const LoopEvent& event) {
    Flow flow;
    if (std::holds_alternative<LoopStarted>(event)) {
        if (state.show_at_start) {
            // Cleared so that a further LoopStarted would not show the window again.
            state.show_at_start = false;
            show_window(state, true);
        }
        return flow;
    }
    if (std::holds_alternative<CloseRequested>(event)) {
        // Closing only hides the window; the loop goes on.
        show_window(state, false);
        return flow;
    }
    // std::get throws for any other alternative, so a new kind of LoopEvent needs its own branch
    // above.
    const UserEvent& user = std::get<UserEvent>(event);
    if (const auto* tray = std::get_if<TrayEvent>(&user)) {
        // Acts on the release alone, so the press and release of one click do not toggle the
        // window twice.
        if (tray->kind == TrayEvent::Kind::click && tray->button == MouseButton::left &&
            tray->state == ButtonState::up) {
            // A minimised window counts as hidden, so the click brings it back.
            const bool shown = state.window.visible() && !state.window.minimised();
            show_window(state, !shown);
        }
    } else if (const auto* menu = std::get_if<MenuEvent>(&user)) {
        run_menu(state, *menu, flow);
    } else if (const auto* key = std::get_if<HotKeyEvent>(&user)) {
        if (key->id == hot_key_id && key->state == HotKeyState::pressed) {
            if (state.window.visible()) {
                // A visible window without the focus is brought forward; only a focused one is
                // hidden.
                show_window(state, !state.window.has_focus());
            } else {
                show_window(state, true);
            }
        }
    } else if (const auto* ipc = std::get_if<IpcEvent>(&user)) {
        run_ipc(state, *ipc);
    } else if (const auto* ready = std::get_if<ServiceReady>(&user)) {
        state.service_port = ready->port;
        state.menu.set_status(status_text(ready->mode));
        // Must come before navigate, since the web view may show the service's pages only once
        // their port is allowed.
        state.window.allow_service(ready->port);
        state.window.navigate(service_url(ready->port));
    } else if (const auto* failed = std::get_if<ServiceFailed>(&user)) {
        state.menu.set_status(status_not_running);
        state.window.load_html(failure_page(failed->message));
    }
    return flow;
}

}  // namespace desktop
