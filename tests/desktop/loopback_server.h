// A one-connection HTTP peer on 127.0.0.1 for the loopback client's tests: it keeps the request
// it read and answers by a script, which may keep the connection open or trickle bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace desktop_testing {

class LoopbackServer {
  public:
    // `answer` gets the connected socket once the request's blank line arrived.
    explicit LoopbackServer(std::function<void(int fd)> answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stop = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    // Sends everything; false once the peer is gone.
    static bool send_all(int fd, const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Keeps the connection open until the peer closes it or the server stops.
    void hold(int fd) {
        char b[256];
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && ::recv(fd, b, sizeof b, 0) <= 0) return;
        }
    }

    uint16_t port = 0;
    std::string request;
    std::atomic<bool> stop = false;

  private:
    void serve() {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        char b[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, b, sizeof b, 0);
            if (n <= 0) break;
            request.append(b, static_cast<size_t>(n));
        }
        answer_(fd);
        ::close(fd);
    }

    std::function<void(int)> answer_;
    int listener_ = -1;
    std::thread thread_;
};

}  // namespace desktop_testing
