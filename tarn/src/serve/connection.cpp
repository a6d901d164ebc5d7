#include "serve/connection.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace tarn {
namespace {

// Only the user the service serves (and its own) may talk to it: anyone on the machine can
// reach 127.0.0.1 and write any Host and Origin.
bool peer_is_served(const ServiceContext& service, const os::Socket& socket) {
    return os::peer_is_one_of(socket, service.users);
}

os::Instant send_deadline(const ServiceContext& service) {
    return os::now() + std::chrono::milliseconds(service.limits.send_ms);
}

// The last answer of a connection whose request is not read to its end.
void refuse(const ServiceContext& service, const os::Socket& socket, RequestReader& reader,
            std::string_view status) {
    if (write_response(socket, {status, kJson, "{}"}, send_deadline(service))) {
        // Closing with the request unread would reset the connection before the client has read
        // the answer.
        (void)os::shutdown_write(socket);
        reader.drain(2 * 1024 * 1024, 1000);
    }
}

}  // namespace

os::Result<void> write_response(const os::Socket& socket, const Answer& answer,
                                os::Instant deadline) {
    const std::string bytes = response_bytes(answer);
    return os::send_all_before(socket, bytes.data(), bytes.size(), deadline);
}

void serve_connection(const std::shared_ptr<const ServiceContext>& service, os::Socket socket) {
    // Only the accept loop adds to the count, so that it cannot pass the limit.
    if (service->open_connections.load() >= service->limits.connections) return;
    service->open_connections.fetch_add(1);
    try {
        std::thread(handle_connection, service, std::move(socket)).detach();
    } catch (const std::system_error&) {
        // No thread for it: the connection is closed with the arguments that held it.
        service->open_connections.fetch_sub(1);
    }
}

void handle_connection(std::shared_ptr<const ServiceContext> service, os::Socket socket) {
    struct Leaving {
        const ServiceContext& service;
        ~Leaving() { service.open_connections.fetch_sub(1); }
    } leaving{*service};
    if (!peer_is_served(*service, socket)) return;
    if (!os::set_receive_timeout(socket, service->limits.idle_ms) || !os::set_no_delay(socket)) {
        return;
    }
    RequestReader reader(socket, service->limits);
    Request request;
    for (;;) {
        switch (reader.read(request)) {
            case ReadOutcome::end:
                return;
            case ReadOutcome::transfer_encoding:
                return refuse(*service, socket, reader, "400 Bad Request");
            case ReadOutcome::too_large:
                return refuse(*service, socket, reader, "413 Payload Too Large");
            case ReadOutcome::line_too_long:
                return refuse(*service, socket, reader, "414 URI Too Long");
            case ReadOutcome::head_too_large:
                return refuse(*service, socket, reader, "431 Request Header Fields Too Large");
            case ReadOutcome::request:
                break;
        }
        const Answer answer = answer_request(*service, request);
        if (!write_response(socket, answer, send_deadline(*service))) return;
    }
}

}  // namespace tarn
