/*
 * Checks the small HTTP client in two layers: the text functions that build a request and pick the
 * body out of an answer, and the exchange over a real loopback socket. Each socket test starts a
 * LoopbackServer whose handler acts out one kind of peer: one that closes, one that stays silent,
 * one that trickles, one that floods. The exchange ends by close, by timeout or by size, and the
 * bytes received until then still go through the same parsing.
 */
#include "core/http_request.h"

#include <gtest/gtest.h>

#include "loopback_server.h"
#include "os/loopback_request.h"

namespace {

using namespace desktop;
using desktop_testing::LoopbackServer;

TEST(HttpRequest, TheAnswerCountsOnlyAsAStatus200OfHttp11WithABlankLine) {
    // The body begins after the first blank line, so later ones belong to it. The reason phrase
    // may be missing, and a byte that is not valid UTF-8, such as FF, is replaced by U+FFFD, the
    // bytes EF BF BD.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "{}"},
        {"HTTP/1.1 200 OK\r\n\r\n", ""},
        {"HTTP/1.1 200\r\n\r\nbody\r\n\r\nmore", "body\r\n\r\nmore"},
        {"HTTP/1.1 404 Not Found\r\n\r\n{}", std::nullopt},
        {"HTTP/1.0 200 OK\r\n\r\n{}", std::nullopt},
        {"HTTP/1.1 200 OK\r\nno blank line", std::nullopt},
        {"HTTP/1.1 20", std::nullopt},
        {"", std::nullopt},
        {"HTTP/1.1 200 OK\r\n\r\n\xFF\x41",
         "\xEF\xBF\xBD"
         "A"},
    };
    for (const auto& [answer, body] : cases) EXPECT_EQ(http_answer_body(answer), body) << answer;
    EXPECT_EQ(http_request_text("POST", "/quit"),
              "POST /quit HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
              "Connection: close\r\n\r\n");
}

TEST(HttpRequest, OneRequestToAPeerThatCloses) {
    LoopbackServer server([](int fd) {
        LoopbackServer::send_all(fd,
                                 "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n{\"entries\":5}");
    });
    EXPECT_EQ(http_request(server.port, "GET", "/status"), "{\"entries\":5}");
    EXPECT_EQ(server.request, http_request_text("GET", "/status"));
}

TEST(HttpRequest, APeerThatKeepsTheConnectionOpenGivesItsAnswerAtTheTimeOut) {
    // The handler refers to the server that is still being constructed. It first runs once a
    // request has arrived, and that is sent only after the constructor has returned.
    LoopbackServer server([&](int fd) {
        LoopbackServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        server.hold(fd);
    });
    os::LoopbackLimits limits;
    // hold() sends nothing more, so the client waits 100 ms in vain and then returns what it has
    // instead of an error.
    limits.receive_timeout = std::chrono::milliseconds(100);
    auto answer = os::loopback_exchange(server.port, http_request_text("GET", "/"), limits);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(http_answer_body(*answer), "ok");
}

TEST(HttpRequest, ATricklingPeerIsCutOffAtTheDeadlineAndAFloodAtTheByteLimit) {
    LoopbackServer trickle([&](int fd) {
        LoopbackServer::send_all(fd, "HTTP/1.1 200 OK\r\n\r\n");
        // A byte every 5 ms means the peer never falls silent for long, so the overall deadline
        // has to end the exchange. The loop stops when the client has closed its socket and the
        // send fails.
        while (!trickle.stop && LoopbackServer::send_all(fd, "x")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    os::LoopbackLimits limits;
    limits.deadline = std::chrono::milliseconds(200);
    auto answer = os::loopback_exchange(trickle.port, "GET / HTTP/1.1\r\n\r\n", limits);
    ASSERT_TRUE(answer.has_value());
    // How many bytes arrive in 200 ms depends on timing, so only the beginning is compared, with
    // one x to show that trickled bytes are kept.
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 OK\r\n\r\nx")) << *answer;

    LoopbackServer flood([&](int fd) {
        const std::string chunk(64 * 1024, 'y');
        LoopbackServer::send_all(fd, "HTTP/1.1 200 OK\r\n\r\n");
        while (!flood.stop && LoopbackServer::send_all(fd, chunk)) {
        }
    });
    auto body = http_request(flood.port, "GET", "/");
    ASSERT_TRUE(body.has_value());
    // The limit of 1 MiB covers the whole answer, headers included: 1048576 bytes less the 19 of
    // the header leave a body of 1048557.
    EXPECT_EQ(body->size(), (size_t{1} << 20) - std::string("HTTP/1.1 200 OK\r\n\r\n").size());
}

TEST(HttpRequest, NoPeerGivesNothing) {
    uint16_t port = 0;
    {
        LoopbackServer gone([](int) {});
        // Copied out because the server is destroyed at the end of this block, while the port
        // number is needed after it.
        port = gone.port;
        // Connect once so that the server's thread ends and the port closes.
        (void)os::loopback_exchange(port, "x\r\n\r\n");
    }
    EXPECT_EQ(http_request(port, "GET", "/status"), std::nullopt);
}

}  // namespace
