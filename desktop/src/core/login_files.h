// The files that make the desktop program start at login: the XDG autostart entry that starts
// it for the user, the system unit "Tarn indexer" that runs its service mode when the user logs
// in, and the polkit rule that lets that user start the unit without a password.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// "tarnwell-indexer@<uid>.service".
std::string login_unit_name(uid_t uid);

// One argument of a Desktop Entry's Exec key: quoted, with the quoting and string escapes.
std::string desktop_exec_argument(std::string_view argument);

// The executable of a unit's ExecStart: quoted, with "%" doubled.
std::string systemd_exec_path(std::string_view path);

// A further argument of ExecStart: quoted, with "%" and "$" doubled (systemd expands variables
// there).
std::string systemd_exec_argument(std::string_view argument);

// A path that the files can carry: absolute, UTF-8, without control characters, quotes or
// backslashes (systemd takes none of them in an executable's name).
bool path_fits_login_files(std::string_view path);

std::string autostart_entry(std::string_view program);

// Runs `<program> --service <data folder>` as the user, with CAP_DAC_READ_SEARCH as its only
// capability, whenever the user's session manager (user@<uid>.service) starts, that is at
// login; with the runtime folder and the session bus that the session manager provides, so
// that the programs the service starts reach the user's session.
std::string login_unit(std::string_view program, uid_t uid, std::string_view data_folder);

// Lets the user `user_name` start exactly the unit, and do nothing else with it.
std::string login_unit_rule(uid_t uid, std::string_view user_name);

// "50-tarnwell-indexer-<uid>.rules".
std::string login_rule_name(uid_t uid);

}  // namespace desktop
