#include "core/desktop_main.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "desktop_fakes.h"
#include "os/process.h"
#include "support/test_support.h"

namespace {

using namespace desktop;
using namespace desktop_testing;
using testing_support::TempDir;
namespace fs = std::filesystem;

struct Entry {
    TempDir dir;
    DesktopSettings settings;
    RecordingStarter starter;
    std::vector<uid_t> became;
    os::Result<void> become_result;
    int shells = 0;

    Entry() {
        settings.own_path = std::string("/opt/tarnwell/Tarn");
        settings.runtime_dir = dir.path();
        settings.data_folder = dir.path() + "/data";
    }
    int run(std::vector<std::string> args) {
        settings.args = std::move(args);
        return desktop_main({settings, starter,
                             [this](const os::ChildUser& a) {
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
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"--service"}, true},       {{"--service", "more", "words"}, true},
        {{"--Service"}, false},      {{"-service"}, false},
        {{"x", "--service"}, false}, {{}, false},
    };
    for (const auto& [args, service] : cases) {
        Entry e;
        EXPECT_EQ(e.run(args), 0);
        EXPECT_EQ(e.shells, service ? 0 : 1) << (args.empty() ? "" : args[0]);
        if (service) {
            ASSERT_EQ(e.starter.commands.size(), 1u);
            EXPECT_EQ(e.starter.commands[0].argv,
                      (std::vector<std::string>{"/opt/tarnwell/bin/tarn", "serve"}));
        } else {
            EXPECT_TRUE(e.starter.commands.empty());
        }
    }
}

TEST(DesktopEntry, TheServiceModeEndsWithZeroWhateverHappens) {
    Entry e;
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
    lost.settings.own_path = std::unexpected(os::Error::from_errno(ENOENT));
    EXPECT_EQ(lost.run({"--service"}), 0);
    EXPECT_EQ(lost.starter.commands[0].argv[0], "bin/tarn");
}

TEST(DesktopEntry, UnderPkexecTheServiceRunsAsTheUserWhoAsked) {
    const uid_t uid = os::effective_user();
    const auto account = os::child_user_of(uid);
    ASSERT_TRUE(account.has_value());
    Entry e;
    e.settings.root = true;
    e.settings.pkexec_uid = uid;
    EXPECT_EQ(e.run({"--service"}), 0);
    EXPECT_EQ(e.became, std::vector<uid_t>{uid});
    ASSERT_EQ(e.starter.commands.size(), 1u);
    EXPECT_EQ(e.starter.commands[0].extra_env,
              (std::vector<std::string>{"HOME=" + account->home, "USER=" + account->name,
                                        "LOGNAME=" + account->name}));

    // Nothing runs as root when the switch to the user fails.
    Entry failed;
    failed.settings.root = true;
    failed.settings.pkexec_uid = uid;
    failed.become_result = std::unexpected(os::Error::from_errno(EPERM));
    EXPECT_EQ(failed.run({"--service"}), 0);
    EXPECT_TRUE(failed.starter.commands.empty());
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
        desktop_main({e.settings, e.starter, {}, [&] {
                          (void)!::write(started[1], "s", 1);
                          ::pause();
                          return 0;
                      }});
        ::_exit(0);
    }
    ::close(started[1]);
    pollfd ready{started[0], POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 30000), 1) << "the first instance did not start";
    ::close(started[0]);
    EXPECT_EQ(e.run({}), 0);
    EXPECT_EQ(e.shells, 0);
    // The service mode ignores the lock.
    EXPECT_EQ(e.run({"--service"}), 0);
    EXPECT_EQ(e.starter.commands.size(), 1u);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(e.run({}), 0);
    EXPECT_EQ(e.shells, 1);
}

}  // namespace
