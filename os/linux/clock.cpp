/*
 * Implements the Clock interface on the steady clock and hands out one shared instance, created on
 * first use.
 */
#include "os/clock.h"

#include <thread>

namespace os {
namespace {

class SystemClock final : public Clock {
  public:
    Instant now() override { return std::chrono::steady_clock::now(); }
    void sleep(Duration d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace os
