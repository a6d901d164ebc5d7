// What the service answers to one request: the page, search and status, the file actions, the
// stop request and the MCP endpoint, by method and path.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "os/spawn.h"
#include "serve/client_limits.h"
#include "serve/request_reader.h"
#include "table/table.h"

namespace tarn {

// What every connection of one service shares.
struct ServiceContext {
    SharedIndex shared;
    Settings settings;  // its stop request is the quit route's
    uint16_t port = 0;  // the bound port, for an Origin without a Host
    // The users whose connections are served: the data folder's owner and the service's own.
    std::vector<uid_t> users;
    std::shared_ptr<os::ProgramStarter> starter;
    ClientLimits limits;
    mutable std::atomic<uint32_t> open_connections{0};
};

struct Answer {
    std::string_view status;
    std::string_view content_type;
    std::string body;
};

inline constexpr std::string_view kJson = "application/json";
inline constexpr std::string_view kHtml = "text/html; charset=utf-8";
inline constexpr std::string_view kForbiddenBody = R"({"error":"local requests only"})";
inline constexpr std::string_view kNotFoundBody =
    R"({"error":"try /search?q=words, /status, or POST /mcp"})";
inline constexpr std::string_view kNotJsonBody =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"not JSON"}})";

// The answer to a request that was read whole; the local rule is applied first.
Answer answer_request(const ServiceContext& service, const Request& request);

// The head and the body as one block of bytes: "HTTP/1.1 {status}", Content-Type,
// "Cache-Control: no-store", the two headers that forbid framing, and Content-Length.
std::string response_bytes(const Answer& answer);

}  // namespace tarn
