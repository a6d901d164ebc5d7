/*
 * Checks that a program started with os::spawn_program begins with default signal handling and
 * gets its arguments unaltered: a shell child writes its own /proc status and its second argument
 * to a file, which the test reads once the child has ended.
 */
#include "os/spawn.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "support/test_support.h"

namespace {

TEST(Spawn, ChildGetsDefaultSignalsAndItsArgumentsVerbatim) {
    testing_support::TempDir dir;
    // What this process ignores and blocks must not reach the child.
    auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    const std::string out = dir.file("out");
    auto pid = os::spawn_program(
        {"sh", "-c", "grep -E '^Sig(Ign|Blk)' /proc/self/status > \"$1\"; echo \"$2\" >> \"$1\"",
         "sh", out, "a b; $(rm -rf /) *"},
        [&] {
            os::SpawnOptions o;
            o.working_folder = dir.path();
            return o;
        }());
    // Put back before the first assertion, because ASSERT returns from the test and would leave
    // SIGTERM blocked for later ones.
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::signal(SIGPIPE, old_pipe);
    ASSERT_TRUE(pid.has_value()) << pid.error().text();
    auto code = os::wait_program(*pid);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    std::string text = testing_support::read_file(out);
    EXPECT_NE(text.find("SigBlk:\t0000000000000000"), std::string::npos) << text;
    size_t ign = text.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos);
    // "SigIgn:" and its tab are eight characters, then come 16 hex digits. Signal n is bit n-1, so
    // SIGPIPE (13) shows as 0x1000.
    uint64_t ignored = std::stoull(text.substr(ign + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << text;
    EXPECT_NE(text.find("a b; $(rm -rf /) *\n"), std::string::npos) << text;

    auto missing = os::spawn_program({"/nonexistent/program"});
    EXPECT_FALSE(missing.has_value());
}

}  // namespace
