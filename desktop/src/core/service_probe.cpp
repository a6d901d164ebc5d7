#include "core/service_probe.h"

#include "base/running_service.h"
#include "core/http_request.h"

namespace desktop {

bool status_says_ready(std::string_view body) {
    // Looks for the quoted key anywhere in the body, without parsing it.
    return body.find("\"entries\"") != std::string_view::npos;
}

std::optional<uint16_t> probe_service(const std::string& service_json_path,
                                      const HttpGet& get_status) {
    const auto text = tarn::read_service_file(service_json_path);
    if (!text) return std::nullopt;
    const auto port = tarn::service_port_from_json(*text);
    if (!port) return std::nullopt;
    std::optional<std::string> body;
    if (get_status) {
        body = get_status(*port);
    } else {
        const size_t slash = service_json_path.rfind('/');
        const std::string folder =
            slash == std::string::npos ? "." : service_json_path.substr(0, slash == 0 ? 1 : slash);
        body = http_request(*port, "GET", "/status", tarn::service_users(folder));
    }
    if (!body || !status_says_ready(*body)) return std::nullopt;
    return port;
}

}  // namespace desktop
