// The real Tarn in its service mode, with a stand-in console program that reports who it runs
// as: under pkexec (as root, with PKEXEC_UID) the service runs as that user with one capability.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "os/process.h"
#include "os/spawn.h"
#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// Copies the real binary to app/Tarn and puts a shell script at app/bin/tarn beside it, so the
// service finds the script where it looks for its console program. The script writes its
// arguments, uid, home and capabilities to out/report, which the tests read after run() returns.
struct HostedService {
    TempDir dir;
    std::string tarn = dir.file("app/Tarn");
    std::string report = dir.file("out/report");

    HostedService() {
        fs::create_directories(dir.file("app/bin"));
        fs::create_directories(dir.file("out"));
        // Under pkexec the script runs as user 65534 and creates the report itself, so this folder
        // has to be writable for that user.
        fs::permissions(dir.file("out"), fs::perms::all);
        fs::copy_file(DESKTOP_TARN_BINARY, tarn);
        // The script ends with 3, so the 0 that run() returns must come from Tarn and is not the
        // script's code passed on.
        write_file(dir.file("app/bin/tarn"),
                   "#!/bin/sh\n{ echo \"args=$*\"; echo \"uid=$(id -u)\"; echo \"home=$HOME\";"
                   " grep -E '^Cap(Eff|Amb)' /proc/self/status; } > " +
                       report + "\nexit 3\n");
        fs::permissions(dir.file("app/bin/tarn"),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                            fs::perms::group_read | fs::perms::others_read);
        // User 65534 has to pass through each of these folders to reach the script; add keeps the
        // bits already set.
        fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
        fs::permissions(dir.file("app"), fs::perms::all, fs::perm_options::add);
        fs::permissions(dir.file("app/bin"), fs::perms::all, fs::perm_options::add);
    }
    int run(const std::vector<std::string>& env) {
        // env -i empties the environment, so PKEXEC_UID is there only when a test passes it.
        // HOME=/root lets the pkexec test see that the service replaced it.
        std::string command = "env -i PATH=/usr/bin:/bin HOME=/root";
        for (const auto& e : env) command += " " + e;
        command += " " + tarn + " --service";
        const int status = std::system(command.c_str());
        return WEXITSTATUS(status);
    }
};

TEST(ServiceMode, HostsTheConsoleProgramAndEndsWithZero) {
    HostedService h;
    EXPECT_EQ(h.run({}), 0);
    const std::string report = read_file(h.report);
    EXPECT_NE(report.find("args=serve\n"), std::string::npos) << report;
    EXPECT_NE(report.find("CapAmb:\t0000000000000000"), std::string::npos) << report;
    fs::remove(h.dir.file("app/bin/tarn"));
    EXPECT_EQ(h.run({}), 0);  // no console program: still 0
}

TEST(ServiceMode, UnderPkexecTheServiceIsTheUserWithReadAccessOnly) {
    if (os::effective_user() != 0) GTEST_SKIP() << "needs root, as pkexec's programs run";
    const auto nobody = os::child_user_of(65534);
    if (!nobody) GTEST_SKIP() << "no user 65534 on this machine";
    HostedService h;
    EXPECT_EQ(h.run({"PKEXEC_UID=65534"}), 0);
    const std::string report = read_file(h.report);
    EXPECT_NE(report.find("uid=65534\n"), std::string::npos) << report;
    EXPECT_NE(report.find("home=" + nobody->home + "\n"), std::string::npos) << report;
    // CAP_DAC_READ_SEARCH is bit 2, and nothing else is left.
    EXPECT_NE(report.find("CapEff:\t0000000000000004"), std::string::npos) << report;
    EXPECT_NE(report.find("CapAmb:\t0000000000000004"), std::string::npos) << report;

    // A PKEXEC_UID that names no user runs nothing.
    fs::remove(h.report);
    // 4000000000 still fits an unsigned 32-bit uid, so it is turned down for having no account,
    // not for its form. The exit code is 0 either way; only the absent report shows that nothing
    // ran.
    EXPECT_EQ(h.run({"PKEXEC_UID=4000000000"}), 0);
    EXPECT_FALSE(fs::exists(h.report));
}

}  // namespace
