/*
 * Starts from the struct's defaults and lowers three for one test setting; idle_ms stays
 * unchanged.
 */
#include "serve/client_limits.h"

namespace tarn {

ClientLimits client_limits(const Settings& settings) {
    ClientLimits limits;
    if (settings.test_seam == "short-client-limits") {
        limits.request_ms = 1000;
        limits.send_ms = 1000;
        limits.connections = 4;
    }
    return limits;
}

}  // namespace tarn
