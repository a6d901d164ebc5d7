#include "os/loopback_request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os/socket.h"

namespace os {

namespace {

// Clamped because poll takes a negative time-out as no limit: a time already past gives 0, and
// poll looks once without waiting.
int millis_left(Instant until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 1 << 30));
}

// Waits for `events` on the socket until `until`; false when the time ran out.
Result<bool> wait_for(int fd, short events, Instant until) {
    for (;;) {
        pollfd p{fd, events, 0};
        // Worked out afresh on each turn, so signals cannot stretch the wait.
        int rc = ::poll(&p, 1, millis_left(until));
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return std::unexpected(Error::from_errno(errno));
    }
}

}  // namespace

Result<std::string> loopback_exchange(uint16_t port, std::string_view request,
                                      const LoopbackLimits& limits,
                                      std::span<const uid_t> peer_users) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(Error::from_errno(errno));
    const Socket owned(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(Error::from_errno(errno));
        auto ready = wait_for(fd, POLLOUT, now() + limits.connect_timeout);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return std::unexpected(Error::from_errno(ETIMEDOUT));
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0) return std::unexpected(Error::from_errno(err));
    }
    // Done before the first send, so a listener of another user gets no request. An empty list
    // skips the check.
    if (!peer_users.empty() && !peer_is_one_of(owned, peer_users)) {
        return std::unexpected(Error::from_errno(EACCES));
    }
    const Instant deadline = now() + limits.deadline;

    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            auto ready = wait_for(fd, POLLOUT, deadline);
            if (!ready) return std::unexpected(ready.error());
            if (!*ready) return std::unexpected(Error::from_errno(ETIMEDOUT));
            continue;
        }
        return std::unexpected(Error::from_errno(n < 0 ? errno : EPIPE));
    }

    std::string answer;
    char buffer[16384];
    while (answer.size() < limits.max_bytes) {
        // Silence ends the reply after receive_timeout, or sooner if the overall deadline comes
        // first.
        const Instant until = std::min(deadline, now() + limits.receive_timeout);
        auto ready = wait_for(fd, POLLIN, until);
        if (!ready || !*ready) break;
        // With max_bytes 20000 and 16384 held, room is 3616, so the answer cannot pass its limit.
        const size_t room = std::min(sizeof buffer, limits.max_bytes - answer.size());
        ssize_t n = ::recv(fd, buffer, room, 0);
        if (n > 0) {
            answer.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            break;
        }
    }
    return answer;
}

}  // namespace os
