// Where Tarnwell keeps its files for a user: the one rule that the console program, the service
// and the desktop program share for the index file and service.json.
#pragma once

#include <optional>
#include <string>

namespace tarn {

// The variables the rule reads, taken from the environment once by the caller.
struct DataFolderEnv {
    std::optional<std::string> localappdata;
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::optional<std::string> userprofile;

    static DataFolderEnv from_environment();
};

// LOCALAPPDATA when set, else XDG_DATA_HOME when set and absolute, else HOME joined with
// ".local/share", else USERPROFILE; empty when none is set.
std::string data_base_folder(const DataFolderEnv& env);

// The base folder's "Tarnwell". When it does not exist yet, a folder of an earlier version is
// moved into its place: the base folder's "Tarnvale", else HOME's "Tarnwell".
std::string data_folder(const DataFolderEnv& env);

}  // namespace tarn
