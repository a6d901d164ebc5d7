// The running program's own path, as the kernel knows it.
#pragma once

#include <string>

#include "os/error.h"

namespace os {

// The absolute path of the running executable, links resolved.
Result<std::string> own_program_path();

}  // namespace os
