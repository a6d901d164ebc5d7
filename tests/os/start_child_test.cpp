/*
 * Starts real programs and checks the state they begin in, how their end is reported and what a
 * failed start returns. For the first, a shell runs kReport, which writes its signals, ids,
 * folder, argument and environment to the file named by OUT, and the test reads that file once
 * wait_program has returned. Reading it sooner could find it partly written.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "os/spawn.h"
#include "support/test_support.h"

namespace {

using testing_support::read_file;

// What the child saw, written by a shell into `out`.
const char* kReport =
    "i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1); "
    "{ grep -E '^(Sig(Ign|Blk)|Cap(Amb|Eff)|Uid|Gid|Groups):' /proc/self/status; "
    "echo \"cwd=$(pwd)\"; echo \"arg=$1\"; echo \"env=$TARN_PATH\"; echo \"home=$HOME\"; "
    "echo \"in=$i out=$o\"; } > \"$OUT\" 2>&1";

TEST(StartChild, ArgumentsVerbatimDefaultSignalsAndQuietStreams) {
    testing_support::TempDir dir;
    const std::string out = dir.file("out");
    // An ignored signal and a blocked mask both survive exec, so the parent sets one of each here.
    // Without them the zero masks checked below could come from a parent that had nothing to pass
    // on.
    auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    os::ChildOptions options;
    options.working_folder = dir.path();
    options.extra_env = {"OUT=" + out, "TARN_PATH=/a b/'q'; $(x)", "HOME=/replaced"};
    // After `-c` and the script, the shell takes the next word as $0, so the second "sh" fills
    // that place and the odd string becomes $1. Had another shell parsed that string, its spaces,
    // semicolon and $( ) would not arrive unchanged.
    auto pid = os::start_child({"sh", "-c", kReport, "sh", "a b; $(rm -rf /) *"}, options);
    // Mask and handler are put back before the first ASSERT, which would leave the function and
    // let the changes reach later tests.
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::signal(SIGPIPE, old_pipe);
    ASSERT_TRUE(pid.has_value()) << pid.error().text();
    auto code = os::wait_program(*pid);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    const std::string text = read_file(out);
    EXPECT_NE(text.find("SigBlk:\t0000000000000000"), std::string::npos) << text;
    EXPECT_NE(text.find("SigIgn:\t0000000000000000"), std::string::npos) << text;
    EXPECT_NE(text.find("cwd=" + dir.path() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("arg=a b; $(rm -rf /) *\n"), std::string::npos) << text;
    EXPECT_NE(text.find("env=/a b/'q'; $(x)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("home=/replaced\n"), std::string::npos) << text;
    // kReport reads both links before it redirects its output to OUT, so they name the streams the
    // shell was started with.
    EXPECT_NE(text.find("in=/dev/null out=/dev/null\n"), std::string::npos) << text;
}

TEST(StartChild, TheMemoryTheChildRanOnIsPlainMemoryAgain) {
    // The child runs on a stack of its own until it turns into the program; whatever the process
    // maps next in its place must be usable (a memory checker marks the guards of that stack's
    // frames, and would report writes there).
    constexpr size_t kSize = 256 * 1024;
    for (int i = 0; i < 20; ++i) {
        auto pid = os::start_child({"true"}, {});
        ASSERT_TRUE(pid.has_value()) << pid.error().text();
        ASSERT_TRUE(os::wait_program(*pid).has_value());
        void* next =
            ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(next, MAP_FAILED);
        // Writing the whole mapping touches each of its pages; mmap alone would succeed without
        // using the memory.
        std::memset(next, 1, kSize);
        ::munmap(next, kSize);
    }
}

TEST(StartChild, AProgramThatCannotRunIsTheCallersError) {
    auto missing = os::start_child({"/nonexistent/program"}, {});
    // The failure comes back from start_child itself, so there is no pid to wait for and no exit
    // code to interpret.
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().not_found());
    EXPECT_FALSE(os::start_child({"no-such-program-anywhere-tarn"}, {}).has_value());
    os::ChildOptions options;
    options.working_folder = "/nonexistent/folder";
    EXPECT_FALSE(os::start_child({"true"}, options).has_value());
}

TEST(StartChild, RunsAsAnotherUserWithThatUsersGroupsAndNoCapabilities) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change the user";
    testing_support::TempDir dir;
    // The child runs as user 65534 and has to create its report in this folder, which belongs to
    // root.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string out = dir.file("out");
    os::ChildOptions options;
    options.extra_env = {"OUT=" + out};
    options.user = os::ChildUser{65534, 65534, {65534}, "/nonexistent", "nobody"};
    auto pid = os::start_child({"sh", "-c", kReport, "sh", "x"}, options);
    ASSERT_TRUE(pid.has_value()) << pid.error().text();
    EXPECT_EQ(os::wait_program(*pid).value_or(-1), 0);
    const std::string text = read_file(out);
    // The four numbers are the real, effective, saved and file system ids. All must change, since
    // a saved id of 0 would let the child become root again.
    EXPECT_NE(text.find("Uid:\t65534\t65534\t65534\t65534"), std::string::npos) << text;
    EXPECT_NE(text.find("Gid:\t65534\t65534\t65534\t65534"), std::string::npos) << text;
    EXPECT_NE(text.find("Groups:\t65534"), std::string::npos) << text;
    EXPECT_NE(text.find("CapEff:\t0000000000000000"), std::string::npos) << text;
    EXPECT_NE(text.find("CapAmb:\t0000000000000000"), std::string::npos) << text;
    EXPECT_NE(text.find("home=/nonexistent\n"), std::string::npos) << text;

    auto user = os::child_user_of(0);
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->name, "root");
    EXPECT_EQ(user->gid, 0u);
}

TEST(StartChild, SystemStarterWaitsOrLeavesRunning) {
    using namespace std::chrono_literals;
    auto starter = os::system_program_starter(std::nullopt, true);
    // The result nests two levels: an error if the program did not start, and no exit code if it
    // did not end in time. value_or folds the first into the second, and neither equals 3.
    EXPECT_EQ(starter->run({"sh", "-c", "exit 3"}, {}, 10s).value_or(std::nullopt), 3);
    // Still running at the limit: no exit code, and the call returns at the limit.
    auto started = std::chrono::steady_clock::now();
    auto hung = starter->run({"sleep", "30"}, {}, 200ms);
    ASSERT_TRUE(hung.has_value());
    EXPECT_FALSE(hung->has_value());
    // The bound is far above the 200 ms limit to allow for a busy machine, yet well below the 30 s
    // that sleep would take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(starter->launch({"true"}, {}).has_value());
    EXPECT_FALSE(starter->launch({"/nonexistent/program"}, {}).has_value());
}

}  // namespace
