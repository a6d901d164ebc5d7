/*
 * Turns a nanosecond count into UTC calendar text with integer arithmetic alone, so no time zone
 * setting affects it.
 */
#include "cli/date_text.h"

#include <cstdio>

namespace tarn {
namespace {

// Rounds down where C++ division rounds toward zero, so times before 1970 work: -1 ns is second -1
// of day -1, shown as 1969-12-31 23:59.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string date_text(int64_t nanoseconds) {
    const int64_t seconds = floor_div(nanoseconds, 1000000000);
    const int64_t days = floor_div(seconds, 86400);
    const int64_t second_of_day = seconds - days * 86400;
    // Days since 1970-01-01 to the proleptic Gregorian calendar, counted in 400-year eras that
    // start on March 1st so that the leap day ends each year.
    const int64_t z = days + 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t day_of_era = z - era * 146097;
    // Takes out the leap days before dividing, giving 0 to 399. Day 0 has era 4 and day_of_era
    // 135080, hence year 369 and day_of_year 306.
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months counted from March as 0: day_of_year 306 gives 10, so January 1st. January and
    // February belong to the next calendar year, hence 1970 below.
    const int64_t mp = (5 * day_of_year + 2) / 153;
    const int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(second_of_day / 3600),
                  static_cast<long long>(second_of_day % 3600 / 60));
    return buf;
}

}  // namespace tarn
