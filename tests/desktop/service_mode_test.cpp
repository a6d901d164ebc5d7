// The real Tarn in its service mode, with a stand-in console program that reports who it runs
// as and with what: under pkexec (as root, with PKEXEC_UID) the service runs as that user with
// one capability, and only when no one but root could have replaced the programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "os/process.h"
#include "os/spawn.h"
#include "root_owned_program.h"
#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// Tarn with the stand-in beside it: in a folder only root may change, or with `copy_home` in a
// copy under /tmp, as a user may put one in the home folder.
struct HostedService {
    TempDir dir;
    desktop_testing::RootOwnedProgram root_owned;
    std::string tarn, console;
    std::string report = dir.file("out/report");

    explicit HostedService(bool copy_home = false) {
        fs::create_directories(dir.file("out"));
        fs::permissions(dir.file("out"), fs::perms::all);
        fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
        if (copy_home) {
            tarn = dir.file("app/Tarn");
            console = dir.file("app/bin/tarn");
        } else {
            tarn = root_owned.program;
            console = root_owned.console;
        }
        fs::create_directories(fs::path(console).parent_path());
        fs::copy_file(DESKTOP_TARN_BINARY, tarn, fs::copy_options::overwrite_existing);
        desktop_testing::make_program(
            console,
            "#!/bin/sh\n{ echo \"args=$*\"; echo \"uid=$(id -u)\"; echo \"home=$HOME\";"
            " grep -E '^Cap(Eff|Amb)' /proc/self/status; } > " +
                report + "\nexit 3\n");
        if (copy_home) {
            fs::permissions(dir.file("app"), fs::perms::all, fs::perm_options::add);
            fs::permissions(dir.file("app/bin"), fs::perms::all, fs::perm_options::add);
        }
    }
    int run(const std::vector<std::string>& env) {
        std::string command = "env -i PATH=/usr/bin:/bin HOME=/root";
        for (const auto& e : env) command += " " + e;
        command += " " + tarn + " --service";
        const int status = std::system(command.c_str());
        return WEXITSTATUS(status);
    }
};

TEST(ServiceMode, HostsTheConsoleProgramAndEndsWithZero) {
    HostedService h(true);
    EXPECT_EQ(h.run({}), 0);
    const std::string report = read_file(h.report);
    EXPECT_NE(report.find("args=serve\n"), std::string::npos) << report;
    EXPECT_NE(report.find("CapAmb:\t0000000000000000"), std::string::npos) << report;
    fs::remove(h.console);
    EXPECT_EQ(h.run({}), 0);  // no console program: still 0
}

TEST(ServiceMode, UnderPkexecTheServiceIsTheUserWithReadAccessOnly) {
    if (os::effective_user() != 0) GTEST_SKIP() << "needs root, as pkexec's programs run";
    const auto nobody = os::child_user_of(65534);
    if (!nobody) GTEST_SKIP() << "no user 65534 on this machine";
    HostedService h;
    NEED_ROOT_OWNED(h.root_owned);
    EXPECT_EQ(h.run({"PKEXEC_UID=65534"}), 0);
    const std::string report = read_file(h.report);
    EXPECT_NE(report.find("uid=65534\n"), std::string::npos) << report;
    EXPECT_NE(report.find("home=" + nobody->home + "\n"), std::string::npos) << report;
    // CAP_DAC_READ_SEARCH is bit 2, and nothing else is left.
    EXPECT_NE(report.find("CapEff:\t0000000000000004"), std::string::npos) << report;
    EXPECT_NE(report.find("CapAmb:\t0000000000000004"), std::string::npos) << report;

    // A PKEXEC_UID that names no user runs nothing.
    fs::remove(h.report);
    EXPECT_EQ(h.run({"PKEXEC_UID=4000000000"}), 0);
    EXPECT_FALSE(fs::exists(h.report));
}

TEST(ServiceMode, UnderPkexecAProgramTheUserCouldReplaceRunsNothing) {
    if (os::effective_user() != 0) GTEST_SKIP() << "needs root, as pkexec's programs run";
    HostedService h(true);  // a copy in a folder the user may write, with its own bin/tarn
    EXPECT_EQ(h.run({"PKEXEC_UID=65534"}), 0);
    EXPECT_FALSE(fs::exists(h.report));
}

}  // namespace
