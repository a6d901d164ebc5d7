#include "base/settings.h"

namespace tarn {

std::atomic<bool> stop_requested{false};
uint64_t reload_interval_seconds = 600;
std::atomic<bool> first_build_running{false};

bool stop_ctrl_handler(os::CtrlEvent) {
    stop_requested.store(true);
    return true;
}

}  // namespace tarn
