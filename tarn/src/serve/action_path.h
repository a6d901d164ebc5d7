// The path that a request for a file action names (the body of /act and /open, the arguments of
// the MCP open tool): its exact bytes when the hit carried them beside the path shown.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tarn {

// `path` when it is a text (else empty); with `path_bytes`, the bytes that it spells, but only
// when `path` is their display form. A `path_bytes` that is no text, does not decode or names
// another path gives the empty path, which every action refuses.
std::string action_path(const nlohmann::json& arguments);

}  // namespace tarn
