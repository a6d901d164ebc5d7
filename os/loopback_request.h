// One request to a service on 127.0.0.1: connect with a time-out, check whose listener answered,
// send the bytes, and read the answer until the peer closes, a read fails or waits too long, a
// deadline passes or enough bytes arrived.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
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
// read, the deadline or the byte limit). Fails only when the connection or the send fails, or,
// when `peer_users` is not empty, with EACCES before anything is sent when the other end
// belongs to none of them: any local user may listen on a port that another one left.
Result<std::string> loopback_exchange(uint16_t port, std::string_view request,
                                      const LoopbackLimits& limits = {},
                                      std::span<const uid_t> peer_users = {});

}  // namespace os
