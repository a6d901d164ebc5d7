/*
 * Reduces a request's JSON to one path string, with the empty string standing for every failure.
 */
#include "serve/action_path.h"

#include "base/path_bytes.h"

namespace tarn {

std::string action_path(const nlohmann::json& arguments) {
    if (!arguments.is_object()) return {};
    auto path = arguments.find("path");
    const std::string shown =
        path != arguments.end() && path->is_string() ? path->get<std::string>() : std::string();
    auto bytes = arguments.find(kPathBytesKey);
    if (bytes == arguments.end()) return shown;
    // Falling back to the shown text here could name a different file.
    if (!bytes->is_string()) return {};
    return exact_path(shown, bytes->get_ref<const std::string&>()).value_or(std::string());
}

}  // namespace tarn
