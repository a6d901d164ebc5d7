/*
 * Provides TCP over IPv4 loopback: listening, connecting, sending and receiving with optional
 * deadlines, and finding the user behind the other end. A Socket owns its descriptor and closes it
 * when destroyed, so early error returns leak nothing. Listeners are left non-blocking, while
 * accepted and connected sockets block, which lets the deadline calls work through the kernel's
 * socket time-outs. The user check asks the kernel's socket diagnostics about the same connection
 * seen from the other side.
 */
#include "os/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace os {
namespace {

Result<void> errno_result() {
    return std::unexpected(Error::from_errno(errno));
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Reads the flags first and changes only O_NONBLOCK, so the other status flags survive.
Result<void> set_nonblocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return errno_result();
    if (::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0) {
        return errno_result();
    }
    return {};
}

// Sets SO_RCVTIMEO or SO_SNDTIMEO to the time left before `deadline`; EAGAIN when none is.
Result<void> set_timeout_before(const Socket& socket, int option, Instant deadline) {
    // Rounded down to whole microseconds, so a remainder below one microsecond counts as none
    // left. 2.5 seconds left becomes 2 seconds and 500000 microseconds.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now());
    if (left.count() <= 0) return std::unexpected(Error::from_errno(EAGAIN));
    // A zero time-out would wait for ever.
    const timeval tv{static_cast<time_t>(left.count() / 1000000),
                     static_cast<suseconds_t>(left.count() % 1000000)};
    if (::setsockopt(socket.fd(), SOL_SOCKET, option, &tv, sizeof tv) != 0) return errno_result();
    return {};
}

}  // namespace

// Closes the descriptor held so far, then takes the other's and leaves -1 there, so just one of
// the two closes it. The self check keeps a socket assigned to itself open.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

Result<Socket> listen_loopback(uint16_t port, int backlog) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.is_open()) return std::unexpected(Error::from_errno(errno));
    // Lets a restarted program bind the port while old connections on it are still in TIME_WAIT.
    const int one = 1;
    if (::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        return std::unexpected(Error::from_errno(errno));
    }
    const sockaddr_in addr = loopback(port);
    if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s.fd(), backlog) != 0) {
        return std::unexpected(Error::from_errno(errno));
    }
    // With no connection pending, accept_connection on this listener returns EAGAIN instead of
    // blocking.
    if (auto r = set_nonblocking(s.fd(), true); !r) return std::unexpected(r.error());
    return s;
}

// Tells which port the kernel chose when the socket was bound to port 0.
Result<uint16_t> local_port(const Socket& socket) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return std::unexpected(Error::from_errno(errno));
    }
    return ntohs(addr.sin_port);
}

Result<Socket> accept_connection(const Socket& listener) {
    // accept4 does not pass the listener's O_NONBLOCK on: the connection blocks.
    Socket s(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!s.is_open()) return std::unexpected(Error::from_errno(errno));
    return s;
}

Result<Socket> connect_loopback(uint16_t port, int timeout_ms) {
    // Non-blocking only while connecting, so that poll can limit the wait; the socket is switched
    // back to blocking before it is returned.
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.is_open()) return std::unexpected(Error::from_errno(errno));
    const sockaddr_in addr = loopback(port);
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(Error::from_errno(errno));
        pollfd p{s.fd(), POLLOUT, 0};
        int rc;
        while ((rc = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
        }
        if (rc < 0) return std::unexpected(Error::from_errno(errno));
        if (rc == 0) return std::unexpected(Error::from_errno(ETIMEDOUT));
        // poll also reports a refused connection as ready, so the outcome has to be read from
        // SO_ERROR.
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
            return std::unexpected(Error::from_errno(errno));
        }
        if (error != 0) return std::unexpected(Error::from_errno(error));
    }
    if (auto r = set_nonblocking(s.fd(), false); !r) return std::unexpected(r.error());
    return s;
}

Result<void> set_receive_timeout(const Socket& socket, int timeout_ms) {
    // 2500 ms becomes 2 seconds and 500000 microseconds. Zero removes the limit, and the setting
    // stays on the socket for later receives.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        return errno_result();
    }
    return {};
}

// Turns off Nagle's algorithm, so small writes go out without waiting for earlier data to be
// acknowledged.
Result<void> set_no_delay(const Socket& socket) {
    const int one = 1;
    if (::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        return errno_result();
    }
    return {};
}

// One successful recv, which may bring fewer bytes than asked for. Zero means the peer has
// finished sending, provided size is not zero; an expired receive time-out comes back as EAGAIN.
Result<size_t> receive(const Socket& socket, void* data, size_t size) {
    for (;;) {
        const ssize_t n = ::recv(socket.fd(), data, size, 0);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return std::unexpected(Error::from_errno(errno));
    }
}

// The time-out set here remains on the socket, so a plain receive afterwards still runs under it
// until it is set again.
Result<size_t> receive_before(const Socket& socket, void* data, size_t size, Instant deadline) {
    if (auto r = set_timeout_before(socket, SO_RCVTIMEO, deadline); !r) {
        return std::unexpected(r.error());
    }
    return receive(socket, data, size);
}

namespace {

// Every byte; with a deadline, each send waits only for the time left before it.
Result<void> send_each(const Socket& socket, const void* data, size_t size,
                       const Instant* deadline) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // Renewed before each send, since a partial send uses up some of the time. When none is
        // left the result is EAGAIN, and part of the data may already have gone out.
        if (deadline != nullptr) {
            if (auto r = set_timeout_before(socket, SO_SNDTIMEO, *deadline); !r) return r;
        }
        const ssize_t n = ::send(socket.fd(), p, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_result();
        }
        // A send may take only part: of 1000 bytes with 600 taken, the next turn offers the
        // remaining 400.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

}  // namespace

Result<void> send_all(const Socket& socket, const void* data, size_t size) {
    return send_each(socket, data, size, nullptr);
}

Result<void> send_all_before(const Socket& socket, const void* data, size_t size,
                             Instant deadline) {
    return send_each(socket, data, size, &deadline);
}

// Ends only the sending side: the peer reads end of stream, while its answer can still be
// received.
Result<void> shutdown_write(const Socket& socket) {
    if (::shutdown(socket.fd(), SHUT_WR) != 0) return errno_result();
    return {};
}

namespace {

struct DiagAnswer {
    uid_t uid = 0;
    uint8_t state = 0;
};

// One socket-diagnostics lookup of the TCP socket whose own address is `self` and whose remote
// address is `remote`.
Result<DiagAnswer> diag_lookup(const sockaddr_in& self, const sockaddr_in& remote) {
    Socket diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag.is_open()) return std::unexpected(Error::from_errno(errno));
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // Asks for sockets in every state, so that a half-open one in SYN_RECV is reported too and the
    // caller can see it.
    message.request.idiag_states = ~0u;
    // Ports and addresses are in network byte order in both structures, so they are copied and
    // later compared without conversion.
    message.request.id.idiag_sport = self.sin_port;
    message.request.id.idiag_dport = remote.sin_port;
    message.request.id.idiag_src[0] = self.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
    // No cookie is known for the socket, so the lookup goes by ports and addresses alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.fd(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        return std::unexpected(Error::from_errno(errno));
    }
    alignas(nlmsghdr) char buffer[8192];
    // Limits the wait for the kernel's reply to one second.
    const timeval tv{1, 0};
    ::setsockopt(diag.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const ssize_t n = ::recv(diag.fd(), buffer, sizeof buffer, 0);
    if (n < 0) return std::unexpected(Error::from_errno(errno));
    int remaining = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, remaining);
         h = NLMSG_NEXT(h, remaining)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            // Lengths are checked before the payload is read, so a short message ends in the
            // invalid data error below.
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) break;
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            // The kernel sends negative errno values: -2 becomes 2, which is ENOENT. A plain
            // acknowledgement with 0 carries no socket and is reported as ENOENT as well.
            return std::unexpected(Error::from_errno(error->error != 0 ? -error->error : ENOENT));
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // The answer must be the socket asked about, nothing else.
        if (found->id.idiag_sport != self.sin_port || found->id.idiag_dport != remote.sin_port ||
            found->id.idiag_src[0] != self.sin_addr.s_addr ||
            found->id.idiag_dst[0] != remote.sin_addr.s_addr) {
            break;
        }
        return DiagAnswer{static_cast<uid_t>(found->idiag_uid), found->idiag_state};
    }
    return std::unexpected(Error::invalid_data("no answer from socket diagnostics"));
}

}  // namespace

// Returns the user owning the socket at the other end. This works only while both ends are on this
// machine, as the lookup searches the local kernel's sockets.
Result<uid_t> loopback_peer_uid(const Socket& socket) {
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        return std::unexpected(Error::from_errno(errno));
    }
    len = sizeof peer;
    if (::getpeername(socket.fd(), reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
        return std::unexpected(Error::from_errno(errno));
    }
    if (local.sin_family != AF_INET || peer.sin_family != AF_INET) {
        return std::unexpected(Error::from_errno(EAFNOSUPPORT));
    }
    // The other end's socket: its own address is the peer's, its remote address is ours. Right
    // after a connect the listener's half may not have taken the last packet of the handshake
    // yet: until then the kernel shows it as a request in SYN_RECV, which has no user and reads
    // as root. Asked again for a while; one that stays so is not taken for anyone's.
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto answer = diag_lookup(peer, local);
        if (!answer) return std::unexpected(answer.error());
        if (answer->state != TCP_SYN_RECV) return answer->uid;
        ::usleep(1000);
    }
    return std::unexpected(Error::from_errno(EAGAIN));
}

// A failed lookup counts as no match, and so does an empty list; callers that want no check must
// skip the call, as loopback_exchange does.
bool peer_is_one_of(const Socket& socket, std::span<const uid_t> users) {
    auto uid = loopback_peer_uid(socket);
    return uid && std::find(users.begin(), users.end(), *uid) != users.end();
}

}  // namespace os
