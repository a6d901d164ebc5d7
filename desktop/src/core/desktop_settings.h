// Everything the desktop program takes from its environment and command line, read once in main
// and passed down.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "os/error.h"

namespace desktop {

struct DesktopSettings {
    std::vector<std::string> args;  // the command line after the program's name
    os::Result<std::string> own_path = std::unexpected(os::Error{});  // this executable
    std::string data_folder;                 // the per-user data folder, shared with tarn
    std::optional<std::string> runtime_dir;  // XDG_RUNTIME_DIR when set and absolute
    std::string config_home;                 // XDG_CONFIG_HOME when absolute, else HOME/.config
    uid_t uid = 0;                           // the user this process runs as
    bool root = false;                       // that user is root
    std::optional<uid_t> pkexec_uid;         // who asked pkexec to start this process
    // HOME when absolute, else the user database's home; empty when neither is known.
    std::string home;
    // "NAME=value" of the desktop session's variables that are set and not empty.
    std::vector<std::string> session_env;

    // Where root's side writes the login unit and its rule; fixed but for tests.
    std::string unit_folder = "/etc/systemd/system";
    std::string polkit_rules_folder = "/etc/polkit-1/rules.d";
    std::string pkexec = "/usr/bin/pkexec";
    std::string systemctl = "/usr/bin/systemctl";

    std::string service_json_path() const { return data_folder + "/service.json"; }
    std::string web_view_folder() const { return data_folder + "/webview"; }
    std::string autostart_path() const { return config_home + "/autostart/Tarn.desktop"; }
    // The single-instance lock's folder and file: the home's default data folder, whatever
    // XDG_DATA_HOME, LOCALAPPDATA or the runtime folder say, so that one shell runs per user
    // however each was started; the data folder where no home is known.
    std::string instance_lock_folder() const;
    std::string instance_lock_path() const {
        return instance_lock_folder() + "/Tarnwell-tray.lock";
    }

    static DesktopSettings from_environment(int argc, char** argv);
};

// The console program beside a desktop program at `program`: "<its folder>/bin/tarn".
std::string console_program_beside(const std::string& program);

// The console program beside this one, or "bin/tarn" when this program's path is not known.
std::string service_program_path(const DesktopSettings& settings);

// A user id written in decimal digits, as pkexec passes it.
std::optional<uid_t> parse_uid(const std::optional<std::string>& text);

}  // namespace desktop
