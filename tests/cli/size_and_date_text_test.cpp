/*
 * Checks the short texts made from a size in bytes and from a date in nanoseconds since 1970,
 * limits included.
 */
#include <gtest/gtest.h>

#include "cli/date_text.h"
#include "cli/size_text.h"

namespace {

TEST(SizeText, BytesBelow1024ThenOneDecimalUpToT) {
    // T is the largest unit, so bigger sizes just get more digits: about 2^64 bytes over 2^40 is
    // 2^24, thus 16777216.0T.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0B"},
        {512, "512B"},
        {1023, "1023B"},
        {1024, "1.0K"},
        {1536, "1.5K"},
        {1024 * 1024 - 1, "1024.0K"},  // below 1,024 K before rounding
        {1024 * 1024, "1.0M"},
        {12ull << 20, "12.0M"},
        {5ull << 30, "5.0G"},
        {1ull << 40, "1.0T"},
        {2048ull << 40, "2048.0T"},
        {UINT64_MAX, "16777216.0T"},
    };
    for (const auto& [size, text] : cases) EXPECT_EQ(tarn::size_text(size), text) << size;
}

TEST(DateText, UtcCalendarDateAndMinuteFlooredToTheSecond) {
    constexpr int64_t s = 1000000000;
    // Flooring goes toward the past: -1 ns belongs to the last second of 1969, whereas plain
    // integer division would give second 0.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "1970-01-01 00:00"},
        {-1, "1969-12-31 23:59"},
        {59 * s + 999999999, "1970-01-01 00:00"},
        {951782400 * s, "2000-02-29 00:00"},  // a leap day of a year divisible by 400
        {1700000000 * s, "2023-11-14 22:13"},
        {INT64_MAX, "2262-04-11 23:47"},
        {INT64_MIN, "1677-09-21 00:12"},
    };
    for (const auto& [ns, text] : cases) EXPECT_EQ(tarn::date_text(ns), text) << ns;
}

}  // namespace
