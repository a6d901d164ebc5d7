// Another local user's listener on 127.0.0.1 that answers every request as a ready service
// would ("HTTP/1.1 200 OK" with {"entries":0}): what any user may put on the port that a
// killed service left in its service.json. A child process that turns into that user before it
// listens, so the kernel counts the socket as that user's; it notes each request it is sent.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace testing_support {

class StrangerListener {
  public:
    // Needs root; `ok()` is false when the child could not become `uid` or listen. With
    // `defer_accept` the listener's half of each connection waits in the handshake until the
    // first byte of a request arrives (TCP_DEFER_ACCEPT), when the kernel shows it as a request
    // of no user.
    explicit StrangerListener(uid_t uid = 65534, bool defer_accept = false) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            child(uid, defer_accept, fds[1]);
        }
        ::close(fds[1]);
        notes_ = fds[0];
        uint16_t port = 0;
        if (pid_ > 0 && ::read(notes_, &port, sizeof port) == sizeof port) port_ = port;
        ::fcntl(notes_, F_SETFL, O_NONBLOCK);
    }
    ~StrangerListener() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (notes_ >= 0) ::close(notes_);
    }
    StrangerListener(const StrangerListener&) = delete;
    StrangerListener& operator=(const StrangerListener&) = delete;

    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    // Requests it was sent so far (one byte of a request is enough to count).
    int requests() {
        char b[64];
        ssize_t n;
        while ((n = ::read(notes_, b, sizeof b)) > 0) requests_ += static_cast<int>(n);
        return requests_;
    }
    // A service.json naming it, as a service killed before its clean-up leaves one.
    std::string service_json() const {
        const std::string p = std::to_string(port_);
        return "{\"mcp\":\"http://127.0.0.1:" + p + "/mcp\",\"pid\":999999,\"port\":" + p +
               ",\"url\":\"http://127.0.0.1:" + p + "/\"}";
    }

  private:
    // System calls only: the test process may have threads.
    [[noreturn]] static void child(uid_t uid, bool defer_accept, int notes) {
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
            ::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
            ::syscall(SYS_setresuid, uid, uid, uid) != 0) {
            ::_exit(1);
        }
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // cleared by the change of user, so set after it
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        const int defer_seconds = 30;
        if (defer_accept) {
            ::setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds,
                         sizeof defer_seconds);
        }
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener, 16) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::_exit(1);
        }
        const uint16_t port = ntohs(addr.sin_port);
        if (::write(notes, &port, sizeof port) != sizeof port) ::_exit(1);
        static constexpr char kAnswer[] =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\n"
            "Connection: close\r\n\r\n{\"entries\":0}";
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            char request[4096];
            if (::recv(fd, request, sizeof request, 0) > 0) {
                (void)!::write(notes, "r", 1);
                (void)!::send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
            }
            ::close(fd);
        }
    }

    pid_t pid_ = -1;
    int notes_ = -1;
    uint16_t port_ = 0;
    int requests_ = 0;
};

}  // namespace testing_support
