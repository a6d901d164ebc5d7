// One accepted connection: the peer's user checked, then requests read and answered in order
// until the client closes, a read fails or times out, or an answer cannot be written.
#pragma once

#include <memory>

#include "os/clock.h"
#include "os/socket.h"
#include "serve/routes.h"

namespace tarn {

// Starts a thread for an accepted connection, or closes it at once when the service's limit of
// open connections is reached (or no thread can be had).
void serve_connection(const std::shared_ptr<const ServiceContext>& service, os::Socket socket);

// Thread body, started by serve_connection, whose count of open connections it leaves when it
// ends; closes the socket.
void handle_connection(std::shared_ptr<const ServiceContext> service, os::Socket socket);

// The answer as one write of head and body, so that a reader never sees the head alone; a
// client that has not taken it all by `deadline` ends the connection.
os::Result<void> write_response(const os::Socket& socket, const Answer& answer,
                                os::Instant deadline);

}  // namespace tarn
