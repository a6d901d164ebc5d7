// Commands whose code has not landed yet: each says so and exits 2.
#include "cli/commands.h"
#include "os/print.h"

namespace tarn {
namespace {

int not_built(const char* command) {
    os::print_err(std::string("tarn ") + command + ": not built yet\n");
    return 2;
}

}  // namespace

int serve_command(const Arguments&, bool ui, const Settings&) {
    return not_built(ui ? "ui" : "serve");
}

}  // namespace tarn
