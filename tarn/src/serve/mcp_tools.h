// What the MCP endpoint says about itself: the answer to initialize and the list of its tools
// with their descriptions and input schemas.
#pragma once

#include <nlohmann/json.hpp>

namespace tarn {

// The tools/list result: {"tools": [search, open, status]}.
const nlohmann::json& mcp_tool_list();

// The initialize result; the protocol version is the client's own when it names one as a text.
nlohmann::json mcp_initialize_result(const nlohmann::json& params);

}  // namespace tarn
