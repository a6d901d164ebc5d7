/*
 * Runs tarn without arguments, with each help word and with a lone "--reload 5", and expects the
 * help text on standard output and exit code 0.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

using testing_support::run_tarn;

TEST(Help, NoArgumentsAndHelpWordsPrintTheHelpText) {
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-h"}, {"help"}, {"--help"},
                                          {"--reload", "5"}}) {
        auto r = run_tarn(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        // The 50 characters include the newline, so the whole first line must match.
        EXPECT_EQ(r.out.substr(0, 50), "tarn (Tarnwell): find any file by name, instantly\n");
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 30);
    }
}
