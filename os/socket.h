// TCP on the loopback address as the service and its clients use it: close-on-exec sockets, a
// listener that does not block, receives with a time-out, sends that never raise SIGPIPE, and
// the user that runs the other end of a loopback connection.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "os/clock.h"
#include "os/error.h"

namespace os {

// An open socket, closed when dropped.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// A socket bound to 127.0.0.1 at `port` (0: one the system chooses), listening with `backlog`,
// SO_REUSEADDR set, not blocking.
Result<Socket> listen_loopback(uint16_t port, int backlog);

// The port a socket is bound to.
Result<uint16_t> local_port(const Socket& socket);

// One waiting connection from a listener that does not block; EAGAIN when none is waiting.
// The connection blocks.
Result<Socket> accept_connection(const Socket& listener);

// Connects to 127.0.0.1 at `port`, giving up after `timeout_ms`.
Result<Socket> connect_loopback(uint16_t port, int timeout_ms);

Result<void> set_receive_timeout(const Socket& socket, int timeout_ms);
Result<void> set_no_delay(const Socket& socket);

// Up to `size` bytes; 0 at the end of the stream. A time-out is EAGAIN.
Result<size_t> receive(const Socket& socket, void* data, size_t size);
// The same, waiting no later than `deadline`; a time-out is EAGAIN. The socket keeps that
// time-out for its receives that follow.
Result<size_t> receive_before(const Socket& socket, void* data, size_t size, Instant deadline);
// Every byte, however many sends it takes.
Result<void> send_all(const Socket& socket, const void* data, size_t size);
// The same, all of them sent by `deadline`; a time-out is EAGAIN.
Result<void> send_all_before(const Socket& socket, const void* data, size_t size, Instant deadline);
Result<void> shutdown_write(const Socket& socket);

// The user id of the process that owns the other end of a loopback TCP connection, found
// through the kernel's socket diagnostics.
Result<uid_t> loopback_peer_uid(const Socket& socket);

// Whether that user is one of `users`; false also when the kernel cannot say.
bool peer_is_one_of(const Socket& socket, std::span<const uid_t> users);

}  // namespace os
