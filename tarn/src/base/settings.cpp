/*
 * Connects the stop flag that the settings carry to control events, and to a test-only wait that
 * ends early on it.
 */
#include "base/settings.h"

#include <chrono>
#include <thread>

namespace tarn {

std::atomic<bool> first_build_running{false};

os::CtrlHandler stop_ctrl_handler(const Settings& settings) {
    // The lambda copies the stop pointer, so it keeps no reference to `settings`.
    return [stop = settings.stop_requested](os::CtrlEvent) {
        stop->store(true);
        return true;
    };
}

void hold_load_for_tests(const Settings& settings) {
    if (settings.test_seam != "held-load") return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!settings.stopping() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace tarn
