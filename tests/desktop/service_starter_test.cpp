/*
 * Tests ensure_service() against a simulated desktop: a World holds the settings, the answer of
 * each outside program and a fake clock on which the waits are measured. run() builds a
 * ServiceStarter from these and adds a probe that reports a port once the clock reaches up_since.
 * The command callback sets up_since when the chosen step runs, so launching and probing meet only
 * through that field and the clock. A test fills in its World first, calls run() once, then checks
 * the outcome, the recorded commands and the time spent.
 */
#include "core/service_starter.h"

#include <gtest/gtest.h>

#include "desktop_fakes.h"
#include "root_owned_program.h"
#include "support/fake_clock.h"
#include "support/test_support.h"

namespace {

using namespace desktop;
using namespace desktop_testing;
using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// The world the starter meets: whether the login unit exists, what pkexec and systemctl answer,
// whether the console program starts, and from which moment on a service answers.
struct World {
    testing_support::TempDir dir;
    RootOwnedProgram program;
    DesktopSettings settings;
    bool unit_file = false;
    int systemctl_start = 0;
    std::optional<int> pkexec;  // none: it ran the program
    bool serve_starts = true;
    // The service answers this long after the step that starts it, or never.
    std::optional<os::Duration> answers_after;
    const char* answering_step = "";

    testing_support::FakeClock clock;
    // Clock reading from which the probe in run() finds a port. Empty means nothing answers; a
    // test that sets it before run() has a service that is already up.
    std::optional<os::Duration> up_since;
    // Gives an exit code, an empty optional where pkexec went on to run the program, or an error
    // where nothing could be started. It captures this, so a World must stay where it was built.
    RecordingStarter starter{[this](const Command& c) -> os::Result<std::optional<int>> {
        const std::string& program = c.argv[0];
        std::string step;
        std::optional<int> code = 0;
        if (program == settings.systemctl && c.argv[1] == "is-enabled") {
            return std::optional<int>(unit_file ? 0 : 1);
        }
        if (program == settings.systemctl && c.argv[1] == "start") {
            step = "unit";
            code = systemctl_start;
        } else if (program == settings.pkexec) {
            step = "pkexec";
            code = pkexec;
        } else {
            step = "serve";
            // Returns before the step is compared below, so a start that fails cannot make the
            // service answer.
            if (!serve_starts) return std::unexpected(os::Error::from_errno(ENOENT));
        }
        // The first run of the answering step fixes the moment and later ones leave it. A step run
        // at 15 s with answers_after at 1 s gives 16 s.
        if (step == answering_step && answers_after && !up_since) {
            up_since = clock.elapsed + *answers_after;
        }
        return code;
    }};
    StartAtLogin login{settings, starter};

    World() {
        settings.own_path = program.program;
        settings.unit_folder = dir.path();
        settings.data_folder = dir.file("data/Tarnwell");
        settings.session_env = {"DISPLAY=:5", "XDG_RUNTIME_DIR=/run/user/1000"};
        settings.uid = 1000;
        // relaunch() dereferences real_path() of this folder, so it has to exist before a test
        // builds the expected command.
        std::filesystem::create_directories(settings.data_folder);
    }

    std::variant<ServiceReady, ServiceFailed> run() {
        if (unit_file) testing_support::write_file(dir.file("tarnwell-indexer@1000.service"), "");
        ServiceStarter s{settings, starter, clock, login, [this]() -> std::optional<uint16_t> {
                             if (up_since && clock.elapsed >= *up_since) return 7777;
                             return std::nullopt;
                         }};
        return ensure_service(s);
    }
    // pkexec's start of this program's service mode, given the data folder and the session.
    std::string relaunch() const {
        return "/usr/bin/pkexec " + program.program + " --service " +
               *os::real_path(settings.data_folder) + " DISPLAY=:5 XDG_RUNTIME_DIR=/run/user/1000";
    }
    std::string serve() const { return program.console + " serve"; }
    std::vector<std::string> programs() const {
        Log out;
        for (const auto& line : starter.lines()) {
            // is-enabled only asks about the unit, so it is dropped and the tests compare just the
            // commands that start something.
            if (line.find("is-enabled") == std::string::npos) out.push_back(line);
        }
        return out;
    }
};

const std::string unit_start =
    "/usr/bin/systemctl start --no-ask-password tarnwell-indexer@1000.service";

ServiceReady ready(const std::variant<ServiceReady, ServiceFailed>& outcome) {
    // ADD_FAILURE does not end the test, so a failed outcome is reported here and a default
    // ServiceReady keeps the caller's checks from reading the wrong alternative.
    if (const auto* f = std::get_if<ServiceFailed>(&outcome)) ADD_FAILURE() << f->message;
    return std::get_if<ServiceReady>(&outcome) ? std::get<ServiceReady>(outcome) : ServiceReady{};
}

TEST(EnsureService, ARunningServiceIsTakenAsItIs) {
    World w;
    w.up_since = 0s;
    const auto r = ready(w.run());
    EXPECT_EQ(r.port, 7777);
    EXPECT_EQ(r.mode, ServiceMode::already_running);
    EXPECT_TRUE(w.programs().empty());  // no unit, no prompt
}

TEST(EnsureService, TheLoginUnitFirstThenPkexecThenAPlainStart) {
    NEED_ROOT_OWNED(World().program);
    {
        World w;  // the unit answers within its 15 s
        w.unit_file = true;
        w.answering_step = "unit";
        w.answers_after = 3s;
        const auto r = ready(w.run());
        EXPECT_EQ(r.mode, ServiceMode::elevated);
        EXPECT_EQ(w.programs(), Log{unit_start});
    }
    {
        World w;  // a unit that does not answer in 15 s leads on to the prompt
        w.unit_file = true;
        w.pkexec = std::nullopt;
        w.answering_step = "pkexec";
        w.answers_after = 1s;
        const auto r = ready(w.run());
        EXPECT_EQ(r.mode, ServiceMode::elevated);
        EXPECT_EQ(w.programs(), (Log{unit_start, w.relaunch()}));
        EXPECT_GE(w.clock.elapsed, 15s);
    }
    for (int declined : {126, 127, 1}) {
        World w;  // a dismissed or refused prompt leads at once to the plain start
        w.pkexec = declined;
        w.answering_step = "serve";
        w.answers_after = 2s;
        const auto r = ready(w.run());
        EXPECT_EQ(r.mode, ServiceMode::as_user);
        EXPECT_EQ(w.programs(), (Log{w.relaunch(), w.serve()}));
        // The service answers 2 s after the plain start, so a total under 3 s leaves no room for a
        // wait after the refusal.
        EXPECT_LT(w.clock.elapsed, 3s);
    }
}

TEST(EnsureService, AProgramTheUserCouldReplaceIsNeverRaised) {
    World w;
    testing_support::TempDir home;  // under /tmp, which everyone may write
    make_program(home.file("app/Tarn"));
    make_program(home.file("app/bin/tarn"));
    w.settings.own_path = home.file("app/Tarn");
    w.pkexec = std::nullopt;  // pkexec would have allowed it
    w.answering_step = "serve";
    w.answers_after = 1s;
    const auto r = ready(w.run());
    EXPECT_EQ(r.mode, ServiceMode::as_user);
    // The plain start takes bin/tarn from the folder of own_path, so moving own_path moves the
    // console program with it.
    EXPECT_EQ(w.programs(), Log{home.file("app/bin/tarn") + " serve"});
    EXPECT_LT(w.clock.elapsed, 2s);
}

TEST(EnsureService, Failures) {
    NEED_ROOT_OWNED(World().program);
    {
        World w;
        w.pkexec = 126;
        w.serve_starts = false;
        const auto r = w.run();
        ASSERT_TRUE(std::holds_alternative<ServiceFailed>(r));
        EXPECT_EQ(std::get<ServiceFailed>(r).message,
                  "cannot start " + w.program.console + ": " + os::errno_text(ENOENT));
    }
    {
        World w;  // nothing ever answers: both windows pass
        w.unit_file = true;
        w.systemctl_start = 0;
        w.pkexec = std::nullopt;
        const auto r = w.run();
        ASSERT_TRUE(std::holds_alternative<ServiceFailed>(r));
        EXPECT_EQ(std::get<ServiceFailed>(r).message, "the tarn service did not start");
        // The unit takes 15 s of the 75 s, which leaves 60 s for the prompt and the plain start
        // together. The upper bound of 76 s shows that no further wait is added.
        EXPECT_GE(w.clock.elapsed, 75s);
        EXPECT_LT(w.clock.elapsed, 76s);
        EXPECT_EQ(w.programs(), (Log{unit_start, w.relaunch(), w.serve()}));
    }
    {
        World w;
        // Without its own path the starter has nothing to launch: the lookup's error text becomes
        // the message and no program is run.
        w.settings.own_path = std::unexpected(os::Error::from_errno(ENOENT));
        const auto r = w.run();
        ASSERT_TRUE(std::holds_alternative<ServiceFailed>(r));
        EXPECT_EQ(std::get<ServiceFailed>(r).message, os::errno_text(ENOENT));
        EXPECT_TRUE(w.programs().empty());
    }
}

}  // namespace
