// Durations in messages: the largest of s, ms, µs and ns with a whole part of at least 1, the
// stated number of decimals rounded half up ("1.50s", "12.35ms", "8.00ns").
#pragma once

#include <string>

#include "os/clock.h"

namespace tarn {

std::string duration_text(os::Duration d, int decimals);

// The time since `start`, as duration_text gives it.
inline std::string elapsed_text(os::Instant start, int decimals = 2) {
    return duration_text(os::now() - start, decimals);
}

}  // namespace tarn
