// The command line: the Windows splitting rules (kept as a pure function), the number grammar
// of the reload interval, and the settings of a run from the environment and --reload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"

namespace tarn {

// Splits a whole command line (program name first) into the arguments after the program name.
std::vector<std::string> split_command_line(std::string_view line);

// A decimal floating-point literal: optional sign, digits with an optional point and exponent,
// or inf, infinity, nan in any case; nothing else, no blanks.
std::optional<double> read_number(std::string_view text);

// The reload interval in seconds from TARN_RELOAD_MINUTES (`env`, when set and valid) and the
// first "--reload VALUE" of `args`, which is removed from `args` with its value.
uint64_t settle_reload_interval(const std::optional<std::string>& env,
                                std::vector<std::string>& args);

// The run's settings from the environment and the arguments (--reload and its value are taken
// out of `args`).
Settings settings_from_environment(std::vector<std::string>& args);

}  // namespace tarn
