// The settings of one run of the console program, built once in main from the environment and
// the arguments and handed down to the commands and what they call; no layer reads the
// environment on its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "os/console_ctrl.h"
#include "os/file.h"

namespace tarn {

struct Settings {
    // TARN_INDEX, else the data folder's index.tarn: settled once.
    std::string index_path;
    // From TARN_RELOAD_MINUTES and --reload: how often FAT-family roots are read again whole.
    uint64_t reload_interval_seconds = 600;
    // TARN_VERBOSE exists (also with an empty value): the compaction, $MFT and swap lines.
    bool verbose = false;
    // Set by control events and the quit route; every loop and long pass looks at it. Shared, so
    // that the copies a thread takes see the same request.
    std::shared_ptr<std::atomic<bool>> stop_requested = std::make_shared<std::atomic<bool>>(false);

    // DISPLAY or WAYLAND_DISPLAY is set and not empty: `tarn ui` may start a browser.
    bool has_display = false;
    // TARN_TEST_SEAM: a fake that tests and benchmarks put in place of a part of the program
    // ("blocking-drives", "idle-indexer", "held-load"); empty in normal use.
    std::string test_seam;
    // Set by the service when it runs as root for a data folder of another user: the files and
    // folders it creates there are given to that user.
    std::optional<os::FileOwner> file_owner;

    bool stopping() const { return stop_requested->load(); }
    void request_stop() const { stop_requested->store(true); }
};

// Set by the service before its indexer thread starts when there is no index to load yet;
// cleared by that thread once the first build is saved.
extern std::atomic<bool> first_build_running;

// A control handler that requests a stop for every event and counts it as handled.
os::CtrlHandler stop_ctrl_handler(const Settings& settings);

// With the "held-load" seam, the commands that keep the index wait here, between taking the
// writer lock and loading the index, until a stop is requested (at most a minute): the moment a
// slow load of a large index would give a stop.
void hold_load_for_tests(const Settings& settings);

}  // namespace tarn
