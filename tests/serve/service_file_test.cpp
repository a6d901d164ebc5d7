/*
 * Checks the service file from its text to its use: how it is written and named, when it is
 * removed, and how a probe finds a running service through it. The file tests work in a temporary
 * folder on real files, and the probe is run against SlowStatus, a small peer on a loopback port
 * served by its own thread. Each peer answers one connection, so every probe that needs an answer
 * gets a fresh peer and a service file rewritten with that peer's port.
 */
#include "serve/service_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "os/socket.h"
#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::write_file;

TEST(ServiceFile, TextAndPath) {
    // The comparison is exact, so key order and the lack of spaces count too.
    EXPECT_EQ(tarn::service_info_text(8080, 71),
              R"({"mcp":"http://127.0.0.1:8080/mcp","pid":71,"port":8080,)"
              R"("url":"http://127.0.0.1:8080/"})");
    // The last path component is replaced as plain text, never resolved: "/data/.." gives
    // "/data/../service.json". A trailing slash is dropped first, so "/data/idx/" loses "idx",
    // while "/" stays the root.
    struct Case {
        const char* index;
        const char* service;
    } cases[] = {
        {"/home/u/.local/share/Tarnwell/index.tarn", "/home/u/.local/share/Tarnwell/service.json"},
        {"index.tarn", "service.json"},
        {"/data/..", "/data/../service.json"},
        {"/", "/service.json"},
        {"/data/idx/", "/data/service.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(tarn::service_file_path(c.index), c.service) << c.index;
}

TEST(ServiceFile, RemovedOnlyWhileItNamesThisProcess) {
    testing_support::TempDir dir;
    const std::string path = dir.file("service.json");
    ASSERT_TRUE(tarn::write_service_file(path, tarn::service_info_text(1, 71), std::nullopt));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // 7 is a prefix of 71, so a needle that did not also cover the end of the number would remove
    // another process's file here.
    tarn::remove_file_if_contains(path, tarn::ownership_needle(7));
    EXPECT_EQ(read_file(path), tarn::service_info_text(1, 71));
    tarn::remove_file_if_contains(path, tarn::ownership_needle(71));
    EXPECT_NE(::stat(path.c_str(), &st), 0);
    write_file(path, "\xff\"pid\":71,");  // not UTF-8: left alone
    tarn::remove_file_if_contains(path, tarn::ownership_needle(71));
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // A missing file must be passed over quietly; the test only needs the call to return.
    tarn::remove_file_if_contains(dir.file("missing"), tarn::ownership_needle(71));
}

// A peer that answers /status in pieces: head first, then the body after a pause.
class SlowStatus {
  public:
    // The socket listens before the thread starts, so port() is valid and a client can connect as
    // soon as the constructor returns.
    explicit SlowStatus(std::vector<std::string> pieces) {
        listener_ = std::move(*os::listen_loopback(0, 4));
        port_ = *os::local_port(listener_);
        thread_ = std::thread([this, pieces = std::move(pieces)] {
            os::Socket s;
            // Gives up after 400 tries 5 ms apart, about 2 s, so that the join in the destructor
            // ends even when the probe never connects.
            for (int i = 0; i < 400 && !s.is_open(); ++i) {
                if (auto c = os::accept_connection(listener_)) {
                    s = std::move(*c);
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            char request[256];
            (void)os::receive(s, request, sizeof request);
            for (const auto& piece : pieces) {
                os::send_all(s, piece.data(), piece.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    // The thread uses listener_ through this, so it must end before the members go; destroying a
    // thread still joinable would also terminate the process.
    ~SlowStatus() { thread_.join(); }
    uint16_t port() const { return port_; }

  private:
    os::Socket listener_;
    uint16_t port_ = 0;
    std::thread thread_;
};

TEST(ServiceFile, ProbeWaitsForTheWholeAnswerAndUsesTheLow16BitsOfThePort) {
    const std::string body = R"({"entries":3,"indexing":false,"roots":[],"version":"0.1.0"})";
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Cache-Control: no-store\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n";
    testing_support::TempDir dir;
    const std::string path = dir.file("service.json");
    const std::vector<uid_t> self = {::geteuid()};
    {
        SlowStatus peer({head, body.substr(0, 5), body.substr(5)});
        // 65536 + port has the same low 16 bits as the port: 40000 is written as 105536, and
        // 105536 - 65536 is 40000 again. The space and newline around the object show that text
        // comes back exactly as the file holds it.
        write_file(path, " {\"port\":" + std::to_string(65536 + peer.port()) + ",\"pid\":1}\n");
        std::string text;
        auto port = tarn::probe_running_service(path, self, text);
        ASSERT_TRUE(port.has_value());
        EXPECT_EQ(*port, peer.port());
        EXPECT_EQ(text, " {\"port\":" + std::to_string(65536 + peer.port()) + ",\"pid\":1}\n");
    }
    {
        // The body is 12 bytes, as Content-Length says, so the answer is complete and is refused
        // for its content, not for being cut short.
        SlowStatus peer({"HTTP/1.1 404 Not Found\r\nContent-Length: 12\r\n\r\n{\"entries\":}"});
        write_file(path, "{\"port\":" + std::to_string(peer.port()) + "}");
        std::string text;
        EXPECT_FALSE(tarn::probe_running_service(path, self, text).has_value());
    }
    {
        // A listener of a user the data folder does not belong to counts as no service.
        SlowStatus peer({head, body});
        write_file(path, "{\"port\":" + std::to_string(peer.port()) + "}");
        std::string text;
        const std::vector<uid_t> others = {::geteuid() + 1};
        EXPECT_FALSE(tarn::probe_running_service(path, others, text).has_value());
        EXPECT_EQ(text, "");
    }
    for (const char* bad :
         {"", "{\"port\":-1}", "{\"port\":\"80\"}", "[80]", "{\"port\":80} x", "{\"port\":80.5}"}) {
        write_file(path, bad);
        std::string text;
        EXPECT_FALSE(tarn::probe_running_service(path, self, text).has_value()) << bad;
    }
}

}  // namespace
