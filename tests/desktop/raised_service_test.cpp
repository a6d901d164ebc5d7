// The starter's raised start end to end: the real Tarn, started by a stand-in pkexec that
// clears the environment as the real one does, runs the real `tarn serve` as the user who asked,
// in the data folder that Tarn looks at (XDG_DATA_HOME), and the programs that service starts
// for the page reach the user's session.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/data_folder.h"
#include "base/running_service.h"
#include "core/service_starter.h"
#include "desktop_fakes.h"
#include "os/spawn.h"
#include "root_owned_program.h"
#include "support/test_support.h"

namespace {

using namespace desktop;
using namespace desktop_testing;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;

// What a command printed and its exit code, run as the user.
std::pair<int, std::string> as_user(const std::string& command, const std::string& out) {
    const std::string id = std::to_string(kUser);
    const int status = std::system(("setpriv --reuid=" + id + " --regid=" + id +
                                    " --clear-groups " + command + " > " + out + " 2>/dev/null")
                                       .c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out)};
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Whatever the test's end, the raised Tarn (its pid kept by the stand-in pkexec, which becomes
// it) and the service it started do not outlive it.
struct RaisedProcesses {
    std::string pid_file;
    bool ended = false;
    ~RaisedProcesses() {
        const std::string pid = read_file(pid_file);
        if (ended || pid.empty()) return;
        std::istringstream children(read_file("/proc/" + pid + "/task/" + pid + "/children"));
        for (long child; children >> child;) ::kill(static_cast<pid_t>(child), SIGKILL);
        ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    }
};

TEST(RaisedService, ServesTheDataFolderTarnLooksAtAndReachesTheUsersSession) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, as pkexec's programs run";
    if (!os::child_user_of(kUser)) GTEST_SKIP() << "no user " << kUser;
    if (std::system("command -v setpriv >/dev/null && command -v curl >/dev/null") != 0) {
        GTEST_SKIP() << "needs setpriv and curl";
    }
    RootOwnedProgram app(true);
    NEED_ROOT_OWNED(app);

    TempDir home;
    fs::permissions(home.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    const std::string out = home.file("out"), stubs = home.file("stubs");
    const std::string runtime = home.file("run"), xdg = home.file("xdgdata");
    for (const auto& folder : {out, stubs, runtime, xdg}) fs::create_directories(folder);
    fs::permissions(out, fs::perms::all);
    DesktopSettings settings;
    settings.data_folder = tarn::data_folder({std::nullopt, xdg, home.path(), std::nullopt});
    ASSERT_EQ(settings.data_folder, xdg + "/Tarnwell");
    fs::create_directories(settings.data_folder);
    for (const auto& folder : {runtime, xdg, settings.data_folder}) {
        ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
        fs::permissions(folder, fs::perms::owner_all);
    }
    write_file(home.file("notes.txt"), "x");

    // The page's open reaches this xdg-open, which notes who ran it and with which session.
    make_program(stubs + "/xdg-open",
                 "#!/bin/sh\nprintf '%s|%s|%s|%s|%s\\n' \"$(id -u)\" \"$DISPLAY\" "
                 "\"$DBUS_SESSION_BUS_ADDRESS\" \"$XDG_RUNTIME_DIR\" \"$*\" > " +
                     out + "/open.part && mv " + out + "/open.part " + out + "/open\n");
    // pkexec, once allowed: the program as root in a clean environment. The test's seam keeps
    // the service from reading the disks of this machine.
    const std::string pkexec = home.file("pkexec");
    make_program(pkexec, "#!/bin/sh\necho $$ > " + out + "/pkexec.pid\nexec env -i PATH=" + stubs +
                             ":/usr/bin:/bin PKEXEC_UID=" + std::to_string(kUser) +
                             " TARN_TEST_SEAM=blocking-drives \"$@\"\n");
    RaisedProcesses raised{out + "/pkexec.pid"};

    settings.own_path = app.program;
    settings.pkexec = pkexec;
    settings.systemctl = "/bin/false";  // no login unit
    settings.unit_folder = home.file("units");
    settings.uid = kUser;
    settings.session_env = {"DISPLAY=:77", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus",
                            "XDG_RUNTIME_DIR=" + runtime};
    // pkexec runs for real; the plain start only notes that it was asked for.
    RecordingStarter starter([&](const Command& c) -> os::Result<std::optional<int>> {
        if (c.argv[0] == pkexec) return system_program_starter().start_until_exec(c);
        return std::optional<int>(c.argv[0] == settings.systemctl ? 1 : 0);
    });
    // The service serves its user alone, so the user asks it whether it is ready.
    const auto port_of_ready_service = [&]() -> std::optional<uint16_t> {
        const auto text = tarn::read_service_file(settings.service_json_path());
        const auto port = text ? tarn::service_port_from_json(*text) : std::nullopt;
        if (!port) return std::nullopt;
        const auto [code, body] = as_user(
            "curl -sf -m 3 http://127.0.0.1:" + std::to_string(*port) + "/status", out + "/curl");
        if (code != 0 || body.find("\"entries\"") == std::string::npos) return std::nullopt;
        return port;
    };
    StartAtLogin login(settings, starter);
    ServiceStarter s{settings, starter, os::system_clock(), login, port_of_ready_service};
    const auto outcome = ensure_service(s);
    ASSERT_TRUE(std::holds_alternative<ServiceReady>(outcome))
        << std::get<ServiceFailed>(outcome).message;
    const ServiceReady ready = std::get<ServiceReady>(outcome);
    EXPECT_EQ(ready.mode, ServiceMode::elevated);
    for (const auto& line : starter.lines()) EXPECT_FALSE(line.ends_with(" serve")) << line;

    // It runs as the user who asked, in the data folder that Tarn looks at.
    const std::string info = read_file(settings.service_json_path());
    const size_t pid_at = info.find("\"pid\":") + 6;
    const std::string pid = info.substr(pid_at, info.find(',', pid_at) - pid_at);
    EXPECT_NE(read_file("/proc/" + pid + "/status").find("\nUid:\t65534\t"), std::string::npos);

    const std::string url = "http://127.0.0.1:" + std::to_string(ready.port);
    const auto opened =
        as_user("curl -s -m 5 -H 'Content-Type: application/json' --data '{\"path\":\"" +
                    home.file("notes.txt") + "\"}' " + url + "/open",
                out + "/curl");
    EXPECT_EQ(opened.second, R"({"ok":true})");
    ASSERT_TRUE(wait_until([&] { return fs::exists(out + "/open"); }, 10s));
    EXPECT_EQ(read_file(out + "/open"), "65534|:77|unix:path=" + runtime + "/bus|" + runtime + "|" +
                                            home.file("notes.txt") + "\n");

    // Quit ends the one service there is.
    EXPECT_EQ(as_user("curl -s -m 5 -X POST " + url + "/quit", out + "/curl").second,
              R"({"ok":true})");
    EXPECT_TRUE(wait_until([&] { return !fs::exists(settings.service_json_path()); }, 10s));
    const pid_t host = static_cast<pid_t>(std::stol(read_file(out + "/pkexec.pid")));
    raised.ended = wait_until([&] { return ::kill(host, 0) != 0; }, 10s);
    EXPECT_TRUE(raised.ended);
}

}  // namespace
