// `Tarn --service [DATA_FOLDER [NAME=value...]]`: hosts the console program's service and lives
// exactly as long as it. Under pkexec it first checks that no one but root could have replaced
// this program or the console program, then turns from root into the user who asked, keeping
// only the capability to read every folder, so that the service's files land in that user's data
// folder, owned by them. The data folder and the session variables are taken only as that
// user's own (see service_arguments.h).
#pragma once

#include <functional>

#include "core/desktop_settings.h"
#include "core/program_starter.h"
#include "os/error.h"
#include "os/spawn.h"

namespace desktop {

using BecomeUser = std::function<os::Result<void>(const os::ChildUser&)>;

// Starts `<folder of Tarn>/bin/tarn serve` and waits for it. Always exit code 0: a failure to
// start is not reported, and nothing runs when a check fails (said on standard error) or, under
// pkexec, when the switch to the user fails.
int run_service_mode(const DesktopSettings& settings, ProgramStarter& starter,
                     const BecomeUser& become_user);

}  // namespace desktop
