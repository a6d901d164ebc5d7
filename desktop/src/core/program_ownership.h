// The rule for programs that root's login unit runs: the program, and every folder on its path,
// must be owned by root and writable by no one else, or the user could replace what the unit
// starts with a capability.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace desktop {

// Why one of the programs breaks the rule, or none when all keep it. Each path is checked as
// written and with its links resolved.
std::optional<std::string> unsafe_program_reason(const std::vector<std::string>& programs);

}  // namespace desktop
