/*
 * Runs a program as root by putting pkexec before its command line, and reduces the outcome to
 * true or false.
 */
#include "core/elevation.h"

namespace desktop {

bool run_elevated(ProgramStarter& starter, const std::string& pkexec, const std::string& program,
                  const std::vector<std::string>& arguments, bool wait) {
    if (program.empty() || program.front() != '/') return false;
    Command command;
    command.argv = {pkexec, program};
    command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
    if (wait) {
        auto code = starter.run(command);
        return code && *code == 0;
    }
    auto outcome = starter.start_until_exec(command);
    // An inner value means pkexec ended without starting the program.
    return outcome && !outcome->has_value();
}

}  // namespace desktop
