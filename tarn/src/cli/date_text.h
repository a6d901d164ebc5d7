// Dates for people: nanoseconds since 1970-01-01 UTC as "YYYY-MM-DD HH:MM" in UTC.
#pragma once

#include <cstdint>
#include <string>

namespace tarn {

std::string date_text(int64_t nanoseconds);

}  // namespace tarn
