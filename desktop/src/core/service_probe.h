// Finding a running service: the port that service.json names, and whether a service of this
// user answers there as ready.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// True for a status answer's body that holds "\"entries\"".
bool status_says_ready(std::string_view body);

using HttpGet = std::function<std::optional<std::string>(uint16_t port)>;

// The port of the service named by the service.json at `path` when `GET /status` there
// answers as ready. By default the request goes through http_request, and only to a listener of
// the data folder's owner, of root or of this process's user (tarn::service_users).
std::optional<uint16_t> probe_service(const std::string& service_json_path,
                                      const HttpGet& get_status = {});

}  // namespace desktop
