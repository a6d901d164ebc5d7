// `tarn serve` and `tarn ui`: the local search service from start-up to shutdown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/settings.h"

namespace tarn {

// The port of "-p PORT" in first place: an optional "+" and digits up to 65535; 0 (any free
// port) for everything else.
uint16_t port_option(const std::vector<std::string>& arguments);

// Runs the service until a stop is requested; the exit code. `ui` also opens the search page in
// the browser.
int serve_command(const std::vector<std::string>& arguments, bool ui, const Settings& settings);

}  // namespace tarn
