#include "core/service_arguments.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "base/utf8.h"
#include "os/file.h"
#include "os/file_rights.h"

namespace desktop {

namespace {

constexpr size_t kMostSessionValue = 4096;

// Why `path` is not an absolute path to a `type` (S_IFDIR, S_IFREG) of `uid`'s own, or none.
std::optional<std::string> own_path_refusal(const std::string& path, unsigned type, uid_t uid) {
    if (path.empty() || path.front() != '/') return path + " is not an absolute path";
    auto rights = os::file_rights(path);
    if (!rights) return "cannot check " + path + ": " + rights.error().text();
    if (rights->is_symlink) return path + " is a link";
    if ((rights->mode & S_IFMT) != type) {
        return path + (type == S_IFDIR ? " is not a folder" : " is not a file");
    }
    if (rights->uid != uid) return path + " is not owned by user " + std::to_string(uid);
    return std::nullopt;
}

}  // namespace

std::vector<std::string> session_env_from(
    const std::function<std::optional<std::string>(const char*)>& get) {
    std::vector<std::string> out;
    for (const char* name : session_variables) {
        const auto value = get(name);
        if (value && !value->empty()) out.push_back(std::string(name) + "=" + *value);
    }
    return out;
}

std::string handed_data_folder(const DesktopSettings& settings) {
    return os::real_path(settings.data_folder).value_or(settings.data_folder);
}

std::vector<std::string> service_mode_arguments(const DesktopSettings& settings) {
    std::vector<std::string> out{"--service", handed_data_folder(settings)};
    out.insert(out.end(), settings.session_env.begin(), settings.session_env.end());
    return out;
}

std::optional<std::string> data_folder_refusal(const std::string& folder, uid_t uid) {
    return own_path_refusal(folder, S_IFDIR, uid);
}

std::optional<std::string> session_item_refusal(const std::string& item, uid_t uid) {
    const size_t equals = item.find('=');
    const std::string name = item.substr(0, equals);
    const bool known = std::any_of(session_variables.begin(), session_variables.end(),
                                   [&](const char* n) { return name == n; });
    if (equals == std::string::npos || !known) return item + " is no session variable";
    const std::string value = item.substr(equals + 1);
    const bool plain = std::none_of(value.begin(), value.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (value.empty() || value.size() > kMostSessionValue || !plain || !tarn::valid_utf8(value)) {
        return name + " has a value that no session gives";
    }
    if (name == "XDG_RUNTIME_DIR") return own_path_refusal(value, S_IFDIR, uid);
    if (name == "XAUTHORITY") return own_path_refusal(value, S_IFREG, uid);
    return std::nullopt;
}

}  // namespace desktop
