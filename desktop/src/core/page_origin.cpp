/*
 * Matches addresses by prefix; without a known port, about:blank alone passes.
 */
#include "core/page_origin.h"

namespace desktop {

std::string service_url(uint16_t port) {
    // The final slash matters: without it, port 80 would also match 8080.
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

bool ipc_allowed(std::string_view page_uri, std::optional<uint16_t> service_port) {
    return service_port && page_uri.starts_with(service_url(*service_port));
}

bool navigation_allowed(std::string_view uri, std::optional<uint16_t> service_port) {
    return uri == "about:blank" || ipc_allowed(uri, service_port);
}

}  // namespace desktop
