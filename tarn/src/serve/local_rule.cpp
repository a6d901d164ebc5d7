/*
 * Decides from the Host and Origin values alone whether a request is accepted. Each value is
 * stripped to a bare host and compared with three loopback spellings; an Origin must then also
 * agree with every Host value, or with the bound port when no Host was sent. A single value that
 * fails refuses the whole request.
 */
#include "serve/local_rule.h"

namespace tarn {

bool names_this_machine(std::string_view v) {
    while (v.starts_with("http://")) v.remove_prefix(7);
    while (v.starts_with("https://")) v.remove_prefix(8);
    const size_t colon = v.rfind(':');
    // Only a colon followed by nothing but digits is cut: "localhost:8080" becomes "localhost",
    // while "[::1]" stays whole because "]" follows its last colon.
    if (colon != std::string_view::npos &&
        v.find_first_not_of("0123456789", colon + 1) == std::string_view::npos) {
        v = v.substr(0, colon);
    }
    return v == "127.0.0.1" || v == "localhost" || v == "[::1]";
}

namespace {

bool origin_without_host_passes(std::string_view origin, uint16_t port) {
    for (std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
        if (!origin.starts_with(host)) continue;
        std::string_view rest = origin.substr(host.size());
        if (rest.empty()) return port == 80;
        if (rest.front() == ':' && rest.substr(1) == std::to_string(port)) return true;
    }
    return false;
}

}  // namespace

bool request_is_local(const std::vector<std::string>& hosts,
                      const std::vector<std::string>& origins, uint16_t bound_port) {
    for (const auto& host : hosts) {
        if (!names_this_machine(host)) return false;
    }
    for (const auto& origin : origins) {
        if (!names_this_machine(origin)) return false;
        if (hosts.empty()) {
            if (!origin_without_host_passes(origin, bound_port)) return false;
        } else {
            for (const auto& host : hosts) {
                if (!origin.starts_with("http://") || std::string_view(origin).substr(7) != host) {
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace tarn
