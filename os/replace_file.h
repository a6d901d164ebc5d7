// Writing a whole small file through a side file that then replaces it, so that a reader sees
// the old content or the new, never a part.
#pragma once

#include <string>
#include <string_view>

#include "os/error.h"

namespace os {

// Writes `content` with the permission bits `mode` to `path`; a link at the path is replaced,
// never followed.
Result<void> replace_file(const std::string& path, std::string_view content, unsigned mode);

}  // namespace os
