#include "core/start_at_login.h"

#include "core/elevation.h"
#include "core/login_files.h"
#include "core/program_ownership.h"
#include "core/service_arguments.h"
#include "os/file.h"
#include "os/print.h"
#include "os/replace_file.h"
#include "os/spawn.h"

namespace desktop {

namespace {

// Why root's unit must not run this program, or none.
std::optional<std::string> refusal(const std::string& program) {
    if (!path_fits_login_files(program)) {
        return "the program's path " + program + " cannot be written into a unit";
    }
    return unsafe_program_reason({program, console_program_beside(program)});
}

// The same, and why the unit cannot carry this data folder.
std::optional<std::string> refusal(const std::string& program, const std::string& data_folder) {
    if (!path_fits_login_files(data_folder)) {
        return "the data folder's path " + data_folder + " cannot be written into a unit";
    }
    return refusal(program);
}

bool exists(const std::string& path) {
    return os::file_meta(path).has_value();
}

}  // namespace

// A systemctl that could not be run and one that exited with a nonzero code both give false, so
// callers cannot tell a disabled unit from a missing systemctl.
bool StartAtLogin::systemctl_ok(std::vector<std::string> arguments) {
    Command command;
    command.argv = {settings_.systemctl};
    command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
    command.quiet = true;
    auto code = starter_.run(command);
    return code && *code == 0;
}

bool StartAtLogin::unit_enabled() {
    return systemctl_ok({"is-enabled", "--quiet", login_unit_name(settings_.uid)});
}

// Either sign is enough: a unit file that was left behind disabled still counts, so switching off
// will try to remove it.
bool StartAtLogin::logon_task_exists() {
    return exists(settings_.unit_folder + "/" + login_unit_name(settings_.uid)) || unit_enabled();
}

bool StartAtLogin::item_checked() {
    return unit_enabled() && exists(settings_.autostart_path());
}

bool StartAtLogin::start_logon_task() {
    return systemctl_ok({"start", "--no-ask-password", login_unit_name(settings_.uid)});
}

bool StartAtLogin::set(const std::string& program, bool on) {
    if (!on) {
        (void)os::remove_file(settings_.autostart_path());
        // Root runs this program to remove the unit: only one that root could also trust.
        if (logon_task_exists() && !refusal(program)) {
            (void)run_elevated(starter_, settings_.pkexec, program, {remove_unit_switch}, true);
        }
        return !logon_task_exists();
    }
    const std::string data_folder = handed_data_folder(settings_);
    if (const auto reason = refusal(program, data_folder)) {
        os::print_err("start at login: " + *reason + "\n");
        return false;
    }
    if (!logon_task_exists() && !run_elevated(starter_, settings_.pkexec, program,
                                              {install_unit_switch, data_folder}, true)) {
        return false;
    }
    if (!logon_task_exists()) return false;
    const std::string entry = settings_.autostart_path();
    (void)os::create_dirs(entry.substr(0, entry.rfind('/')), 0700);
    return os::replace_file(entry, autostart_entry(program), 0644).has_value();
}

int apply_login_unit(const DesktopSettings& settings, ProgramStarter& starter, bool on) {
    if (!settings.root || !settings.pkexec_uid) {
        os::print_err("this switch is for pkexec only\n");
        return 2;
    }
    const uid_t uid = *settings.pkexec_uid;
    const std::string unit = settings.unit_folder + "/" + login_unit_name(uid);
    const std::string rule = settings.polkit_rules_folder + "/" + login_rule_name(uid);
    const auto systemctl = [&](std::vector<std::string> arguments) {
        Command command;
        command.argv = {settings.systemctl};
        command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
        auto code = starter.run(command);
        return code && *code == 0;
    };
    const auto remove_both = [&] {
        (void)os::remove_file(unit);
        (void)os::remove_file(rule);
    };

    if (!on) {
        (void)systemctl({"disable", login_unit_name(uid)});
        remove_both();
        (void)systemctl({"daemon-reload"});
        return exists(unit) ? 1 : 0;
    }

    // Root trusts nothing the user's side says: the program is this one, checked again here.
    if (!settings.own_path) {
        os::print_err("cannot find this program: " + settings.own_path.error().text() + "\n");
        return 1;
    }
    const std::string program = *settings.own_path;
    // The data folder, too, is taken only as the user's own.
    const std::string data_folder = settings.args.size() > 1 ? settings.args[1] : std::string();
    auto reason = data_folder.empty() ? std::optional<std::string>("no data folder was given")
                                      : data_folder_refusal(data_folder, uid);
    if (!reason) reason = refusal(program, data_folder);
    if (reason) {
        os::print_err("start at login: " + *reason + "\n");
        return 1;
    }
    const auto account = os::child_user_of(uid);
    if (!account) {
        os::print_err(account.error().text() + "\n");
        return 1;
    }
    (void)os::create_dirs(settings.polkit_rules_folder, 0755);
    auto written = os::replace_file(unit, login_unit(program, uid, data_folder), 0644);
    if (written) written = os::replace_file(rule, login_unit_rule(uid, account->name), 0644);
    if (!written) {
        os::print_err("cannot write the login unit: " + written.error().text() + "\n");
        remove_both();
        return 1;
    }
    if (!systemctl({"daemon-reload"}) || !systemctl({"enable", login_unit_name(uid)})) {
        remove_both();
        (void)systemctl({"daemon-reload"});
        return 1;
    }
    return 0;
}

}  // namespace desktop
