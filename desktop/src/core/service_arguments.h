// What Tarn hands the service it starts in its service mode, and root's side's checks of it:
// the data folder, so that the service keeps its files where Tarn looks for them, and the
// variables of the user's desktop session, which pkexec's clean environment leaves out, so that
// the programs the service starts for the user reach that session.
#pragma once

#include <sys/types.h>

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/desktop_settings.h"

namespace desktop {

// The display, the X authority file, the session bus and the runtime folder.
inline constexpr std::array<const char*, 5> session_variables = {
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};

// "NAME=value" for each session variable that `get` gives set and not empty.
std::vector<std::string> session_env_from(
    const std::function<std::optional<std::string>(const char*)>& get);

// The data folder as the service is given it: with its links resolved (root's side takes no
// link), or as it stands when it cannot be resolved.
std::string handed_data_folder(const DesktopSettings& settings);

// `--service`, the data folder and the session variables: the arguments of the raised start.
std::vector<std::string> service_mode_arguments(const DesktopSettings& settings);

// Why `folder` is refused as the data folder of the user `uid`, or none: it must be an absolute
// path to a folder of that user's own that is not a link.
std::optional<std::string> data_folder_refusal(const std::string& folder, uid_t uid);

// Why the item is refused as a session variable of the user `uid`, or none: a session variable
// by name, not empty, at most 4 KiB of UTF-8 without control characters; the runtime folder a
// folder and the X authority file a file of that user's own, neither a link.
std::optional<std::string> session_item_refusal(const std::string& item, uid_t uid);

}  // namespace desktop
