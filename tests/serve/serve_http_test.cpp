// The routes and the connection handling of a real `tarn serve`, through a raw socket.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/serve_process.h"

namespace {

using json = nlohmann::json;
using serve_test::get;
using serve_test::post;
using serve_test::RawClient;

// One service for the whole suite: starting one per test would only repeat the start-up.
class ServeHttp : public ::testing::Test {
  protected:
    // Runs once, before the first test. The home comes first because the service is started with
    // its environment and reads the index built there. The port is asked of the running service,
    // not fixed here, so every test must go through port_.
    static void SetUpTestSuite() {
        home_ = new serve_test::ServeHome();
        home_->build_index();
        service_ = new serve_test::ServeProcess({"serve", "-p", "0"}, home_->env());
        port_ = service_->port();
    }
    static void TearDownTestSuite() {
        // A port of 0 means the service never announced itself, so there is nobody to send the
        // quit to. Otherwise the quit must precede wait(), since nothing else here ends the
        // process.
        if (port_ != 0) RawClient(port_).request(post("/quit", ""));
        auto r = service_->wait();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // The service works on files inside the home, so it goes first.
        delete service_;
        delete home_;
    }
    // A fatal failure in SetUp skips the test body, so a service that did not start shows its own
    // stderr instead of a row of failed connections.
    void SetUp() override { ASSERT_NE(port_, 0) << service_->err(); }

    // Static because gtest builds a new fixture object for each test, while the service has to
    // outlive them all. Tests therefore share its state: one that stops the service breaks those
    // after it.
    static serve_test::ServeHome* home_;
    static serve_test::ServeProcess* service_;
    static uint16_t port_;
};

serve_test::ServeHome* ServeHttp::home_ = nullptr;
serve_test::ServeProcess* ServeHttp::service_ = nullptr;
uint16_t ServeHttp::port_ = 0;

// Compared byte for byte wherever a route or method is not known.
constexpr const char* kNotFound = R"({"error":"try /search?q=words, /status, or POST /mcp"})";

// All rows go over one connection, so the table also checks that a 400, 404 or 405 leaves it
// usable for the next request.
TEST_F(ServeHttp, RoutesTable) {
    struct Case {
        std::string request;
        std::string status;
        std::string type;
        std::string body;  // exact unless empty and `prefix` is set
        // Set where the rest of the body varies or is long; the default lets rows with an exact
        // body leave it out.
        std::string prefix = {};
    } cases[] = {
        {get("/"), "200 OK", "text/html; charset=utf-8", "", "<!doctype html>"},
        {get("/?q=x"), "200 OK", "text/html; charset=utf-8", "", "<!doctype html>"},
        {get("/index.html"), "404 Not Found", "application/json", kNotFound},
        {get("/status"), "200 OK", "application/json", "", R"({"entries":5,"indexing":false,)"},
        {get("/search?q=report&sort=name&limit=1"), "200 OK", "application/json", "",
         R"({"results":[{"folder":false,)"},
        {get("/search?q=" +
             [] {
                 // The + decodes to a blank, so this makes 1,500 separate words, far over the 100
                 // allowed. They take 10,890 bytes, which stays below the 16 KiB limit of a
                 // request line, so the answer comes from the word count and not from a 414.
                 std::string q;
                 for (int i = 0; i < 1500; ++i) q += "!zq" + std::to_string(i) + "+";
                 return q;
             }()),
         "200 OK", "application/json",
         R"x({"error":"too many words: at most 100 (each type in an ext: list counts as one, )x"
         R"x(each regular expression as 10)"})x"},
        {get("/search?q=regex:("), "200 OK", "application/json", "",
         R"({"error":"bad regular expression: )"},
        {post("/search", ""), "404 Not Found", "application/json", kNotFound},
        {get("/act"), "404 Not Found", "application/json", kNotFound},
        {"get /status HTTP/1.1\r\n\r\n", "404 Not Found", "application/json", kNotFound},
        {"GET\r\n\r\n", "404 Not Found", "application/json", kNotFound},
        {post("/act", R"({"path":"relative","action":"trash"})"), "404 Not Found",
         "application/json", R"({"ok":false})"},
        {post("/open", "not json"), "404 Not Found", "application/json", R"({"ok":false})"},
        {"PUT /mcp HTTP/1.1\r\n\r\n", "405 Method Not Allowed", "application/json", "{}"},
        {get("/mcp"), "405 Method Not Allowed", "application/json", "{}"},
        {"PUT / HTTP/1.1\r\n\r\n", "404 Not Found", "application/json", kNotFound},
        {post("/mcp", "[]"), "202 Accepted", "application/json", ""},
        {post("/mcp", R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), "202 Accepted",
         "application/json", ""},
        {post("/mcp", "{oops"), "400 Bad Request", "application/json",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"not JSON"}})"},
    };
    RawClient client(port_);
    for (const auto& c : cases) {
        serve_test::Answer a = client.request(c.request);
        // Fatal, because after a broken answer the following rows would read from a connection in
        // an unknown state.
        ASSERT_TRUE(a.complete) << c.request;
        // Every answer forbids framing by another site.
        EXPECT_EQ(a.head,
                  "HTTP/1.1 " + c.status + "\r\nContent-Type: " + c.type +
                      "\r\nCache-Control: no-store\r\nX-Frame-Options: DENY\r\n"
                      "Content-Security-Policy: frame-ancestors 'none'\r\nContent-Length: " +
                      std::to_string(a.body.size()) + "\r\n\r\n")
            << c.request;
        // Without a prefix the comparison is exact even for an empty body: the two 202 rows
        // require that no byte follows the head.
        if (c.prefix.empty()) {
            EXPECT_EQ(a.body, c.body) << c.request;
        } else {
            EXPECT_TRUE(a.body.starts_with(c.prefix)) << c.request << " -> " << a.body;
        }
    }
}

TEST_F(ServeHttp, SearchAnswersDecodeTheQuery) {
    RawClient client(port_);
    // %41 is A, + a blank; the second q wins; a stray % stays.
    json a = json::parse(client.request(get("/search?q=x&q=%41lpha+report&sort=size")).body);
    // Fatal, since the next checks index the first result. The query becomes "Alpha report" and
    // still finds the lower-case name.
    ASSERT_EQ(a["total"], 1) << a.dump();
    EXPECT_EQ(a["results"][0]["path"], home_->tree + "/docs/alpha report.txt");
    EXPECT_EQ(a["results"][0]["size"], 4);
    json none = json::parse(client.request(get("/search?q=100%")).body);
    EXPECT_EQ(none["total"], 0);
    // Two names match "report". In descending order the alpha file comes last, so skipping one
    // leaves just that file.
    json paged =
        json::parse(client.request(get("/search?q=report&sort=name&desc=1&offset=1")).body);
    ASSERT_EQ(paged["results"].size(), 1u);
    EXPECT_EQ(paged["results"][0]["name"], "alpha report.txt");
    // An offset past the last match gives an empty array, neither null nor an error.
    EXPECT_EQ(json::parse(client.request(get("/search?q=report&offset=9")).body)["results"],
              json::array());
}

// The rows fix these rules: a missing Host is accepted, the port in Host is ignored, the name must
// match exactly and in lower case, and a second Host is refused. An Origin must carry the
// service's own port, whether or not a Host comes with it.
TEST_F(ServeHttp, HostAndOriginTable) {
    const std::string port = std::to_string(port_);
    struct Case {
        // Whole header lines, each with its line end, since they are put into the request as they
        // are.
        std::string headers;
        bool served;
    } cases[] = {
        {"", true},
        {"Host: localhost:80\r\n", true},
        {"Host: [::1]:443\r\n", true},
        {"Host: 127.0.0.1\r\n", true},
        {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port + "\r\n", true},
        {"Origin: http://localhost:" + port + "\r\n", true},
        {"Host: LOCALHOST\r\n", false},
        {"Host: 127.0.0.1.example\r\n", false},
        {"Host: 192.168.1.5\r\n", false},
        {"Host:\r\n", false},
        {"Host: 127.0.0.1\r\nHost: evil.example\r\n", false},
        {"Host: 127.0.0.1:" + port + "\r\nOrigin: null\r\n", false},
        {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:81\r\n", false},
        {"Origin: http://127.0.0.1:81\r\n", false},
        {"Origin: http://evil.example\r\n", false},
    };
    // One connection for all rows: a 403 must not close it, or the next row would get no complete
    // answer.
    RawClient client(port_);
    for (const auto& c : cases) {
        serve_test::Answer a = client.request(get("/status", c.headers));
        ASSERT_TRUE(a.complete) << c.headers;
        if (c.served) {
            EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK") << c.headers;
        } else {
            EXPECT_EQ(a.status_line, "HTTP/1.1 403 Forbidden") << c.headers;
            EXPECT_EQ(a.body, R"({"error":"local requests only"})");
        }
    }
    // A refused quit does not stop the service: the connection goes on.
    EXPECT_EQ(client.request(post("/quit", "", "Origin: http://127.0.0.1:1\r\n")).status_line,
              "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(client.request(get("/status")).status_line, "HTTP/1.1 200 OK");
}

TEST_F(ServeHttp, PipelinedRequestsAreAnsweredInOrderAndConnectionCloseIsNotRead) {
    RawClient client(port_);
    // All three requests leave in one send, so the service may find the second and third already
    // in its buffer after the first.
    ASSERT_TRUE(client.send(get("/search?q=gamma", "Connection: close\r\n") + get("/nothing") +
                            get("/status")));
    // Declarators are initialised from left to right, so the three answers are read in the order
    // they arrive.
    serve_test::Answer first = client.read_answer(), second = client.read_answer(),
                       third = client.read_answer();
    EXPECT_NE(first.body.find("gamma.txt"), std::string::npos) << first.body;
    EXPECT_EQ(second.body, kNotFound);
    EXPECT_NE(third.body.find("\"entries\""), std::string::npos);
    // A fourth request on the same connection is answered, although the first one asked for a
    // close.
    EXPECT_EQ(client.request(get("/status")).status_line, "HTTP/1.1 200 OK");
}

TEST_F(ServeHttp, BodiesAtAndOverTheLimit) {
    {
        // 1,048,576 bytes are read; not JSON, so the action fails.
        RawClient client(port_);
        serve_test::Answer a = client.request(post("/act", std::string(1048576, ' ')));
        EXPECT_EQ(a.status_line, "HTTP/1.1 404 Not Found");
        EXPECT_EQ(a.body, R"({"ok":false})");
    }
    {
        // One more: 413, which the client receives although it sends its whole body.
        RawClient client(port_);
        std::string body(1048577, 'x');
        // The body is sent from a second thread so that reading can start at once. A single thread
        // could block in send with the answer waiting.
        std::thread sender([&] { client.send(post("/open", body)); });
        serve_test::Answer a = client.read_answer();
        // The lambda refers to client and body, and destroying a thread that was not joined ends
        // the test program.
        sender.join();
        EXPECT_EQ(a.status_line, "HTTP/1.1 413 Payload Too Large");
        EXPECT_EQ(a.body, "{}");
        EXPECT_TRUE(client.closed_within(3000));
    }
    {
        // A content length that is not a number counts as 0: the bytes are the next request.
        RawClient client(port_);
        // Were the length taken as 12, the body would swallow "GET /status " and the second answer
        // would not be the status.
        client.send("POST /act HTTP/1.1\r\nContent-Length: 12x\r\n\r\n" + get("/status"));
        EXPECT_EQ(client.read_answer().body, R"({"ok":false})");
        EXPECT_NE(client.read_answer().body.find("\"entries\""), std::string::npos);
    }
}

TEST_F(ServeHttp, ChunkedBodiesAndOversizedHeadsGetAnAnswerAndEndTheConnection) {
    std::string lines_100;
    // Exactly 100 lines, the most that is accepted. The row with X-100 adds the one too many,
    // which holds only as long as get() adds no header of its own.
    for (int i = 0; i < 100; ++i) lines_100 += "X-" + std::to_string(i) + ": y\r\n";
    struct Case {
        std::string name;
        // The chunked row carries a /quit behind the chunk size. If the service took the rest of
        // the body for a new request, it would stop and fail the tests that follow.
        std::string request;
        std::string status;  // empty: no answer at all
    } cases[] = {
        {"a chunked body",
         "POST /act HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n" + get("/quit"),
         "400 Bad Request"},
        {"a request line of 17 KiB", "GET /" + std::string(17 * 1024, 'a') + " HTTP/1.1\r\n\r\n",
         "414 URI Too Long"},
        {"a request line of 17 KiB without its end", "GET /" + std::string(17 * 1024, 'a'),
         "414 URI Too Long"},
        {"a header line of 17 KiB", get("/status", "X: " + std::string(17 * 1024, 'a') + "\r\n"),
         "431 Request Header Fields Too Large"},
        {"101 header lines", get("/status", lines_100 + "X-100: y\r\n"),
         "431 Request Header Fields Too Large"},
        {"70 KiB of headers",
         [] {
             std::string h;
             // Each line has 10,245 bytes, under the line limit, and seven lines are few. Together
             // they make 71,715 bytes, so only the limit of 65,536 for the whole head is exceeded.
             for (int i = 0; i < 7; ++i) h += "X: " + std::string(10 * 1024, 'b') + "\r\n";
             return get("/status", h);
         }(),
         "431 Request Header Fields Too Large"},
        {"invalid UTF-8 in a header", get("/status", "X: \xff\r\n"), ""},
    };
    for (const auto& c : cases) {
        // A new client for each row, since every one of these requests ends its connection.
        RawClient client(port_);
        if (c.status.empty()) {
            client.send(c.request);
        } else {
            // The client may still be sending when the answer comes: it receives it all the same.
            std::thread sender([&] { client.send(c.request + std::string(64 * 1024, 'z')); });
            // Closing a socket with unread bytes makes Linux reset the connection, and a reset can
            // discard an answer the client has not read yet. A complete answer here shows that
            // this does not happen.
            serve_test::Answer a = client.read_answer();
            sender.join();
            EXPECT_EQ(a.head, "HTTP/1.1 " + c.status +
                                  "\r\nContent-Type: application/json\r\nCache-Control: "
                                  "no-store\r\nX-Frame-Options: DENY\r\n"
                                  "Content-Security-Policy: frame-ancestors 'none'\r\n"
                                  "Content-Length: 2\r\n\r\n")
                << c.name;
            EXPECT_EQ(a.body, "{}") << c.name;
        }
        EXPECT_TRUE(client.closed_within(3000)) << c.name;
    }
    // A request line of 16 KiB, 100 header lines and a head of 64 KiB are still read.
    const std::string line = "GET /status?" + std::string(16 * 1024 - 23, 'a') + " HTTP/1.1\r\n";
    // "GET /status?" has 12 bytes and " HTTP/1.1" with its line end 11, hence the 23 taken off
    // above. The line end counts towards the limit.
    ASSERT_EQ(line.size(), 16u * 1024);
    EXPECT_EQ(RawClient(port_).request(line + "\r\n").status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(RawClient(port_).request(get("/status", lines_100)).status_line, "HTTP/1.1 200 OK");
    std::string head = get("/status", "X: " + std::string(16 * 1024 - 5, 'c') + "\r\n");
    head.resize(head.size() - 2);  // without the empty line, to be filled up to 64 KiB
    // Each added line is exactly 16 KiB: 3 bytes of name, 16,379 of value and 2 of line end. With
    // a request line of 22 bytes the head grows from 16,406 to 32,790 and 49,174, then stops.
    while (head.size() + 16 * 1024 + 2 <= 64 * 1024) {
        head += "Y: " + std::string(16 * 1024 - 5, 'd') + "\r\n";
    }
    // The 7 are "Z: ", this line's end and the empty line still to come. Fewer than 16,386 bytes
    // are left after the loop, so this line cannot exceed the line limit itself.
    head += "Z: " + std::string(64 * 1024 - head.size() - 7, 'e') + "\r\n";
    ASSERT_EQ(head.size(), 64u * 1024 - 2);
    EXPECT_EQ(RawClient(port_).request(head + "\r\n").status_line, "HTTP/1.1 200 OK");
}

TEST_F(ServeHttp, DeepNestingIsNotJsonAndTheServiceLives) {
    // Both bodies, of 500,000 and 1,000,000 bytes, stay under the limit of 1,048,576, so they
    // reach the JSON reader instead of ending in a 413.
    const std::string deep(500000, '[');
    RawClient client(port_);
    EXPECT_EQ(client.request(post("/act", deep)).body, R"({"ok":false})");
    // With its closing brackets the text is well formed, so no missing bracket explains the
    // failure.
    EXPECT_EQ(client.request(post("/open", deep + std::string(500000, ']'))).body,
              R"({"ok":false})");
    serve_test::Answer mcp = client.request(post("/mcp", deep));
    EXPECT_EQ(mcp.status_line, "HTTP/1.1 400 Bad Request");
    // A parser that recursed once per bracket could overflow its stack and take the process down;
    // this answer shows it is still there.
    EXPECT_EQ(client.request(get("/status")).status_line, "HTTP/1.1 200 OK");
}

}  // namespace
