// One accepted connection: the peer's user checked, then requests read and answered in order
// until the client closes, a read fails or times out, or an answer cannot be written.
#pragma once

#include <memory>

#include "os/socket.h"
#include "serve/routes.h"

namespace tarn {

inline constexpr int kReceiveTimeoutMs = 120000;

// Thread body; closes the socket when it ends.
void handle_connection(std::shared_ptr<const ServiceContext> service, os::Socket socket);

// The answer as one write of head and body, so that a reader never sees the head alone.
os::Result<void> write_response(const os::Socket& socket, const Answer& answer);

}  // namespace tarn
