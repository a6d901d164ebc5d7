/*
 * Holds the first-build flag and builds a control handler that shares the settings' stop flag.
 */
#include "base/settings.h"

namespace tarn {

std::atomic<bool> first_build_running{false};

os::CtrlHandler stop_ctrl_handler(const Settings& settings) {
    return [stop = settings.stop_requested](os::CtrlEvent) {
        stop->store(true);
        return true;
    };
}

}  // namespace tarn
