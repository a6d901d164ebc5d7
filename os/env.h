// Environment variables.
#pragma once

#include <optional>
#include <string>

namespace os {

// The variable's value when it is set (also when empty).
std::optional<std::string> env_get(const char* name);

}  // namespace os
