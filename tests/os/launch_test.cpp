/*
 * Starts real programs through os::spawn_program and checks what reaches them: environment
 * variables, exit codes and capabilities. The programs are small shell commands that write what
 * they see to a file in a temporary folder, which the test reads once they have ended.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/capabilities.h"
#include "os/process.h"
#include "os/spawn.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Waits for the program before reading, since the file is complete only then. A failed start is
// reported, but the read still follows.
std::string run_and_read(const std::vector<std::string>& argv, const std::string& out,
                         const os::SpawnOptions& options = {}) {
    auto pid = os::spawn_program(argv, options);
    EXPECT_TRUE(pid.has_value());
    if (pid) (void)os::wait_program(*pid);
    return read_file(out);
}

TEST(Spawn, ExtraVariablesReplaceTheInheritedOnes) {
    TempDir dir;
    testing_support::ScopedEnv home("HOME", "/root-home");
    os::SpawnOptions o;
    o.extra_env = {"HOME=/user-home", "TARN_NEW=1"};
    const std::string out = dir.file("env");
    // With sh -c the argument after the script becomes $0, so the path needs no quoting inside it.
    // sort makes the order of the two lines fixed.
    const std::string text = run_and_read(
        {"sh", "-c", "env | grep -E '^(HOME|TARN_NEW)=' | sort > \"$0\"", out}, out, o);
    EXPECT_EQ(text, "HOME=/user-home\nTARN_NEW=1\n");
}

TEST(Spawn, ALauncherThatEndsGivesItsCodeOneThatRunsAProgramGivesNone) {
    TempDir dir;
    const std::string launcher = dir.file("launch");
    // With "go" the script replaces itself with sleep; any other argument becomes its exit code.
    write_file(launcher, "#!/bin/sh\n[ \"$1\" = go ] && exec sleep 0.2\nexit \"$1\"\n");
    ::chmod(launcher.c_str(), 0755);
    auto pid = os::spawn_program({launcher, "126"});
    ASSERT_TRUE(pid.has_value());
    auto ended = os::wait_exit_or_exec(*pid, launcher, 5ms);
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(*ended, std::optional<int>(126));
    pid = os::spawn_program({launcher, "go"});
    ASSERT_TRUE(pid.has_value());
    // After the exec the process keeps its pid but no longer runs the launcher, which is what
    // yields an empty result instead of an exit code.
    auto ran = os::wait_exit_or_exec(*pid, launcher, 5ms);
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ(*ran, std::nullopt);
}

// Root hands CAP_DAC_READ_SEARCH to exactly one program: the next one it starts as the user.
// That program clears its ambient set, so what it starts in turn gets nothing.
TEST(Capabilities, TheReadCapabilityReachesOneProgramAndNoFurther) {
    if (os::effective_user() != 0) GTEST_SKIP() << "needs root";
    const auto nobody = os::child_user_of(65534);
    if (!nobody) GTEST_SKIP() << "no user 65534 on this machine";
    // The folder is opened to everyone because the shells below write into it as user 65534.
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    // Changing user would affect the rest of the test run, so it happens in a forked child. The
    // child leaves with _exit, never returning into googletest, and the codes 10, 11 and 12 tell
    // which step failed.
    const pid_t child = ::fork();
    if (child == 0) {
        if (!os::become_user_with_read_access(*nobody)) ::_exit(10);
        const std::string first = dir.file("first");
        auto a = os::spawn_program(
            {"sh", "-c", "grep -E '^Cap(Eff|Amb)' /proc/self/status > \"$0\"", first});
        if (!a || os::wait_program(*a).value_or(1) != 0) ::_exit(11);
        os::clear_ambient_capabilities();
        const std::string second = dir.file("second");
        auto b = os::spawn_program(
            {"sh", "-c", "grep -E '^Cap(Eff|Amb)' /proc/self/status > \"$0\"", second});
        if (!b || os::wait_program(*b).value_or(1) != 0) ::_exit(12);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // CAP_DAC_READ_SEARCH is capability number 2, so its mask is 1 << 2 = 4. A program without
    // file capabilities, started by a user other than root, gets its effective set from the
    // ambient one.
    EXPECT_EQ(read_file(dir.file("first")),
              "CapEff:\t0000000000000004\nCapAmb:\t0000000000000004\n");
    EXPECT_EQ(read_file(dir.file("second")),
              "CapEff:\t0000000000000000\nCapAmb:\t0000000000000000\n");
}

}  // namespace
