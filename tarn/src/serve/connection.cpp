#include "serve/connection.h"

#include <algorithm>

namespace tarn {
namespace {

// Only the user the service serves (and its own) may talk to it: anyone on the machine can
// reach 127.0.0.1 and write any Host and Origin.
bool peer_is_served(const ServiceContext& service, const os::Socket& socket) {
    auto uid = os::loopback_peer_uid(socket);
    return uid &&
           std::find(service.users.begin(), service.users.end(), *uid) != service.users.end();
}

// The last answer of a connection whose request is not read to its end.
void refuse(const os::Socket& socket, RequestReader& reader, std::string_view status) {
    if (write_response(socket, {status, kJson, "{}"})) {
        // Closing with the request unread would reset the connection before the client has read
        // the answer.
        (void)os::shutdown_write(socket);
        reader.drain(2 * 1024 * 1024, 1000);
    }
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
                return refuse(socket, reader, "400 Bad Request");
            case ReadOutcome::too_large:
                return refuse(socket, reader, "413 Payload Too Large");
            case ReadOutcome::line_too_long:
                return refuse(socket, reader, "414 URI Too Long");
            case ReadOutcome::head_too_large:
                return refuse(socket, reader, "431 Request Header Fields Too Large");
            case ReadOutcome::request:
                break;
        }
        if (!write_response(socket, answer_request(*service, request))) return;
    }
}

}  // namespace tarn
