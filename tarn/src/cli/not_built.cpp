// Commands whose code has not landed yet: each says so and exits 2.
#include "cli/commands.h"
#include "os/print.h"
#include "os/process.h"

namespace tarn {
namespace {

[[noreturn]] void not_built(const char* command) {
    os::print_err(std::string("tarn ") + command + ": not built yet\n");
    os::exit_process(2);
}

}  // namespace

void serve_command(const Arguments&, bool ui) {
    not_built(ui ? "ui" : "serve");
}

}  // namespace tarn
