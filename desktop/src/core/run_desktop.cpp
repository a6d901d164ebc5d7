#include "core/run_desktop.h"

#include <memory>
#include <system_error>
#include <thread>

#include "base/running_service.h"
#include "core/hot_key_filter.h"
#include "core/http_request.h"
#include "core/pages.h"
#include "core/service_probe.h"
#include "core/service_starter.h"
#include "core/start_at_login.h"

namespace desktop {

int run_desktop(DesktopRun& run) {
    const DesktopSettings& settings = run.settings;
    Toolkit& toolkit = run.toolkit;
    if (!run.probe) {
        run.probe = [path = settings.service_json_path()] { return probe_service(path); };
    }
    // The service may end while Tarn runs, and any user may then listen on its port.
    const std::vector<uid_t> users = tarn::service_users(settings.data_folder);
    if (!run.send_quit) {
        run.send_quit = [users](uint16_t port) {
            (void)http_request(port, "POST", "/quit", users);
        };
    }
    if (!run.service_is_ours) {
        run.service_is_ours = [users](uint16_t port) {
            return tarn::connect_to_service(port, users).has_value();
        };
    }

    // Shared with the starter thread, which may still send into it after the loop ended.
    auto queue = std::make_shared<EventQueue>();
    if (auto loop = toolkit.create_loop(*queue); !loop) run.fail(window_failure, loop.error());

    const IconPixels icon = draw_icon();
    auto window = toolkit.create_window({"Tarn: Tarnwell", 980, 600, &icon});
    if (!window) run.fail(window_failure, window.error());
    if (auto view = toolkit.create_web_view({settings.web_view_folder(), loading_page()}); !view) {
        run.fail(web_view_failure, view.error());
    }

    StartAtLogin login(settings, run.starter);
    Menu& menu = toolkit.create_menu({"Starting the index...", "Open Tarn", hot_key_text,
                                      "Start at login", login.item_checked(), "Quit Tarn"});
    if (auto tray =
            toolkit.create_tray({&icon, std::string("Tarn: find any file (") + hot_key_text + ")"});
        !tray) {
        run.fail(tray.error().icon ? icon_failure : tray_failure, tray.error().why);
    }
    (void)toolkit.register_hot_key();

    try {
        std::thread([&settings, &starter = run.starter, &clock = run.clock, probe = run.probe,
                     queue] {
            StartAtLogin task(settings, starter);
            ServiceStarter s{settings, starter, clock, task, probe};
            auto outcome = ensure_service(s);
            std::visit([&queue](auto&& event) { (void)queue->send(event); }, outcome);
        }).detach();
    } catch (const std::system_error& e) {
        run.fail(thread_failure, e.what());
    }

    AppState state{*window.value(),
                   menu,
                   toolkit.clipboard(),
                   toolkit.drag(),
                   toolkit.file_manager(),
                   run.starter,
                   [&login](const std::string& program, bool on) { return login.set(program, on); },
                   run.send_quit,
                   run.service_is_ours,
                   settings.own_path.value_or(""),
                   std::nullopt,
                   true};
    const int code =
        toolkit.run_loop([&state](const LoopEvent& event) { return handle_event(state, event); });
    queue->close();
    return code;
}

}  // namespace desktop
