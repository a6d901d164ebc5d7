/*
 * Feeds handle_event one event at a time and checks the traces left in fakes of the window, menu,
 * clipboard, drag, file manager and starter. A Harness owns the fakes and an AppState wired to
 * them; its helpers wrap an event in the layers handle_event expects. Page messages take effect
 * only after ready() has announced the service's port. State carries over between events on one
 * Harness, so the order of steps matters and logs are cleared where a test wants to see one step
 * alone.
 */
#include "core/handle_event.h"

#include <gtest/gtest.h>

#include "core/hot_key_filter.h"
#include "core/pages.h"
#include "desktop_fakes.h"
#include "support/test_support.h"

namespace {

using namespace desktop;
using namespace desktop_testing;
using Log = std::vector<std::string>;

// The state is declared last because it is built from the members above it. Its callbacks capture
// this, so a Harness has to stay where it was constructed.
struct Harness {
    FakeWindow window;
    FakeMenu menu;
    FakeClipboard clipboard;
    FakeDrag drag;
    FakeFileManager files;
    RecordingStarter starter;
    std::vector<std::pair<std::string, bool>> login_calls;
    // The answer given to a request to switch the start at login; false stands for a refusal.
    bool login_result = true;
    std::vector<uint16_t> quits;
    AppState state{window,
                   menu,
                   clipboard,
                   drag,
                   files,
                   starter,
                   [this](const std::string& p, bool on) {
                       login_calls.emplace_back(p, on);
                       return login_result;
                   },
                   [this](uint16_t port) { quits.push_back(port); },
                   [](uint16_t) { return true; },
                   "/opt/tarnwell/Tarn",
                   std::nullopt,
                   true};

    Flow send(const LoopEvent& e) { return handle_event(state, e); }
    Flow user(const UserEvent& e) { return send(LoopEvent{e}); }
    // The default port matches the default page of ipc(). Changing one without the other would
    // make the messages count as coming from a foreign page.
    void ready(uint16_t port = 4321) { user(ServiceReady{port, ServiceMode::as_user}); }
    void ipc(const std::string& body, const std::string& page = "http://127.0.0.1:4321/") {
        user(IpcEvent{body, page});
    }
};

// The full sequence expected when a hidden window is brought up. A minimised one has "restore" in
// it as well.
const Log shown = {"show", "front", "focus-view", "script"};

TEST(HandleEvent, TheLoopsFirstEventShowsTheWindowOnceAndCloseOnlyHides) {
    Harness h;
    h.send(LoopStarted{});
    EXPECT_EQ(h.window.log, shown);
    h.window.log.clear();
    h.send(LoopStarted{});
    EXPECT_TRUE(h.window.log.empty());
    const Flow f = h.send(CloseRequested{});
    EXPECT_FALSE(f.exit);
    EXPECT_EQ(h.window.log, Log{"hide"});
}

TEST(HandleEvent, OnlyALeftButtonReleaseOnTheTrayIconToggles) {
    using K = TrayEvent::Kind;
    struct Case {
        TrayEvent event;
        bool toggles;
    } cases[] = {
        {{K::click, MouseButton::left, ButtonState::up}, true},
        {{K::click, MouseButton::left, ButtonState::down}, false},
        {{K::click, MouseButton::right, ButtonState::up}, false},
        {{K::click, MouseButton::middle, ButtonState::up}, false},
        {{K::double_click, MouseButton::left, ButtonState::up}, false},
        {{K::pointer_enter, MouseButton::left, ButtonState::up}, false},
        {{K::pointer_move, MouseButton::left, ButtonState::up}, false},
        {{K::pointer_leave, MouseButton::left, ButtonState::up}, false},
    };
    for (const auto& c : cases) {
        // A fresh Harness per row starts with the window hidden, so a toggle can only appear as
        // the show sequence.
        Harness h;
        h.user(c.event);
        EXPECT_EQ(h.window.log, c.toggles ? shown : Log{}) << int(c.event.kind);
    }
    Harness h;
    const TrayEvent left{K::click, MouseButton::left, ButtonState::up};
    h.user(left);
    h.window.log.clear();
    h.user(left);
    // The window was visible and in front after the first click, so the second one hides it.
    EXPECT_EQ(h.window.log, Log{"hide"});
    // A minimised window is restored and brought forward, not hidden.
    h.user(left);
    h.window.iconified = true;
    h.window.focused = false;
    h.window.log.clear();
    h.user(left);
    EXPECT_EQ(h.window.log, (Log{"show", "restore", "front", "focus-view", "script"}));
}

TEST(HandleEvent, TheHotKeyShowsHidesOrBringsForward) {
    Harness h;
    // The first event has the wrong id, the second the right id but the wrong state. Acting on the
    // release too would undo each press at once.
    h.user(HotKeyEvent{hot_key_id + 1, HotKeyState::pressed});
    h.user(HotKeyEvent{hot_key_id, HotKeyState::released});
    EXPECT_TRUE(h.window.log.empty());

    h.user(HotKeyEvent{hot_key_id, HotKeyState::pressed});
    EXPECT_EQ(h.window.log, shown);
    h.window.log.clear();
    h.user(HotKeyEvent{hot_key_id, HotKeyState::pressed});
    EXPECT_EQ(h.window.log, Log{"hide"});
    // Visible behind another program: forward, not hidden.
    h.window.shown = true;
    h.window.focused = false;
    h.window.log.clear();
    h.user(HotKeyEvent{hot_key_id, HotKeyState::pressed});
    EXPECT_EQ(h.window.log, shown);
}

TEST(HandleEvent, MenuItems) {
    Harness h;
    // An unknown id must be ignored; the log then holds just the one sequence caused by the open
    // item.
    h.user(MenuEvent{"something else"});
    h.user(MenuEvent{open_item_id});
    EXPECT_EQ(h.window.log, shown);

    // The toolkit flipped the mark already; a refused switch sets it back from code.
    h.menu.checked = true;
    h.login_result = false;
    h.user(MenuEvent{login_item_id});
    EXPECT_FALSE(h.menu.checked);
    EXPECT_EQ(h.menu.set_from_code, 1);
    h.menu.checked = false;
    h.login_result = true;
    // This time the switch is accepted, so the mark stays as the toolkit left it and the count of
    // changes made from code remains at 1.
    h.user(MenuEvent{login_item_id});
    EXPECT_FALSE(h.menu.checked);
    EXPECT_EQ(h.menu.set_from_code, 1);
    // The flag passed on is the mark as it stood after the toolkit's flip: true for the first
    // click, false for the second.
    const std::vector<std::pair<std::string, bool>> calls = {{"/opt/tarnwell/Tarn", true},
                                                             {"/opt/tarnwell/Tarn", false}};
    EXPECT_EQ(h.login_calls, calls);

    // Quit before the service is known ends at once; afterwards it asks the service to quit.
    Flow f = h.user(MenuEvent{quit_item_id});
    EXPECT_TRUE(f.exit);
    EXPECT_EQ(f.exit_code, 0);
    EXPECT_TRUE(h.quits.empty());
    // A service that was already running is asked to quit in the same way, on the port it
    // reported.
    h.user(ServiceReady{5000, ServiceMode::already_running});
    f = h.user(MenuEvent{quit_item_id});
    EXPECT_TRUE(f.exit);
    EXPECT_EQ(h.quits, std::vector<uint16_t>{5000});
}

TEST(HandleEvent, TheStartersOutcomeSetsTheStatusAndThePage) {
    const std::pair<ServiceMode, const char*> modes[] = {
        {ServiceMode::as_user, "Index: slower (not administrator)"},
        {ServiceMode::elevated, "Index: fast (administrator)"},
        {ServiceMode::already_running, "Index: running"},
    };
    for (const auto& [mode, text] : modes) {
        Harness h;
        h.user(ServiceReady{8080, mode});
        EXPECT_EQ(h.menu.status, text);
        // The port is allowed before the window navigates to it, and the log fixes that order.
        EXPECT_EQ(h.window.log, (Log{"allow 8080", "navigate http://127.0.0.1:8080/"}));
        EXPECT_EQ(h.state.service_port, 8080);
    }
    Harness h;
    h.user(ServiceFailed{"cannot start /x/bin/tarn: No such file <&> \"q\""});
    EXPECT_EQ(h.menu.status, "Index: not running");
    ASSERT_EQ(h.window.log.size(), 1u);
    EXPECT_EQ(h.window.log[0],
              "html " + failure_page("cannot start /x/bin/tarn: No such file <&> \"q\""));
    // The check above compares with failure_page itself and would pass if that function stopped
    // escaping, so the escaped text is also looked for literally.
    EXPECT_NE(h.window.log[0].find("No such file &lt;&amp;&gt; &quot;q&quot;"), std::string::npos);
}

TEST(HandleEvent, PageMessagesRunTheirFileOperations) {
    testing_support::TempDir dir;
    testing_support::write_file(dir.file("a b.txt"), "x");
    const std::string file = dir.file("a b.txt");
    // The space in the name has to appear as %20 in the URI, while the clipboard is handed the
    // plain path.
    const std::string uri = "file://" + dir.path() + "/a%20b.txt";
    const std::string folder_uri = "file://" + dir.path();

    Harness h;
    h.ready();
    h.ipc(R"({"op":"open","path":")" + file + R"("})");
    h.ipc(R"({"op":"reveal","path":")" + file + R"("})");
    // From here on the file manager gives no answer. The second reveal is still tried there, then
    // falls back to opening the containing folder.
    h.files.answers = false;
    h.ipc(R"({"op":"reveal","path":")" + file + R"("})");
    h.ipc(R"({"op":"copy","path":")" + file + R"("})");
    h.ipc(R"({"op":"cut","path":")" + file + R"("})");
    h.ipc(R"({"op":"drag","path":")" + file + R"("})");
    h.ipc(R"({"op":"properties","path":")" + file + R"("})");
    // The terminal opens in the folder itself when given one, otherwise in the parent of the path.
    // That parent is not checked for existence: /gone/x yields /gone.
    h.ipc(R"({"op":"terminal","path":")" + file + R"("})");
    h.ipc(R"({"op":"terminal","path":")" + dir.path() + R"("})");
    h.ipc(R"({"op":"terminal","path":")" + dir.path() + R"(/gone/x"})");

    EXPECT_EQ(h.files.log, (Log{"show " + uri, "show " + uri, "properties " + uri}));
    EXPECT_EQ(h.clipboard.log, (Log{"copy " + file, "cut " + file}));
    EXPECT_EQ(h.drag.log, Log{uri});
    // One open, one fallback from reveal and three terminals. The properties request adds no
    // command although the file manager did not answer.
    ASSERT_EQ(h.starter.commands.size(), 5u);
    EXPECT_EQ(h.starter.lines()[0], "xdg-open " + uri);
    EXPECT_EQ(h.starter.lines()[1], "xdg-open " + folder_uri);  // no file manager answered
    for (size_t i = 2; i < 5; ++i) EXPECT_EQ(h.starter.lines()[i], "x-terminal-emulator");
    EXPECT_EQ(h.starter.commands[2].working_folder, dir.path());
    EXPECT_EQ(h.starter.commands[3].working_folder, dir.path());
    EXPECT_EQ(h.starter.commands[4].working_folder, dir.path() + "/gone");
}

TEST(HandleEvent, PageMessagesReachTheExactFileOfALookAlikePair) {
    testing_support::TempDir dir;
    // The bytes ff and fe are not valid UTF-8 and are displayed as two replacement characters. The
    // second name really contains those two characters, so both files look the same as text.
    const std::string raw = dir.file("bad\xff\xfe.txt");
    const std::string alike = dir.file("bad\xef\xbf\xbd\xef\xbf\xbd.txt");
    testing_support::write_file(raw, "seventeen bytes..");
    testing_support::write_file(alike, "twenty-one bytes.....");
    const std::string shown = R"("path":")" + dir.path() + R"(/bad\ufffd\ufffd.txt")";
    // The exact bytes travel percent-encoded in a second field, which must win over the readable
    // path when it is present.
    const std::string bytes = R"(,"path_bytes":")" + dir.path() + R"(/bad%FF%FE.txt")";

    Harness h;
    h.ready();
    for (const char* op : {"open", "copy", "drag", "terminal"}) {
        // Each operation is sent twice, first with the bytes and then without, so even positions
        // in the logs belong to the raw name and odd ones to its look-alike.
        h.ipc(std::string(R"({"op":")") + op + R"(",)" + shown + bytes + "}");
        h.ipc(std::string(R"({"op":")") + op + R"(",)" + shown + "}");
    }
    const std::string uri = "file://" + dir.path();
    // Two from open and two from terminal; copy and drag go to their own fakes.
    ASSERT_EQ(h.starter.commands.size(), 4u);
    EXPECT_EQ(h.starter.lines()[0], "xdg-open " + uri + "/bad%FF%FE.txt");
    EXPECT_EQ(h.starter.lines()[1], "xdg-open " + uri + "/bad%EF%BF%BD%EF%BF%BD.txt");
    EXPECT_EQ(h.clipboard.log, (Log{"copy " + raw, "copy " + alike}));
    EXPECT_EQ(h.drag.log, (Log{uri + "/bad%FF%FE.txt", uri + "/bad%EF%BF%BD%EF%BF%BD.txt"}));
    // Both files lie in the same folder, so the terminal cannot tell them apart.
    EXPECT_EQ(h.starter.commands[2].working_folder, dir.path());
    EXPECT_EQ(h.starter.commands[3].working_folder, dir.path());
}

TEST(HandleEvent, PageMessagesCountOnlyFromTheServicesPage) {
    const std::string open = R"({"op":"open","path":"/etc/hostname"})";
    Harness h;
    h.ipc(open);  // the service is not known yet
    h.ready(4321);
    h.ipc(open, "about:blank");
    // The port 43210 begins with 4321, so comparing the address without its closing slash would
    // let this page through.
    h.ipc(open, "http://127.0.0.1:43210/");
    h.ipc(open, "http://localhost:4321/");
    // The right address appears here only inside the query of another site, so searching for it
    // anywhere in the text would not be enough.
    h.ipc(open, "https://example.org/?http://127.0.0.1:4321/");
    EXPECT_TRUE(h.starter.commands.empty());
    // A query after the service's own address is accepted, and the single line expected below
    // shows that none of the earlier messages was kept and run late.
    h.ipc(open, "http://127.0.0.1:4321/?q=x");
    EXPECT_EQ(h.starter.lines(), Log{"xdg-open file:///etc/hostname"});
}

}  // namespace
