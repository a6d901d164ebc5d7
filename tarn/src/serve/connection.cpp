#include "serve/connection.h"

namespace tarn {
namespace {

// Only the user the service serves (and its own) may talk to it: anyone on the machine can
// reach 127.0.0.1 and write any Host and Origin.
bool peer_is_served(const ServiceContext& service, const os::Socket& socket) {
    return os::peer_is_one_of(socket, service.users);
}

}  // namespace

os::Result<void> write_response(const os::Socket& socket, const Answer& answer) {
    const std::string bytes = response_bytes(answer);
    return os::send_all(socket, bytes.data(), bytes.size());
}

void handle_connection(std::shared_ptr<const ServiceContext> service, os::Socket socket) {
    if (!peer_is_served(*service, socket)) return;
    if (!os::set_receive_timeout(socket, kReceiveTimeoutMs) || !os::set_no_delay(socket)) return;
    RequestReader reader(socket);
    Request request;
    for (;;) {
        switch (reader.read(request)) {
            case ReadOutcome::end:
                return;
            case ReadOutcome::transfer_encoding:
                (void)write_response(socket, {"400 Bad Request", kJson, "{}"});
                return;
            case ReadOutcome::too_large:
                if (write_response(socket, {"413 Payload Too Large", kJson, "{}"})) {
                    // Closing with the body unread would reset the connection before the client
                    // has read the answer.
                    (void)os::shutdown_write(socket);
                    reader.drain(2 * 1024 * 1024, 1000);
                }
                return;
            case ReadOutcome::request:
                break;
        }
        if (!write_response(socket, answer_request(*service, request))) return;
    }
}

}  // namespace tarn
