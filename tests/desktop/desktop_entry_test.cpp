/*
 * Runs desktop_main against fakes and checks which mode an argument list selects, what gets
 * started, as which user and with which environment. An Entry bundles the settings, a recording
 * starter and two callbacks, one in place of the switch of user and one in place of the shell. A
 * test adjusts the settings first, then run() puts in the arguments, makes the call and leaves its
 * traces in the fields. Two tests reach past the fakes: one reads settings from real environment
 * variables, the other forks a process that holds the instance lock.
 */
#include "core/desktop_main.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop_fakes.h"
#include "os/process.h"
#include "os/spawn.h"
#include "root_owned_program.h"
#include "support/test_support.h"

namespace {

using namespace desktop;
using namespace desktop_testing;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// The paths in settings are derived from dir, so every Entry has a home of its own and two of them
// share an instance lock only when a test copies the home across.
struct Entry {
    TempDir dir;
    DesktopSettings settings;
    RecordingStarter starter;
    std::vector<uid_t> became;
    // Default-constructed this means success, so the switch of user is granted unless a test
    // stores an error here.
    os::Result<void> become_result;
    int shells = 0;

    Entry() {
        settings.own_path = std::string("/opt/tarnwell/Tarn");
        settings.runtime_dir = dir.path();
        settings.data_folder = dir.path() + "/data";
        settings.home = dir.path() + "/home";
    }
    // As pkexec starts this program (`program`) as root for the user `uid`.
    void raised_for(uid_t uid, const std::string& program) {
        // Replaces the path set by the constructor, because the tests that raise the program need
        // one that exists on disk.
        settings.own_path = program;
        settings.root = true;
        settings.pkexec_uid = uid;
    }
    // Only the arguments are replaced on each call. Settings, commands and counters carry over, so
    // a second run on the same Entry adds to what the first one recorded.
    int run(std::vector<std::string> args) {
        settings.args = std::move(args);
        return desktop_main({settings, starter,
                             [this](const os::ChildUser& a) {
                                 // Recorded before the answer is given, so a refused switch shows
                                 // up here too.
                                 became.push_back(a.uid);
                                 return become_result;
                             },
                             [this] {
                                 ++shells;
                                 return 0;
                             }});
    }
};

TEST(DesktopEntry, OnlyAnExactFirstServiceSwitchRunsTheServiceMode) {
    // The near misses differ in case, in the number of dashes or in position; each of them must
    // fall through to the shell, as an empty list does.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"--service"}, true}, {{"--Service"}, false},
        {{"-service"}, false}, {{"x", "--service"}, false},
        {{}, false},
    };
    for (const auto& [args, service] : cases) {
        Entry e;
        EXPECT_EQ(e.run(args), 0);
        EXPECT_EQ(e.shells, service ? 0 : 1) << (args.empty() ? "" : args[0]);
        if (service) {
            // The next check indexes the first command, so a wrong count has to stop the test
            // here. The expected program is found from the own path: /opt/tarnwell/Tarn gives
            // /opt/tarnwell/bin/tarn.
            ASSERT_EQ(e.starter.commands.size(), 1u);
            EXPECT_EQ(e.starter.commands[0].argv,
                      (std::vector<std::string>{"/opt/tarnwell/bin/tarn", "serve"}));
        } else {
            EXPECT_TRUE(e.starter.commands.empty());
        }
    }
    // The next word is the data folder: one that is no folder of the user's starts nothing.
    Entry e;
    EXPECT_EQ(e.run({"--service", "more", "words"}), 0);
    // The switch still selected the service mode, so a refused folder must not fall back to
    // opening the shell.
    EXPECT_EQ(e.shells, 0);
    EXPECT_TRUE(e.starter.commands.empty());
}

TEST(DesktopEntry, TheServiceModeEndsWithZeroWhateverHappens) {
    Entry e;
    // The starter answers with 3 here and with an error in the next case; neither may become the
    // result of desktop_main.
    e.starter = RecordingStarter(
        [](const Command&) -> os::Result<std::optional<int>> { return std::optional<int>(3); });
    EXPECT_EQ(e.run({"--service"}), 0);
    Entry missing;
    missing.starter = RecordingStarter([](const Command&) -> os::Result<std::optional<int>> {
        return std::unexpected(os::Error::from_errno(ENOENT));
    });
    EXPECT_EQ(missing.run({"--service"}), 0);
    // Without its own path the console program is looked for in ./bin.
    Entry lost;
    // The own path is itself a result that can hold an error, and the service mode has to cope
    // with that rather than give up.
    lost.settings.own_path = std::unexpected(os::Error::from_errno(ENOENT));
    EXPECT_EQ(lost.run({"--service"}), 0);
    EXPECT_EQ(lost.starter.commands[0].argv[0], "bin/tarn");
}

TEST(DesktopEntry, UnderPkexecTheServiceRunsAsTheUserWhoAsked) {
    RootOwnedProgram p;
    NEED_ROOT_OWNED(p);
    const uid_t uid = os::effective_user();
    // The expected values come from the same account lookup instead of literals, so the test holds
    // for whichever user runs it.
    const auto account = os::child_user_of(uid);
    ASSERT_TRUE(account.has_value());
    Entry e;
    e.raised_for(uid, p.program);
    EXPECT_EQ(e.run({"--service"}), 0);
    EXPECT_EQ(e.became, std::vector<uid_t>{uid});
    ASSERT_EQ(e.starter.commands.size(), 1u);
    EXPECT_EQ(e.starter.commands[0].argv, (std::vector<std::string>{p.console, "serve"}));
    // The lists are compared whole, so the order of the variables counts as well as their values.
    EXPECT_EQ(e.starter.commands[0].extra_env,
              (std::vector<std::string>{"HOME=" + account->home, "USER=" + account->name,
                                        "LOGNAME=" + account->name}));

    // Nothing runs as root when the switch to the user fails.
    Entry failed;
    failed.raised_for(uid, p.program);
    failed.become_result = std::unexpected(os::Error::from_errno(EPERM));
    EXPECT_EQ(failed.run({"--service"}), 0);
    EXPECT_TRUE(failed.starter.commands.empty());
}

TEST(DesktopEntry, TheServiceModeTakesOnlyTheUsersOwnDataFolderAndSession) {
    RootOwnedProgram p;
    NEED_ROOT_OWNED(p);
    const uid_t uid = os::effective_user();
    const auto account = os::child_user_of(uid);
    ASSERT_TRUE(account.has_value());
    TempDir dir;
    const std::string data = dir.file("xdg/Tarnwell"), runtime = dir.file("run");
    fs::create_directories(data);
    fs::create_directories(runtime);
    // The link leads to the valid data folder, so a refusal can only come from its being a link,
    // not from what lies behind it.
    fs::create_symlink(data, dir.file("link"));
    // This plain file plays two parts: a valid XAUTHORITY, and something of the wrong kind where a
    // folder is expected.
    write_file(dir.file("xauth"), "");
    const std::vector<std::string> session = {
        "DISPLAY=:5",
        "WAYLAND_DISPLAY=wayland-0",
        "XAUTHORITY=" + dir.file("xauth"),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus",
        "XDG_RUNTIME_DIR=" + runtime,
    };
    const std::vector<std::string> refused = {
        "LD_PRELOAD=" + dir.file("xauth"),  // no session variable
        "DISPLAY",
        "DISPLAY=",
        "DISPLAY=:5\nLD_PRELOAD=x",
        "DBUS_SESSION_BUS_ADDRESS=" + std::string(5000, 'a'),
        "XDG_RUNTIME_DIR=" + dir.file("link"),   // a link
        "XDG_RUNTIME_DIR=" + dir.file("xauth"),  // no folder
        "XDG_RUNTIME_DIR=run",
        "XAUTHORITY=" + runtime,
    };
    std::vector<std::string> args = {"--service", data};
    args.insert(args.end(), session.begin(), session.end());
    // The refused words follow the accepted ones, so this also checks that a bad repeat does not
    // displace an earlier good value: "DISPLAY=" must leave "DISPLAY=:5" in force.
    args.insert(args.end(), refused.begin(), refused.end());
    // The index path is derived from the data folder and comes first; the session variables follow
    // in the order they were given.
    std::vector<std::string> handed = {"TARN_INDEX=" + data + "/index.tarn"};
    handed.insert(handed.end(), session.begin(), session.end());

    // Raised by pkexec, and started by the login unit as the user itself.
    for (bool raised : {true, false}) {
        Entry e;
        e.settings.own_path = p.program;
        e.settings.uid = uid;
        // Raised, the user comes from pkexec_uid; otherwise from uid, and then the three account
        // variables are not added because the process already belongs to that user.
        if (raised) e.raised_for(uid, p.program);
        EXPECT_EQ(e.run(args), 0);
        ASSERT_EQ(e.starter.commands.size(), 1u);
        std::vector<std::string> expected;
        if (raised) {
            expected = {"HOME=" + account->home, "USER=" + account->name,
                        "LOGNAME=" + account->name};
        }
        expected.insert(expected.end(), handed.begin(), handed.end());
        EXPECT_EQ(e.starter.commands[0].extra_env, expected);
    }

    // A data folder that is not the user's own starts nothing.
    std::vector<std::string> folders = {dir.file("link"), dir.file("missing"), "xdg/Tarnwell",
                                        dir.file("xauth")};
    // Giving a folder to another user takes root, so this case joins the list only when the tests
    // run as root.
    if (uid == 0) {
        fs::create_directories(dir.file("theirs"));
        ASSERT_EQ(::chown(dir.file("theirs").c_str(), 65534, 65534), 0);
        folders.push_back(dir.file("theirs"));
    }
    for (const auto& folder : folders) {
        Entry e;
        e.raised_for(uid, p.program);
        EXPECT_EQ(e.run({"--service", folder}), 0);
        EXPECT_TRUE(e.starter.commands.empty()) << folder;
        // The folder is judged before the switch of user, so a refusal leaves no switch behind
        // either.
        EXPECT_TRUE(e.became.empty()) << folder;
    }
}

TEST(DesktopEntry, TheLockFollowsTheHomeAloneAsTheEnvironmentGivesIt) {
    const TempDir dir;
    const ScopedEnv home("HOME", dir.path());
    char name[] = "Tarn";
    char* argv[] = {name, nullptr};
    using Value = std::optional<std::string>;
    // XDG_DATA_HOME, LOCALAPPDATA and XDG_RUNTIME_DIR as two starts of one user may differ.
    const std::array<Value, 3> starts[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {dir.path() + "/xdg", std::nullopt, std::nullopt},
        {std::nullopt, dir.path() + "/apps", dir.path()},
        {dir.path() + "/xdg", std::nullopt, dir.path()},
    };
    for (const auto& [data_home, local_app_data, runtime] : starts) {
        const ScopedEnv a("XDG_DATA_HOME", data_home), b("LOCALAPPDATA", local_app_data),
            c("XDG_RUNTIME_DIR", runtime);
        // All four starts must name the same file. If the lock followed XDG_DATA_HOME, the second
        // start would look under xdg, take a different lock and run beside the first.
        EXPECT_EQ(DesktopSettings::from_environment(1, argv).instance_lock_path(),
                  dir.path() + "/.local/share/Tarnwell/Tarnwell-tray.lock");
    }
    // Without a usable HOME, the user database's home.
    const auto account = os::child_user_of(os::effective_user());
    ASSERT_TRUE(account);
    // Unset, empty and relative values all count as unusable.
    for (const Value& unusable : {Value(), Value(""), Value("relative/home")}) {
        const ScopedEnv h("HOME", unusable);
        EXPECT_EQ(DesktopSettings::from_environment(1, argv).home, account->home);
    }
}

TEST(DesktopEntry, ASecondShellEndsAtOnceWhileTheFirstHoldsTheLock) {
    Entry e;
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The first instance, in a process of its own, holds the lock until it is killed; its
        // shell runs only once the lock is taken, and says so.
        e.settings.args = {};
        // The child works on its own copy of e after the fork, so nothing it does reaches the
        // counters checked below.
        desktop_main({e.settings, e.starter, {}, [&] {
                          (void)!::write(started[1], "s", 1);
                          ::pause();
                          return 0;
                      }});
        ::_exit(0);
    }
    ::close(started[1]);
    pollfd ready{started[0], POLLIN, 0};
    // Waiting for the byte settles the order: without it the parent could take the lock first and
    // open its own shell.
    ASSERT_EQ(::poll(&ready, 1, 30000), 1) << "the first instance did not start";
    ::close(started[0]);
    EXPECT_EQ(e.run({}), 0);
    EXPECT_EQ(e.shells, 0);
    // The lock belongs to the user's home, whatever the runtime and data folders say.
    const TempDir other;
    const std::pair<std::optional<std::string>, std::string> starts[] = {
        {std::nullopt, e.settings.data_folder},
        {other.path(), e.settings.data_folder},
        {e.settings.runtime_dir, other.path() + "/Tarnwell"},
    };
    for (const auto& [runtime, data] : starts) {
        Entry second;
        // Each Entry has its own temporary home, so the home must be copied for the two to compete
        // for one lock.
        second.settings.home = e.settings.home;
        second.settings.runtime_dir = runtime;
        second.settings.data_folder = data;
        EXPECT_EQ(second.run({}), 0);
        EXPECT_EQ(second.shells, 0) << runtime.value_or("no runtime folder") << ", " << data;
    }
    // The service mode ignores the lock.
    EXPECT_EQ(e.run({"--service"}), 0);
    EXPECT_EQ(e.starter.commands.size(), 1u);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been killed and waited for by now, so its lock is gone with it and the same
    // settings open the shell.
    EXPECT_EQ(e.run({}), 0);
    EXPECT_EQ(e.shells, 1);
}

}  // namespace
