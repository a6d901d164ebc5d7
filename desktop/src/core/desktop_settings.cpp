#include "core/desktop_settings.h"

#include "base/data_folder.h"
#include "core/service_arguments.h"
#include "os/env.h"
#include "os/process.h"
#include "os/program_path.h"
#include "os/spawn.h"

namespace desktop {

namespace {

bool absolute(const std::optional<std::string>& path) {
    return path && !path->empty() && path->front() == '/';
}

}  // namespace

std::string DesktopSettings::instance_lock_folder() const {
    return home.empty() ? data_folder : home + "/.local/share/Tarnwell";
}

std::optional<uid_t> parse_uid(const std::optional<std::string>& text) {
    // Ten digits at most keep the value below 10,000,000,000, so the sum cannot overflow 64 bits.
    if (!text || text->empty() || text->size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // 4294967295 is uid_t's -1, which system calls take as "no user"; 4294967294 is still
    // accepted.
    if (value >= 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uid_t>(value);
}

DesktopSettings DesktopSettings::from_environment(int argc, char** argv) {
    DesktopSettings s;
    for (int i = 1; i < argc; ++i) s.args.emplace_back(argv[i]);
    s.own_path = os::own_program_path();
    s.data_folder = tarn::data_folder(tarn::DataFolderEnv::from_environment());
    const auto runtime = os::env_get("XDG_RUNTIME_DIR");
    if (absolute(runtime)) s.runtime_dir = *runtime;
    const auto config = os::env_get("XDG_CONFIG_HOME");
    if (absolute(config)) {
        s.config_home = *config;
    } else {
        s.config_home = os::env_get("HOME").value_or("") + "/.config";
    }
    s.uid = os::effective_user();
    const auto home = os::env_get("HOME");
    if (absolute(home)) {
        s.home = *home;
    } else if (auto account = os::child_user_of(s.uid); account && !account->home.empty()) {
        s.home = account->home;
    }
    s.root = s.uid == 0;
    s.pkexec_uid = parse_uid(os::env_get("PKEXEC_UID"));
    s.session_env = session_env_from([](const char* name) { return os::env_get(name); });
    return s;
}

std::string console_program_beside(const std::string& program) {
    const size_t slash = program.rfind('/');
    // The slash is kept: "/opt/x/app" gives "/opt/x/bin/tarn", and a bare "app" gives "bin/tarn".
    return (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + "bin/tarn";
}

std::string service_program_path(const DesktopSettings& settings) {
    return settings.own_path ? console_program_beside(*settings.own_path) : "bin/tarn";
}

}  // namespace desktop
