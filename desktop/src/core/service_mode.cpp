#include "core/service_mode.h"

#include "core/program_ownership.h"
#include "core/service_arguments.h"
#include "os/print.h"

namespace desktop {

namespace {

void refuse(const std::string& why) {
    os::print_err("Tarn --service: " + why + "\n");
}

}  // namespace

int run_service_mode(const DesktopSettings& settings, ProgramStarter& starter,
                     const BecomeUser& become_user) {
    const std::string program = service_program_path(settings);
    Command command{{program, "serve"}, {}, {}, false};
    const bool raised = settings.root && settings.pkexec_uid;
    const uid_t user = raised ? *settings.pkexec_uid : settings.uid;
    if (raised) {
        // pkexec runs whatever program the user names: only one that the user cannot replace.
        if (!settings.own_path) return 0;
        if (const auto reason = unsafe_program_reason({*settings.own_path, program})) {
            refuse(*reason);
            return 0;
        }
    }
    std::vector<std::string> handed;
    if (settings.args.size() > 1) {
        const std::string& folder = settings.args[1];
        if (const auto reason = data_folder_refusal(folder, user)) {
            refuse(*reason);
            return 0;
        }
        handed.push_back("TARN_INDEX=" + folder + (folder.ends_with('/') ? "" : "/") +
                         "index.tarn");
        for (size_t i = 2; i < settings.args.size(); ++i) {
            if (const auto reason = session_item_refusal(settings.args[i], user)) {
                refuse(*reason + "; left out");
            } else {
                handed.push_back(settings.args[i]);
            }
        }
    }
    if (raised) {
        const auto account = os::child_user_of(user);
        if (!account || !become_user(*account)) return 0;
        command.extra_env = {"HOME=" + account->home, "USER=" + account->name,
                             "LOGNAME=" + account->name};
    }
    command.extra_env.insert(command.extra_env.end(), handed.begin(), handed.end());
    (void)starter.run(command);
    return 0;
}

}  // namespace desktop
