/*
 * Scales a byte count by 1,024 per unit.
 */
#include "cli/size_text.h"

#include <cstdio>

namespace tarn {

std::string size_text(uint64_t size) {
    if (size < 1024) return std::to_string(size) + "B";
    static constexpr char kUnits[] = {'K', 'M', 'G', 'T'};
    double value = static_cast<double>(size) / 1024.0;
    size_t unit = 0;
    // Stops at T, the last unit, however large the value: 1536 gives 1.5K, and 2^50 gives 1024.0T.
    while (value >= 1024.0 && unit + 1 < sizeof kUnits) {
        value /= 1024.0;
        ++unit;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f%c", value, kUnits[unit]);
    return buf;
}

}  // namespace tarn
