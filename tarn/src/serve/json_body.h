// JSON that comes from outside (request bodies) read without exceptions and without unbounded
// nesting, and JSON written as the service's answers are: compact, keys sorted, valid UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarn {

// Deeper nesting is refused: copying and writing a value recurse once per level.
inline constexpr int kMaxJsonDepth = 64;

// One JSON value, white space allowed around it; nothing when the bytes are not JSON or nest
// arrays and objects more than kMaxJsonDepth levels deep.
std::optional<nlohmann::json> parse_json_body(std::string_view bytes);

// Compact text with keys in sorted order; invalid UTF-8 in texts becomes U+FFFD.
std::string dump_json(const nlohmann::json& value);

}  // namespace tarn
