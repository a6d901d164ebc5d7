/*
 * Runs the desktop program's start-up against a fake toolkit, a recording starter and a fake
 * clock, so that order, texts and ending can be checked without a display. Startup bundles these
 * with settings in a temporary folder, and go() hands them to run_desktop. The fake loop takes
 * events from the queue given to create_loop, passes them to the handler and returns its exit
 * code. A failed service start queues a quit, so such a run ends by itself; a run whose service
 * becomes ready needs a quit in after_ready.
 */
#include "core/run_desktop.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "core/page_origin.h"
#include "desktop_fakes.h"
#include "support/fake_clock.h"
#include "support/stranger_listener.h"
#include "support/test_support.h"

namespace {

using namespace desktop;
using namespace desktop_testing;
using Log = std::vector<std::string>;

// Records what start-up asks for, in order, and runs a loop that takes the queue's events.
class FakeToolkit : public Toolkit {
  public:
    std::expected<void, Failure> create_loop(EventQueue& q) override {
        log.push_back("loop");
        // run_loop reads this pointer, so create_loop has to come first.
        queue = &q;
        // The wake sets a flag under the mutex besides notifying, so one that comes before
        // run_loop waits is not lost.
        q.set_wake([this] {
            std::lock_guard lock(mutex);
            woken = true;
            cv.notify_all();
        });
        return {};
    }
    std::expected<Window*, Failure> create_window(const WindowSpec& spec) override {
        log.push_back("window " + spec.title + " " + std::to_string(spec.width) + "x" +
                      std::to_string(spec.height));
        // The attempt is logged before it fails, so the log also shows the step that start-up
        // stopped at.
        if (fail_window) return std::unexpected("no display");
        // Byte 27 of the icon, the last byte of the pixel at index 6 with four bytes to a pixel.
        // The field starts at -1, so a test that finds 0xFF knows the icon was read here.
        icon_first_pixel = (*spec.icon)[6 * 4 + 3];
        return &window;
    }
    std::expected<void, Failure> create_web_view(const WebViewSpec& spec) override {
        log.push_back("web view " + spec.data_folder);
        initial_html = spec.initial_html;
        return {};
    }
    Menu& create_menu(const MenuSpec& spec) override {
        log.push_back("menu " + spec.open_label + "|" + spec.open_accelerator + "|" + spec.status +
                      "|" + spec.login_label + (spec.login_checked ? " [x]" : " [ ]") + "|" +
                      spec.quit_label);
        return menu;
    }
    std::expected<void, TrayFailure> create_tray(const TraySpec& spec) override {
        log.push_back("tray " + spec.tooltip);
        if (fail_tray) return std::unexpected(TrayFailure{false, "no host"});
        return {};
    }
    bool register_hot_key() override {
        log.push_back("hot key");
        return false;  // another program holds it: start-up goes on
    }
    Clipboard& clipboard() override { return clip; }
    FileDrag& drag() override { return drag_; }
    FileManager& file_manager() override { return files; }
    int run_loop(const std::function<Flow(const LoopEvent&)>& handler) override {
        log.push_back("run");
        // Handed over before any queued event is taken; its result is ignored, so the handler
        // cannot end the loop at this point.
        handler(LoopStarted{});
        for (;;) {
            std::unique_lock lock(mutex);
            // Waits for the flag, not for the bare notification, and clears it under the lock. The
            // lock is dropped before events are handled, because a send from this thread that
            // wakes the queue would lock the same mutex again and hang.
            cv.wait(lock, [this] { return woken; });
            woken = false;
            lock.unlock();
            for (auto& e : queue->take_all()) {
                // The text is kept for the test and a quit is queued. The handler still gets the
                // failure first, further down in this round, and meets the quit in a later one.
                if (std::holds_alternative<ServiceFailed>(e)) {
                    failure = std::get<ServiceFailed>(e).message;
                    queue->send(MenuEvent{quit_item_id});
                }
                if (std::holds_alternative<ServiceReady>(e)) {
                    // Queued before the handler sees ServiceReady but taken in a later round, so
                    // these events meet a handler that already knows the port.
                    for (const auto& next : after_ready) queue->send(next);
                }
                const Flow f = handler(e);
                // Leaves at once: events after this one in the same round are dropped.
                if (f.exit) return f.exit_code;
            }
        }
    }

    Log log;
    bool fail_window = false, fail_tray = false;
    FakeWindow window;
    FakeMenu menu;
    FakeClipboard clip;
    FakeDrag drag_;
    FakeFileManager files;
    EventQueue* queue = nullptr;
    std::vector<UserEvent> after_ready;  // sent once the service is ready
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
    std::string initial_html, failure;
    int icon_first_pixel = -1;
};

// Carries the failed step's name and the reason out of run_desktop to the test.
struct Failed {
    std::string what, why;
};

struct Startup {
    testing_support::TempDir dir;
    DesktopSettings settings;
    FakeToolkit toolkit;
    // Nothing answers: systemctl has no unit, pkexec is dismissed, the console program is gone.
    RecordingStarter starter{[](const Command& c) -> os::Result<std::optional<int>> {
        if (c.argv[0] == "/usr/bin/pkexec") return std::optional<int>(126);
        if (c.argv[0] == "/usr/bin/systemctl") return std::optional<int>(1);
        // Any other program is reported as not found, which is where the "cannot start" text in
        // the first test comes from.
        return std::unexpected(os::Error::from_errno(ENOENT));
    }};
    testing_support::FakeClock clock;
    // By default no service is ever found, so start-up has to go on to the starter.
    std::function<std::optional<uint16_t>()> probe = [] { return std::optional<uint16_t>(); };
    std::function<void(uint16_t)> send_quit = [](uint16_t) {};

    Startup() {
        // The console program is looked for beside it: /opt/tarnwell/Tarn leads to
        // /opt/tarnwell/bin/tarn.
        settings.own_path = std::string("/opt/tarnwell/Tarn");
        settings.data_folder = dir.path();
        settings.unit_folder = dir.path() + "/units";
        settings.config_home = dir.path();
    }
    int go() {
        DesktopRun run{settings,
                       toolkit,
                       starter,
                       clock,
                       [](const std::string& what, const Failure& why) {
                           // Throwing instead of returning keeps run_desktop from going on past
                           // the failed step.
                           throw Failed{what, why};
                       },
                       probe,
                       send_quit,
                       {}};
        return run_desktop(run);
    }
};

TEST(RunDesktop, BuildsEverythingInOrderShowsTheWindowFirstAndEndsOnQuit) {
    Startup r;
    EXPECT_EQ(r.go(), 0);
    EXPECT_EQ(r.toolkit.log,
              (Log{"loop", "window Tarn: Tarnwell 980x600", "web view " + r.dir.path() + "/webview",
                   "menu Open Tarn|Ctrl+Alt+F|Starting the index...|Start at login [ ]|Quit Tarn",
                   "tray Tarn: find any file (Ctrl+Alt+F)", "hot key", "run"}));
    EXPECT_EQ(r.toolkit.icon_first_pixel, 0xFF);
    EXPECT_TRUE(r.toolkit.initial_html.find(">Starting Tarn...</body>") != std::string::npos);
    // front() on an empty vector is undefined, so the test has to stop here if the window was
    // never used.
    ASSERT_FALSE(r.toolkit.window.log.empty());
    EXPECT_EQ(r.toolkit.window.log.front(), "show");
    EXPECT_EQ(r.toolkit.failure, "cannot start /opt/tarnwell/bin/tarn: " + os::errno_text(ENOENT));
    EXPECT_EQ(r.toolkit.menu.status, "Index: not running");
}

TEST(RunDesktop, StartUpFailuresEndWithTheirFixedTexts) {
    Startup window;
    window.toolkit.fail_window = true;
    try {
        window.go();
        ADD_FAILURE() << "no failure";
    } catch (const Failed& f) {
        EXPECT_EQ(f.what, "window");
        EXPECT_EQ(f.why, "no display");
    }
    Startup tray;
    tray.toolkit.fail_tray = true;
    try {
        tray.go();
        ADD_FAILURE() << "no failure";
    } catch (const Failed& f) {
        EXPECT_EQ(f.what, "tray icon");
        // The tray being the last entry shows that neither the hot key nor the loop was reached.
        EXPECT_EQ(tray.toolkit.log.back(), "tray Tarn: find any file (Ctrl+Alt+F)");
    }
}

TEST(RunDesktop, AServicePortThatAnotherUserTookLaterGetsNoQuitAndItsPageNoFileOperation) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    // The service answered at start and ended later; another user now listens on its port.
    testing_support::StrangerListener stranger;
    ASSERT_TRUE(stranger.ok());
    Startup r;
    const uint16_t port = stranger.port();
    r.probe = [port] { return std::optional<uint16_t>(port); };
    r.send_quit = nullptr;  // the real ones
    // The order matters: the page's request has to be handled before the quit ends the loop.
    r.toolkit.after_ready = {
        IpcEvent{R"({"op":"open","path":")" + r.dir.path() + R"("})", service_url(port)},
        MenuEvent{quit_item_id}};
    EXPECT_EQ(r.go(), 0);
    // Shows that the port was accepted at start; without this the two checks below would pass even
    // if no service had been found.
    EXPECT_EQ(r.toolkit.menu.status, "Index: running");
    for (const auto& line : r.starter.lines())
        EXPECT_EQ(line.find("xdg-open"), std::string::npos) << line;
    EXPECT_EQ(stranger.requests(), 0);
}

}  // namespace
