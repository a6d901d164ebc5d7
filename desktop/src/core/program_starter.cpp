/*
 * The three ways to start a program share one spawn and differ in what follows: waiting for the
 * exit code, handing the child over for reaping, or watching for its exec or exit. A failed spawn
 * returns its error at once, as there is no process to wait for.
 */
#include "core/program_starter.h"

#include "os/spawn.h"

namespace desktop {

namespace {

os::SpawnOptions options_of(const Command& command) {
    os::SpawnOptions o;
    o.working_folder = command.working_folder;
    o.extra_env = command.extra_env;
    o.null_stdio = command.quiet;
    return o;
}

class SystemProgramStarter : public ProgramStarter {
  public:
    os::Result<int> run(const Command& command) override {
        auto pid = os::spawn_program(command.argv, options_of(command));
        if (!pid) return std::unexpected(pid.error());
        return os::wait_program(*pid);
    }

    os::Result<void> start(const Command& command) override {
        auto pid = os::spawn_program(command.argv, options_of(command));
        if (!pid) return std::unexpected(pid.error());
        // Without reaping, an ended child would stay a zombie while this process lives.
        os::reap_in_background(*pid);
        return {};
    }

    os::Result<std::optional<int>> start_until_exec(const Command& command) override {
        auto pid = os::spawn_program(command.argv, options_of(command));
        if (!pid) return std::unexpected(pid.error());
        return os::wait_exit_or_exec(*pid, command.argv[0], std::chrono::milliseconds(50));
    }
};

}  // namespace

ProgramStarter& system_program_starter() {
    // Built on the first call, and holds no state that callers could disturb.
    static SystemProgramStarter starter;
    return starter;
}

}  // namespace desktop
