/*
 * Pins the way from a raw command line to settings: splitting by the Windows rules, reading
 * numbers, taking the reload interval out of the arguments and detecting a display. The number
 * grammar carries over into the interval: " 5" is refused by both, and 1e400 is infinite in both.
 * The last three tests run the real binary and look at its exit code and what it prints.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/test_support.h"

namespace {

using Args = std::vector<std::string>;

// The program name is dropped. Backslashes are special only in front of a quote: each pair gives
// one backslash, and one left over makes the quote literal, so three and a quote give a backslash
// and a quote. A doubled quote inside quotes is one literal quote. A quote still open at the end
// of the line closes there, and even then an empty argument counts.
TEST(CommandLine, SplitsByTheWindowsRules) {
    struct Case {
        const char* line;
        Args args;
    } cases[] = {
        {"", {}},
        {"tarn", {}},
        {"\"C:\\Program Files\\tarn.exe\" a b", {"a", "b"}},
        {"tarn   a\t\tb  ", {"a", "b"}},
        {"tarn \"a b\" c", {"a b", "c"}},
        {"tarn \"a\"\"b\"", {"a\"b"}},
        {"tarn a\\\"b", {"a\"b"}},
        {"tarn a\\\\\"b c\"", {"a\\b c"}},
        {"tarn a\\\\\\\"b", {"a\\\"b"}},
        {"tarn a\\\\b\\c", {"a\\\\b\\c"}},
        {"tarn \"unterminated arg", {"unterminated arg"}},
        {"tarn \"\"", {""}},
        {"tarn \"", {""}},
        {"tarn a \"", {"a", ""}},
        {"tarn \"x\"\"", {"x\""}},
        {"tarn \"x\" y", {"x", "y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tarn::split_command_line(c.line), c.args) << c.line;
}

// Values out of range are still numbers: 1e400 becomes infinity and 1e-400 becomes 0. The whole
// text must fit the grammar, so blanks, separators, hexadecimal and an exponent without digits
// give nullopt.
TEST(CommandLine, ReadsNumbersByTheLiteralGrammarOnly) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"5", 5},
        {"+5", 5},
        {"-2.5", -2.5},
        {".5", 0.5},
        {"5.", 5},
        {"1e3", 1000},
        {"1E+3", 1000},
        {"2e-1", 0.2},
        {"inf", inf},
        {"-Infinity", -inf},
        {"INF", inf},
        {"1e400", inf},
        {"1e-400", 0},
        {"", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1,000", std::nullopt},
        {"0x10", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"+", std::nullopt},
        {"infinit", std::nullopt},
        {"nan(1)", std::nullopt},
        {"--5", std::nullopt},
        {"5e+", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tarn::read_number(c.text), c.value) << c.text;
    // NaN is unequal to itself, so it cannot be checked through the table above.
    auto nan = tarn::read_number("NaN");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

// The input is in minutes, the result in seconds: 0.5 gives 30, 0.001 is cut to 0, and infinity
// gives the largest uint64_t. Text that is no number falls back to the environment, so "abc" with
// "5" set gives 300; a number that is zero, negative or NaN goes straight to the default of 600.
// The first --reload is removed with its value, even a bad one, while a second pair and the
// --reload=5 form stay in the arguments.
TEST(CommandLine, SettlesTheReloadInterval) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    struct Case {
        std::optional<std::string> env;
        Args args;
        uint64_t seconds;
        Args rest;
    } cases[] = {
        {std::nullopt, {}, 600, {}},
        {std::nullopt, {"--reload", "5"}, 300, {}},
        {std::nullopt, {"search", "foo", "--reload"}, 600, {"search", "foo"}},
        {"5", {"search", "foo", "--reload"}, 300, {"search", "foo"}},
        {"5", {"--reload", "abc", "foo"}, 300, {"foo"}},
        {"5", {"--reload", "0"}, 600, {}},
        {"5", {"--reload", "0.5"}, 30, {}},
        {"5", {"--reload", "0.001"}, 0, {}},
        {"5", {"--reload", "1e400"}, max, {}},
        {"5", {"--reload", "nan"}, 600, {}},
        {"5", {"--reload", "-3"}, 600, {}},
        {" 5", {}, 600, {}},
        {"-inf", {}, 600, {}},
        {"0", {}, 600, {}},
        {"inf", {}, max, {}},
        {"\xff", {}, 600, {}},
        {std::nullopt, {"--reload", "1", "--reload", "2", "watch"}, 60, {"--reload", "2", "watch"}},
        {std::nullopt, {"--reload=5", "x"}, 600, {"--reload=5", "x"}},
    };
    for (auto& c : cases) {
        // The call edits its argument list in place, so it gets a copy and the message can still
        // name the original.
        Args args = c.args;
        EXPECT_EQ(tarn::settle_reload_interval(c.env, args), c.seconds)
            << (c.env ? *c.env : "(unset)") << " " << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(args, c.rest);
    }
}

TEST(CommandLine, ADisplayIsNamedOnlyByAValueThatIsNotEmpty) {
    const std::optional<std::string> unset;
    struct Case {
        std::optional<std::string> display, wayland;
        bool has_display;
    } cases[] = {
        {unset, unset, false},   {"", unset, false},  {unset, "", false},
        {"", "", false},         {":0", unset, true}, {unset, "wayland-0", true},
        {"", "wayland-0", true}, {":1", "", true},
    };
    for (const Case& c : cases) {
        testing_support::ScopedEnv display("DISPLAY", c.display);
        testing_support::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        Args args;
        EXPECT_EQ(tarn::settings_from_environment(args).has_display, c.has_display)
            << c.display.value_or("(unset)") << " " << c.wayland.value_or("(unset)");
    }
}

TEST(CommandLine, HelpTextIsPrintedByteForByte) {
    std::string golden = testing_support::read_file(TARN_SOURCE_DIR "/tests/fixtures/help.txt");
    ASSERT_FALSE(golden.empty());
    // Taking out "--reload 5" leaves no arguments, so that case has to print the same help as an
    // empty command line.
    for (Args args : {Args{}, Args{"-h"}, Args{"help"}, Args{"--help"}, Args{"--reload", "5"}}) {
        auto r = testing_support::run_tarn(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, golden);
        EXPECT_EQ(r.err, "");
    }
}

TEST(CommandLine, RefusesArgumentsThatAreNotUtf8) {
    auto r = testing_support::run_tarn({"ok", "bad\xff"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("not valid UTF-8"), std::string::npos) << r.err;
}

TEST(CommandLine, HelpToAFullDeviceFailsWithTheStreamsName) {
    // /dev/full takes no bytes: the print step must say so and exit 2 instead of exit 0.
    testing_support::TempDir dir;
    std::string cmd = std::string("'") + TARN_BINARY + "' help > /dev/full 2> " + dir.file("err");
    // std::system returns a wait status, not the exit code, hence WEXITSTATUS below.
    int status = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(testing_support::read_file(dir.file("err")).rfind("failed printing to stdout: ", 0),
              0u);
    // A closed standard output counts as no stream at all.
    cmd = std::string("'") + TARN_BINARY + "' help >&-";
    status = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
