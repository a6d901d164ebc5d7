/*
 * Reads environment variables, keeping an unset one (nullopt) apart from an empty one.
 */
#include "os/env.h"

#include <cstdlib>

namespace os {

std::optional<std::string> env_get(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace os
