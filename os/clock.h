// The monotonic clock, and a clock interface that tests replace to run timed loops without
// waiting.
#pragma once

#include <chrono>
#include <cstdint>

namespace os {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

inline Instant now() {
    return std::chrono::steady_clock::now();
}

class Clock {
  public:
    virtual ~Clock() = default;
    virtual Instant now() = 0;
    // Waits for `d` (a fake clock advances instead).
    virtual void sleep(Duration d) = 0;
};

// The real clock.
Clock& system_clock();

}  // namespace os
