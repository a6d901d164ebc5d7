// A clock that never waits: sleeping moves its time on at once and then calls a hook, through
// which a test changes the world at chosen moments or asks for a stop.
#pragma once

#include <chrono>
#include <functional>

#include "os/clock.h"

namespace testing_support {

class FakeClock : public os::Clock {
  public:
    os::Instant now() override { return start_ + elapsed; }
    void sleep(os::Duration d) override {
        elapsed += d;
        if (on_sleep) on_sleep(elapsed);
    }

    os::Duration elapsed{};
    std::function<void(os::Duration elapsed)> on_sleep;

  private:
    os::Instant start_ = os::now();
};

}  // namespace testing_support
