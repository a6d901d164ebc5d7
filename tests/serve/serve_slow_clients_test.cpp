// Clients that are slow or stall, against a real `tarn serve` whose limits are shortened by its
// test seam: a request that is not whole a second after its first byte, an answer that is not
// taken within a second, and a fifth connection beyond four.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/serve_process.h"

namespace {

using serve_test::Clock;
using serve_test::get;
using serve_test::RawClient;

class ServeSlowClients : public ::testing::Test {
  protected:
    void SetUp() override {
        home_.build_index();
        std::vector<std::string> env = home_.env();
        env.push_back("TARN_TEST_SEAM=short-client-limits");
        service_ = std::make_unique<serve_test::ServeProcess>(
            std::vector<std::string>{"serve", "-p", "0"}, env);
        port_ = service_->port();
        ASSERT_NE(port_, 0) << service_->err();
    }

    // Waits up to 30 s for `done`, asking again every 20 ms.
    template <class Done>
    static bool within_30_s(Done&& done) {
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    serve_test::ServeHome home_;
    std::unique_ptr<serve_test::ServeProcess> service_;
    uint16_t port_ = 0;
};

// One byte every 50 ms never lets a single receive wait long, but the request is not whole a
// second after its first byte: the connection ends, with no answer, while the client still
// drips.
TEST_F(ServeSlowClients, ADrippingRequestEndsAtItsDeadline) {
    RawClient client(port_);
    ASSERT_TRUE(client.send("GET /status HTTP/1.1\r\n"));
    const std::string drip = "X-Slow: " + std::string(1000, 'y');
    size_t sent = 0;
    const bool ended = within_30_s([&] {
        if (!client.send(drip.substr(sent++ % drip.size(), 1))) return true;
        return client.closed_within(30);
    });
    EXPECT_TRUE(ended) << "still open after " << sent << " bytes";
    // The service goes on answering others.
    EXPECT_EQ(RawClient(port_).request(get("/status")).status_line, "HTTP/1.1 200 OK");
}

// A client that asks for a large answer again and again and never reads: once the answers fill
// what the sockets hold, the service waits a second for it, then gives the connection up, which
// resets it since requests it sent are still unread.
TEST_F(ServeSlowClients, AClientThatDoesNotReadIsGivenUp) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    os::Socket socket(fd);
    // The page is about 19 KB: 2,000 of them are far more than the sockets hold.
    std::string requests;
    for (int i = 0; i < 2000; ++i) requests += get("/");
    ASSERT_TRUE(os::send_all(socket, requests.data(), requests.size()));
    const bool reset = within_30_s([&] {
        pollfd p{fd, 0, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
    });
    EXPECT_TRUE(reset);
    EXPECT_EQ(RawClient(port_).request(get("/status")).status_line, "HTTP/1.1 200 OK");
}

// Four connections may be open; a fifth is closed as soon as it is accepted, and once one of
// the four has gone, a new one is served again.
TEST_F(ServeSlowClients, AConnectionBeyondTheLimitIsClosedAtOnce) {
    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < 4; ++i) {
        open.push_back(std::make_unique<RawClient>(port_));
        // Answered: each has its thread.
        ASSERT_EQ(open.back()->request(get("/status")).status_line, "HTTP/1.1 200 OK") << i;
    }
    RawClient fifth(port_);
    ASSERT_TRUE(fifth.connected());
    EXPECT_TRUE(fifth.closed_within(10000));
    EXPECT_EQ(open[0]->request(get("/status")).status_line, "HTTP/1.1 200 OK");

    open.pop_back();
    EXPECT_TRUE(within_30_s([&] { return RawClient(port_).request(get("/status")).complete; }));
}

}  // namespace
