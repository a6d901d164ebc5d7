/*
 * Checks when probe_service gives back the port named in service.json: the file must be readable,
 * and the status fetched from that port must hold entries. Some tests pass in their own get and so
 * need no network; the others let the probe talk to real listeners, one of them run by another
 * user.
 */
#include "core/service_probe.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "loopback_server.h"
#include "support/stranger_listener.h"
#include "support/test_support.h"

namespace {

using namespace desktop;
using testing_support::TempDir;
using testing_support::write_file;

TEST(ServiceProbe, ReadyOnlyWhenServiceJsonNamesAPortWhoseStatusHoldsEntries) {
    TempDir dir;
    const std::string path = dir.file("service.json");
    std::vector<uint16_t> asked;
    std::optional<std::string> body = R"({"entries":12,"indexing":true})";
    // Captures by reference: each assignment to body below changes the next answer, and asked
    // gathers the ports over all the probes.
    const HttpGet get = [&](uint16_t port) {
        asked.push_back(port);
        return body;
    };
    EXPECT_EQ(probe_service(path, get), std::nullopt);  // no file
    // 65616 is 65536 + 80, so cut to 16 bits it is port 80, which is what gets asked and returned.
    write_file(path, R"({"port":65616})");
    EXPECT_EQ(probe_service(path, get), 80);
    body = R"({"indexing":true})";
    EXPECT_EQ(probe_service(path, get), std::nullopt);
    body = std::nullopt;
    EXPECT_EQ(probe_service(path, get), std::nullopt);
    EXPECT_EQ(asked, (std::vector<uint16_t>{80, 80, 80}));
    write_file(path, "not json");
    EXPECT_EQ(probe_service(path, get), std::nullopt);
    // Still three: text that is not JSON names no port, so nothing was asked.
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(probe_service(dir.path(), get), std::nullopt);  // a folder
}

TEST(ServiceProbe, AgainstARealPeer) {
    // The peer accepts a single connection, so this test can probe only once.
    desktop_testing::LoopbackServer server([](int fd) {
        desktop_testing::LoopbackServer::send_all(
            fd, "HTTP/1.1 200 OK\r\nContent-Length: 25\r\n\r\n{\"entries\":0,\"took_ms\":1}");
    });
    TempDir dir;
    write_file(dir.file("service.json"), R"({"port":)" + std::to_string(server.port) + "}");
    EXPECT_EQ(probe_service(dir.file("service.json")), server.port);
    EXPECT_TRUE(server.request.starts_with("GET /status HTTP/1.1\r\n"));
}

TEST(ServiceProbe, AStrangersListenerOnTheStalePortIsNoService) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    // Also one that holds each connection in the handshake, where it shows as no one's.
    for (bool defer_accept : {false, true}) {
        SCOPED_TRACE(defer_accept ? "deferred accept" : "plain");
        testing_support::StrangerListener stranger(65534, defer_accept);
        ASSERT_TRUE(stranger.ok());
        TempDir dir;
        write_file(dir.file("service.json"), stranger.service_json());
        EXPECT_EQ(probe_service(dir.file("service.json")), std::nullopt);
        EXPECT_EQ(stranger.requests(), 0);  // nothing was sent to it
        if (defer_accept) continue;
        // A data folder of that user is theirs to serve.
        ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
        EXPECT_EQ(probe_service(dir.file("service.json")), stranger.port());
    }
}

TEST(ServiceProbe, AFifoAtServiceJsonIsNoServiceAndHangsNothing) {
    TempDir dir;
    const std::string path = dir.file("service.json");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Starts at 1 so that an empty result can only have come from the probe. Opening a FIFO for
    // reading normally blocks until a writer comes, hence the time limit.
    std::optional<uint16_t> port = 1;
    EXPECT_TRUE(testing_support::returns_despite_fifo(
        path, [&] { port = probe_service(path, [](uint16_t) { return "\"entries\""; }); },
        std::chrono::seconds(5)));
    EXPECT_EQ(port, std::nullopt);
}

}  // namespace
