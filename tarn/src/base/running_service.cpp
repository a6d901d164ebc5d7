/*
 * Finds the port recorded for a service and keeps a connection to it only if the listener belongs
 * to an accepted user. The text from read_service_file feeds service_port_from_json; that port and
 * the list from service_users feed connect_to_service. The steps that can fail return an empty
 * optional, without a reason.
 */
#include "base/running_service.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "os/file.h"
#include "os/process.h"

namespace tarn {

namespace {

constexpr uint64_t kMostServiceFile = 65536;
// Deeper nesting is no service.json; refusing it keeps the parse and the value flat.
constexpr int kMostDepth = 64;

}  // namespace

std::optional<std::string> read_service_file(const std::string& path) {
    auto file = os::File::open_regular(path);
    if (!file) return std::nullopt;
    auto size = file->size();
    if (!size || *size > kMostServiceFile) return std::nullopt;
    std::string text(static_cast<size_t>(*size), '\0');
    if (!file->read_exact_at(text.data(), text.size(), 0)) return std::nullopt;
    return text;
}

std::optional<uint16_t> service_port_from_json(std::string_view text) {
    if (!valid_utf8(text)) return std::nullopt;
    bool too_deep = false;
    const nlohmann::json::parser_callback_t refuse_deep =
        [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            // The outermost object has depth 0, so 64 nested levels pass and the 65th sets the
            // flag, after which every later value is discarded too.
            if ((event == nlohmann::json::parse_event_t::object_start ||
                 event == nlohmann::json::parse_event_t::array_start) &&
                depth >= kMostDepth) {
                too_deep = true;
            }
            return !too_deep;
        };
    // The last argument turns a syntax error into a discarded value instead of an exception.
    const auto json = nlohmann::json::parse(text, refuse_deep, false);
    if (too_deep || json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto port = json.find("port");
    if (port == json.end() || !port->is_number_unsigned()) return std::nullopt;
    return static_cast<uint16_t>(port->get<uint64_t>() & 0xFFFF);
}

std::vector<uid_t> service_users(const std::string& folder) {
    const uid_t self = os::effective_user();
    const auto owner = os::owner_of_nearest(folder.empty() ? "." : folder);
    // When no owner can be found this process's user stands in, so the list is never empty but may
    // hold duplicates.
    return {owner ? owner->uid : self, 0, self};
}

std::optional<os::Socket> connect_to_service(uint16_t port, std::span<const uid_t> users) {
    auto socket = os::connect_loopback(port, 300);
    if (!socket || !os::peer_is_one_of(*socket, users)) return std::nullopt;
    return std::move(*socket);
}

}  // namespace tarn
