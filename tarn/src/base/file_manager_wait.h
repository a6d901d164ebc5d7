// How long a file manager gets to answer a request to show a file, for the service and the
// desktop program alike; past it the folder is opened instead.
#pragma once

#include <chrono>

namespace tarn {

inline constexpr std::chrono::milliseconds file_manager_wait{6'000};

}  // namespace tarn
