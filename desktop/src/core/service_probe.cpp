/*
 * Finds a running service in two steps: the port comes from its JSON file, then the service itself
 * must answer on that port. Any failure on the way means no service.
 */
#include "core/service_probe.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/utf8.h"
#include "core/http_request.h"

namespace desktop {

std::optional<uint16_t> service_port_from_json(std::string_view text) {
    if (!tarn::valid_utf8(text)) return std::nullopt;
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto port = json.find("port");
    // Refuses a negative number, a fraction and a text such as "8080".
    if (port == json.end() || !port->is_number_unsigned()) return std::nullopt;
    return static_cast<uint16_t>(port->get<uint64_t>() & 0xFFFF);
}

bool status_says_ready(std::string_view body) {
    // Looks for the quoted key anywhere in the body, without parsing it.
    return body.find("\"entries\"") != std::string_view::npos;
}

std::optional<uint16_t> probe_service(const std::string& service_json_path,
                                      const HttpGet& get_status) {
    std::ifstream in(service_json_path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    const auto port = service_port_from_json(text.str());
    if (!port) return std::nullopt;
    // A given get_status replaces the real request, which blocks the caller until it is answered
    // or times out.
    const auto body = get_status ? get_status(*port) : http_request(*port, "GET", "/status");
    if (!body || !status_says_ready(*body)) return std::nullopt;
    return port;
}

}  // namespace desktop
