/*
 * Checks the text that duration_text gives for a count of nanoseconds and a number of decimals.
 */
#include "base/duration_text.h"

#include <gtest/gtest.h>

namespace {

// The unit is chosen before rounding: 999995000 ns is below a second, so it stays in ms and rounds
// up to 1000.00ms.
TEST(DurationText, LargestUnitWithRoundingHalfUp) {
    using std::chrono::nanoseconds;
    struct Case {
        int64_t ns;
        int decimals;
        const char* text;
    } cases[] = {
        {1500000000, 2, "1.50s"},
        {12345678, 2, "12.35ms"},
        {8, 2, "8.00ns"},
        {0, 2, "0.00ns"},
        {999, 2, "999.00ns"},
        {1000, 2, "1.00µs"},
        {999995000, 2, "1000.00ms"},
        {999994999, 2, "999.99ms"},
        {1250, 1, "1.3µs"},
        {1240, 1, "1.2µs"},
        {61000000000, 2, "61.00s"},
        {1005000, 2, "1.01ms"},
        {2000000, 1, "2.0ms"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarn::duration_text(nanoseconds(c.ns), c.decimals), c.text) << c.ns;
    }
}

}  // namespace
