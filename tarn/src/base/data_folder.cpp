/*
 * Chooses the folder for a user's data from environment values and moves an older folder into
 * place when the current one is absent. data_base_folder() only picks the base, while
 * data_folder() also touches the disk: it checks the current name first, so an existing folder is
 * never replaced by an older one.
 */
#include "base/data_folder.h"

#include "os/env.h"
#include "os/file.h"

namespace tarn {

namespace {

std::string join(const std::string& base, const std::string& part) {
    if (base.empty()) return part;
    if (base.back() == '/') return base + part;
    return base + '/' + part;
}

}  // namespace

DataFolderEnv DataFolderEnv::from_environment() {
    return {os::env_get("LOCALAPPDATA"), os::env_get("XDG_DATA_HOME"), os::env_get("HOME"),
            os::env_get("USERPROFILE")};
}

std::string data_base_folder(const DataFolderEnv& env) {
    if (env.localappdata) return *env.localappdata;
    // An empty or relative XDG_DATA_HOME is skipped and HOME is tried next.
    if (env.xdg_data_home && !env.xdg_data_home->empty() && env.xdg_data_home->front() == '/') {
        return *env.xdg_data_home;
    }
    if (env.home) return join(*env.home, ".local/share");
    if (env.userprofile) return *env.userprofile;
    return {};
}

std::string data_folder(const DataFolderEnv& env) {
    const std::string base = data_base_folder(env);
    const std::string data = join(base, "Tarnwell");
    if (os::file_meta(data)) return data;
    const std::string renamed = join(base, "Tarnvale");
    if (os::file_meta(renamed)) {
        (void)os::rename_path(renamed, data);
        return data;
    }
    // Earlier versions kept the folder in the home folder itself.
    if (env.home && !env.localappdata) {
        const std::string in_home = join(*env.home, "Tarnwell");
        // Both paths are equal when the base is HOME itself, and then there is nothing to move.
        // Otherwise the base may not exist yet, and a rename needs its target's parent.
        if (in_home != data && os::file_meta(in_home)) {
            (void)os::create_dirs(base, 0700);
            (void)os::rename_path(in_home, data);
        }
    }
    return data;
}

}  // namespace tarn
