/*
 * Checks how a running service is found: a port is read from service.json, then the status answer
 * on that port must hold entries. The parsing rule is tested alone, then the whole probe with a
 * lambda in place of the HTTP request, and last against a loopback server with the default
 * request. The lambda notes the ports it is asked for, so the tests also see when no request is
 * made.
 */
#include "core/service_probe.h"

#include <gtest/gtest.h>

#include "loopback_server.h"
#include "support/test_support.h"

namespace {

using namespace desktop;
using testing_support::TempDir;
using testing_support::write_file;

// A whole, unsigned number is cut to its low 16 bits, so 18446744073709551615 (2^64 - 1) gives
// 65535. Fractions, exponents, signs and strings give no port, nor does text after the object or a
// byte that is not UTF-8.
TEST(ServiceProbe, ThePortRule) {
    const std::pair<std::string, std::optional<uint16_t>> cases[] = {
        {R"({"mcp":"x","pid":1,"port":4321,"url":"y"})", 4321},
        {R"( {"port":0} )", 0},
        {R"({"port":65616})", 80},  // 2^16 + 80: the low 16 bits
        {R"({"port":18446744073709551615})", 65535},
        {R"({"port":80.0})", std::nullopt},
        {R"({"port":80.5})", std::nullopt},
        {R"({"port":-80})", std::nullopt},
        {R"({"port":"80"})", std::nullopt},
        {R"({"port":1e3})", std::nullopt},
        {R"({"pid":1})", std::nullopt},
        {R"([80])", std::nullopt},
        {R"({"port":80} x)", std::nullopt},
        {"{\"port\":80,\"u\":\"\xFF\"}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(service_port_from_json(text), port) << text;
}

TEST(ServiceProbe, ReadyOnlyWhenServiceJsonNamesAPortWhoseStatusHoldsEntries) {
    TempDir dir;
    const std::string path = dir.file("service.json");
    std::vector<uint16_t> asked;
    std::optional<std::string> body = R"({"entries":12,"indexing":true})";
    // Captures by reference, so assigning body between the probes changes the next answer.
    const HttpGet get = [&](uint16_t port) {
        asked.push_back(port);
        return body;
    };
    EXPECT_EQ(probe_service(path, get), std::nullopt);  // no file
    write_file(path, R"({"port":65616})");
    EXPECT_EQ(probe_service(path, get), 80);
    body = R"({"indexing":true})";
    EXPECT_EQ(probe_service(path, get), std::nullopt);
    body = std::nullopt;
    EXPECT_EQ(probe_service(path, get), std::nullopt);
    // The probe without a file asked nobody; the three since then each went to port 80, cut down
    // from 65616.
    EXPECT_EQ(asked, (std::vector<uint16_t>{80, 80, 80}));
    write_file(path, "not json");
    EXPECT_EQ(probe_service(path, get), std::nullopt);
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(probe_service(dir.path(), get), std::nullopt);  // a folder
}

TEST(ServiceProbe, AgainstARealPeer) {
    desktop_testing::LoopbackServer server([](int fd) {
        // Content-Length must match the body, which is 25 bytes long. An entries count of 0 is
        // enough for the service to be ready.
        desktop_testing::LoopbackServer::send_all(
            fd, "HTTP/1.1 200 OK\r\nContent-Length: 25\r\n\r\n{\"entries\":0,\"took_ms\":1}");
    });
    TempDir dir;
    write_file(dir.file("service.json"), R"({"port":)" + std::to_string(server.port) + "}");
    EXPECT_EQ(probe_service(dir.file("service.json")), server.port);
    EXPECT_TRUE(server.request.starts_with("GET /status HTTP/1.1\r\n"));
}

}  // namespace
