// The MCP endpoint: JSON-RPC 2.0 requests posted to /mcp, answered with the search, status and
// open tools.
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/spawn.h"
#include "table/table.h"

namespace tarn {

// The answer to one request, or nothing for a notification (no "id", an empty object, or
// anything but an object). Never fails: bad requests get JSON-RPC errors. `starter` starts the
// programs of the open tool.
std::optional<nlohmann::json> handle_mcp_request(const SharedIndex& shared,
                                                 const nlohmann::json& request,
                                                 os::ProgramStarter& starter);

// The answers to the elements of a batch, in order, leaving out those that get none.
std::vector<nlohmann::json> handle_mcp_batch(const SharedIndex& shared,
                                             const nlohmann::json::array_t& requests,
                                             os::ProgramStarter& starter);

}  // namespace tarn
