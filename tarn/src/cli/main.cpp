// The console program's entry: arguments, the settings, then one command.
#include <string>
#include <vector>

#include "base/utf8.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "os/print.h"
#include "os/process.h"

int main(int argc, char** argv) {
    os::process_start();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a(argv[i]);
        // Checked before the settings are built, so the commands receive valid UTF-8 only; the
        // message prints a lossy copy.
        if (!tarn::valid_utf8(a)) {
            os::print_err("tarn: argument " + std::to_string(i) +
                          " is not valid UTF-8: " + tarn::lossy_utf8(a) + "\n");
            os::exit_process(2);
        }
        args.push_back(std::move(a));
    }
    // Must run before dispatch: it removes --reload and its value from args, which a search would
    // otherwise take as words.
    const tarn::Settings settings = tarn::settings_from_environment(args);
    os::exit_process(tarn::dispatch(args, settings));
}
