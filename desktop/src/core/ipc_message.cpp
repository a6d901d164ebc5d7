#include "core/ipc_message.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/path_bytes.h"

namespace desktop {

namespace {

constexpr std::array<std::pair<std::string_view, IpcOp>, 7> ops = {{
    {"open", IpcOp::open},
    {"reveal", IpcOp::reveal},
    {"copy", IpcOp::copy},
    {"cut", IpcOp::cut},
    {"drag", IpcOp::drag},
    {"terminal", IpcOp::terminal},
    {"properties", IpcOp::properties},
}};

}  // namespace

std::optional<IpcMessage> parse_ipc_message(std::string_view body) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto path = json.find("path");
    const auto op = json.find("op");
    if (path == json.end() || !path->is_string() || op == json.end() || !op->is_string()) {
        return std::nullopt;
    }
    std::string path_text = path->get<std::string>();
    // A name that is not UTF-8 comes with its exact bytes beside the path shown.
    if (const auto bytes = json.find(tarn::kPathBytesKey); bytes != json.end()) {
        if (!bytes->is_string()) return std::nullopt;
        auto exact = tarn::exact_path(path_text, bytes->get_ref<const std::string&>());
        if (!exact) return std::nullopt;
        path_text = std::move(*exact);
    }
    // Only an absolute path reaches a program, so that it can never be read as an option.
    if (path_text.empty() || path_text.front() != '/' ||
        path_text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const auto& op_text = op->get_ref<const std::string&>();
    for (const auto& [name, value] : ops) {
        if (op_text == name) return IpcMessage{value, path_text};
    }
    return std::nullopt;
}

}  // namespace desktop
