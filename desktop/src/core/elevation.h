// Starting a program as root through pkexec, which asks the user's polkit agent first.
#pragma once

#include <string>
#include <vector>

#include "core/program_starter.h"

namespace desktop {

// pkexec's exit codes when the prompt was dismissed and when the user is not allowed.
constexpr int pkexec_dismissed = 126;
constexpr int pkexec_not_authorised = 127;

// Runs `pkexec <program> <arguments...>`. Waiting: true when the program ran and exited with 0.
// Not waiting: true once pkexec was allowed and started the program, false when it ended first
// (the prompt dismissed, not authorised, no agent). A program path that is not absolute is
// refused: pkexec takes only those, and nothing is looked up in a PATH.
bool run_elevated(ProgramStarter& starter, const std::string& pkexec, const std::string& program,
                  const std::vector<std::string>& arguments, bool wait);

}  // namespace desktop
