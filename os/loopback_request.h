// One request to a service on 127.0.0.1: connect with a time-out, send the bytes, and read the
// answer until the peer closes, a read fails or waits too long, a deadline passes or enough
// bytes arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/clock.h"
#include "os/error.h"

namespace os {

struct LoopbackLimits {
    Duration connect_timeout = std::chrono::milliseconds(300);
    Duration receive_timeout = std::chrono::milliseconds(2000);  // silence that ends the read
    Duration deadline = std::chrono::milliseconds(2300);         // from the connection on
    size_t max_bytes = size_t{1} << 20;
};

// The bytes received before the end, whatever ended the read (a close, a failed or timed-out
// read, the deadline or the byte limit). Fails only when the connection or the send fails.
Result<std::string> loopback_exchange(uint16_t port, std::string_view request,
                                      const LoopbackLimits& limits = {});

}  // namespace os
