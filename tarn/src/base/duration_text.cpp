/*
 * Formats a duration with integer arithmetic only: it picks a unit, splits off the fraction and
 * rounds it; negative durations count as zero.
 */
#include "base/duration_text.h"

#include <cstdint>

namespace tarn {

std::string duration_text(os::Duration d, int decimals) {
    uint64_t ns = d.count() < 0 ? 0 : static_cast<uint64_t>(d.count());
    uint64_t unit;
    const char* suffix;
    if (ns >= 1000000000ull) {
        unit = 1000000000ull, suffix = "s";
    } else if (ns >= 1000000ull) {
        unit = 1000000ull, suffix = "ms";
    } else if (ns >= 1000ull) {
        unit = 1000ull, suffix = "µs";
    } else {
        unit = 1, suffix = "ns";
    }
    uint64_t whole = ns / unit;
    uint64_t frac = ns % unit;
    uint64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    // frac * scale < 1e9 * 1e3 for the decimals used here: no overflow.
    uint64_t digits = frac * scale / unit;
    uint64_t rest = frac * scale % unit;
    // With two decimals, 12345678 ns leaves digits 34 and rest 567800, over half the unit, so it
    // prints 12.35ms. When digits reach scale they carry: 1999 ns becomes 2.00µs.
    if (unit > 1 && rest * 2 >= unit) {
        if (++digits == scale) {
            digits = 0;
            ++whole;
        }
    }
    std::string out = std::to_string(whole);
    if (decimals > 0) {
        std::string d_text = std::to_string(digits);
        out.push_back('.');
        // Leading zeros keep the place value: 1050 ns has digits 5 and must print 1.05µs, not
        // 1.5µs.
        out.append(static_cast<size_t>(decimals) - d_text.size(), '0');
        out.append(d_text);
    }
    out.append(suffix);
    return out;
}

}  // namespace tarn
