#include "serve/file_actions.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/path_bytes.h"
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

// A file URI whose path is percent-encoded, so that it holds nothing the file manager's argument
// syntax could read as a quote or a separator.
std::string file_uri(std::string_view path) {
    return "file://" + percent_encode_bytes(path);
}

// The file manager's own call, with a time-out of its own a little inside the wait.
bool show_in_file_manager(const std::string& path, os::ProgramStarter& starter,
                          std::chrono::milliseconds limit) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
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
    auto code = starter.run(argv, {}, limit);
    return code && *code == 0;
}

}  // namespace

OpenOutcome open_path(const std::string& path, bool reveal, os::ProgramStarter& starter,
                      const FileActionLimits& limits) {
    if (!usable_path(path) || !os::file_meta(path, true)) return {};
    if (reveal && show_in_file_manager(path, starter, limits.reveal)) return {true};
    // With no display to show it on, xdg-open "succeeds" and nothing opens.
    if (!starter.reaches_display()) return {false, true};
    return {starter.launch({"xdg-open", reveal ? parent_folder(path) : path}, {}).has_value()};
}

bool run_file_action(const std::string& path, const std::string& action,
                     os::ProgramStarter& starter, const FileActionLimits& limits) {
    if (!usable_path(path) || !os::file_meta(path, false)) return false;
    if (action == "terminal") {
        if (!starter.reaches_display()) return false;
        auto followed = os::file_meta(path, true);
        os::ChildOptions options;
        options.working_folder = followed && followed->is_dir ? path : parent_folder(path);
        return starter.launch({"x-terminal-emulator"}, options).has_value();
    }
    if (action == "trash") {
        os::ChildOptions options;
        options.extra_env.push_back("TARN_PATH=" + path);
        auto code = starter.run({"gio", "trash", "--", path}, options, limits.trash);
        return code && *code == 0;
    }
    return false;
}

}  // namespace tarn
