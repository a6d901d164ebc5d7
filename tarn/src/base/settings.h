// Process-wide settings of the console program: the stop flag that control events and the quit
// route set, and the reload interval that main settles before any command runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "os/console_ctrl.h"

namespace tarn {

extern std::atomic<bool> stop_requested;
extern uint64_t reload_interval_seconds;
// Set by the service before its indexer thread starts when there is no index to load yet;
// cleared by that thread once the first build is saved.
extern std::atomic<bool> first_build_running;

// Sets stop_requested for every event and counts it as handled.
bool stop_ctrl_handler(os::CtrlEvent event);

}  // namespace tarn
