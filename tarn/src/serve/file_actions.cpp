#include "serve/file_actions.h"

#include <optional>
#include <string_view>
#include <vector>

#include "os/child_wait.h"
#include "os/file.h"

namespace tarn {

namespace {

// The checks both functions make first. A path with a 0 byte would reach the system cut short,
// naming some other file, so it counts as not absolute. Only "/" starts an absolute path, so an
// accepted path can never be read as an option by the program it is given to.
bool usable_path(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

// The folder that holds the path; "/" has none and stands for itself.
std::string parent_folder(const std::string& path) {
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return "/";
    size_t slash = path.rfind('/', end);
    size_t keep = path.find_last_not_of('/', slash);
    return keep == std::string::npos ? "/" : path.substr(0, keep + 1);
}

// A file URI with every byte but the unreserved ones and "/" percent-encoded, so that it holds
// nothing the file manager's argument syntax could read as a quote or a separator.
std::string file_uri(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

// Starts a program that is not waited for; it is reaped whenever it ends.
bool start_detached(const std::vector<std::string>& argv, const os::SpawnOptions& spawn) {
    auto pid = os::spawn_program(argv, spawn);
    if (!pid) return false;
    os::reap_later(*pid);
    return true;
}

// Runs a program to its end, at most `limit`; its exit code, or nullopt when it could not start
// or was killed at the deadline.
std::optional<int> run_with_limit(const std::vector<std::string>& argv,
                                  const os::SpawnOptions& spawn, std::chrono::milliseconds limit) {
    auto pid = os::spawn_program(argv, spawn);
    if (!pid) return std::nullopt;
    auto code = os::wait_program_for(*pid, limit);
    if (!code) return std::nullopt;
    if (!code->has_value()) {
        os::kill_program(*pid);
        return std::nullopt;
    }
    return **code;
}

os::SpawnOptions quiet(const os::SpawnOptions& base) {
    os::SpawnOptions spawn = base;
    spawn.null_stdio = true;
    return spawn;
}

// The file manager's own call, with a time-out of its own a little inside the wait.
bool show_in_file_manager(const std::string& path, const FileActionOptions& options) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.reveal_limit).count();
    const std::string timeout = std::to_string(std::max<int64_t>(1, seconds - 1));
    std::vector<std::string> argv{"gdbus",
                                  "call",
                                  "--session",
                                  "--timeout",
                                  timeout,
                                  "--dest",
                                  "org.freedesktop.FileManager1",
                                  "--object-path",
                                  "/org/freedesktop/FileManager1",
                                  "--method",
                                  "org.freedesktop.FileManager1.ShowItems",
                                  "['" + file_uri(path) + "']",
                                  "''"};
    auto code = run_with_limit(argv, quiet(options.spawn), options.reveal_limit);
    return code == 0;
}

}  // namespace

bool open_path(const std::string& path, bool reveal, const FileActionOptions& options) {
    if (!usable_path(path) || !os::file_meta(path, true)) return false;
    if (reveal) {
        if (show_in_file_manager(path, options)) return true;
        return start_detached({"xdg-open", parent_folder(path)}, quiet(options.spawn));
    }
    return start_detached({"xdg-open", path}, quiet(options.spawn));
}

bool run_file_action(const std::string& path, const std::string& action,
                     const FileActionOptions& options) {
    if (!usable_path(path) || !os::file_meta(path, false)) return false;
    if (action == "terminal") {
        auto followed = os::file_meta(path, true);
        os::SpawnOptions spawn = quiet(options.spawn);
        spawn.working_folder = followed && followed->is_dir ? path : parent_folder(path);
        return start_detached({"x-terminal-emulator"}, spawn);
    }
    if (action == "trash") {
        os::SpawnOptions spawn = quiet(options.spawn);
        spawn.extra_env.push_back("TARN_PATH=" + path);
        return run_with_limit({"gio", "trash", "--", path}, spawn, options.trash_limit) == 0;
    }
    return false;
}

}  // namespace tarn
