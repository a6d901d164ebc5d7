// How long a client of the service may take and how many may be connected at once, so that
// slow or stalled clients cannot hold its threads and memory for ever.
#pragma once

#include <cstdint>

#include "base/settings.h"

namespace tarn {

struct ClientLimits {
    int idle_ms = 120000;         // waiting for the first byte of a request, per receive
    int request_ms = 120000;      // a whole request, head and body, from its first byte
    int send_ms = 120000;         // a whole answer
    uint32_t connections = 1024;  // open at once; one beyond is closed as soon as it is accepted
};

// These limits; under the test seam "short-client-limits" a request and an answer get 1 s and
// four connections may be open, so that tests reach the limits quickly.
ClientLimits client_limits(const Settings& settings);

}  // namespace tarn
