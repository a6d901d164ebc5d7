// Finding a running service: the port that service.json names, and whether a service answers
// there as ready.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// The low 16 bits of the "port" of a UTF-8 JSON object when it is a non-negative integer.
std::optional<uint16_t> service_port_from_json(std::string_view text);

// True for a status answer's body that holds "\"entries\"".
bool status_says_ready(std::string_view body);

using HttpGet = std::function<std::optional<std::string>(uint16_t port)>;

// The port of the service named by the service.json at `path` when `GET /status` there
// answers as ready (by default through http_request).
std::optional<uint16_t> probe_service(const std::string& service_json_path,
                                      const HttpGet& get_status = {});

}  // namespace desktop
