// The life of a real `tarn serve`: service.json from start to stop, the probe of a running
// service, the stops during and after the first read, and refusals to start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "os/socket.h"
#include "serve/serve_command.h"
#include "support/serve_process.h"

namespace {

using json = nlohmann::json;
using serve_test::get;
using serve_test::post;
using serve_test::RawClient;
using serve_test::ServeHome;
using serve_test::ServeProcess;
using testing_support::read_file;
using testing_support::write_file;

// Does not open the file, so it cannot hang on a FIFO. Any failure of stat counts as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

TEST(ServeLifecycle, AnnouncesItselfAndQuitRemovesServiceJsonAfterSaving) {
    ServeHome home;
    home.build_index();
    const std::string before = read_file(home.index);
    ServeProcess service({"serve", "-p", "0"}, home.env());
    const uint16_t port = service.port();
    const std::string line = service.first_line();
    ASSERT_NE(port, 0) << service.err();
    const std::string p = std::to_string(port);
    // The comparison is exact, so the order of the keys is part of what is checked, and the line
    // held here has no line end.
    EXPECT_EQ(line, R"({"mcp":"http://127.0.0.1:)" + p + R"(/mcp","pid":)" +
                        std::to_string(service.pid()) + R"(,"port":)" + p +
                        R"(,"url":"http://127.0.0.1:)" + p + R"(/"})");
    EXPECT_EQ(read_file(home.service_json), line);
    EXPECT_EQ(RawClient(port).request(post("/quit", "")).body, R"({"ok":true})");
    auto r = service.wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Standard output carries the announcement and nothing else, so a program can read it as one
    // line of JSON. The text for people goes to standard error.
    EXPECT_EQ(r.out, line + "\n");
    EXPECT_NE(r.err.find("search page: http://127.0.0.1:" + p +
                         "/   (also /search?q=..., /status, MCP at /mcp)\n"),
              std::string::npos)
        << r.err;
    // Checked only after wait(), because the answer to /quit can arrive before the process has
    // finished cleaning up.
    EXPECT_FALSE(exists(home.service_json));
    EXPECT_TRUE(exists(home.index));
}

TEST(ServeLifecycle, SigtermSavesThenRemovesServiceJson) {
    ServeHome home;
    home.build_index();
    // An index with nothing to fetch is written again all the same at the stop.
    struct stat st {};
    ASSERT_EQ(::stat(home.index.c_str(), &st), 0);
    // Taken before the service starts. A file written beside the old one and moved over it has
    // another inode, while writing in place would keep this one and fail the last check.
    const ino_t inode = st.st_ino;
    ServeProcess service({"serve"}, home.env());
    ASSERT_NE(service.port(), 0) << service.err();
    service.signal(SIGTERM);
    auto r = service.wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(exists(home.service_json));
    ASSERT_EQ(::stat(home.index.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, inode);
}

TEST(ServeLifecycle, ASecondServeFindsTheFirstThroughServiceJson) {
    ServeHome home;
    home.build_index();
    ServeProcess first({"serve", "-p", "0"}, home.env());
    const uint16_t port = first.port();
    ASSERT_NE(port, 0) << first.err();
    const std::string line = first.first_line();

    // Whatever -p says, and also through a port written with bits above the low 16.
    auto second = testing_support::run_tarn({"serve", "-p", "1"}, home.env());
    // Finding a running service is a success, and the first one's line is passed on unchanged.
    // Port 1 is never reported, so the option does not override what service.json says.
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, line + "\n");
    EXPECT_EQ(second.err, "already running; that line says where\n");

    // A port of 40000 would be written as 105536, whose low 16 bits are 40000 again. The blanks
    // and empty lines around the object check that it is trimmed before it is printed.
    const std::string wide = "  {\"port\":" + std::to_string(65536 + port) + ",\"pid\":1}\n\n";
    write_file(home.service_json, wide);
    auto third = testing_support::run_tarn({"ui"}, home.env());
    EXPECT_EQ(third.exit_code, 0) << third.err;
    EXPECT_EQ(third.out, "{\"port\":" + std::to_string(65536 + port) + ",\"pid\":1}\n");

    // Rewritten by "another service": left in place at the stop.
    RawClient(port).request(post("/quit", ""));
    // The exit has to come before the file is read, or the check could pass before the service has
    // got as far as cleaning up.
    EXPECT_EQ(first.wait().exit_code, 0);
    EXPECT_EQ(read_file(home.service_json), wide);
}

TEST(ServeLifecycle, AStaleServiceJsonIsReplaced) {
    // A port where nothing listens any more, and a FIFO, which must not hang the probe.
    for (bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "fifo" : "dead port");
        ServeHome home;
        home.build_index();
        std::filesystem::create_directories(std::filesystem::path(home.service_json).parent_path());
        if (fifo) {
            // Opening a FIFO for reading normally blocks until someone opens it for writing, and
            // here nobody does.
            ASSERT_EQ(::mkfifo(home.service_json.c_str(), 0600), 0);
        } else {
            uint16_t dead_port;
            {
                // Port 0 lets the kernel pick a free port. The socket is closed at the end of this
                // block, so the number noted belongs to a port without a listener by the time the
                // service starts.
                auto s = os::listen_loopback(0, 1);
                dead_port = *os::local_port(*s);
            }
            write_file(home.service_json,
                       "{\"port\":" + std::to_string(dead_port) + ",\"pid\":99999}");
        }
        ServeProcess service({"serve"}, home.env());
        ASSERT_NE(service.port(), 0) << service.err();
        // Holds for both rounds: the FIFO too has to give way to a file with the announcement.
        EXPECT_EQ(read_file(home.service_json), service.first_line());
        // SIGINT here, SIGTERM in the other tests: both must end in a clean exit with service.json
        // removed.
        service.signal(SIGINT);
        EXPECT_EQ(service.wait().exit_code, 0);
        EXPECT_FALSE(exists(home.service_json));
    }
}

TEST(ServeLifecycle, RefusedStartsLeaveServiceJsonAlone) {
    ServeHome home;
    home.build_index();
    std::filesystem::create_directories(std::filesystem::path(home.service_json).parent_path());
    // Leads to no running service, and serves as a mark: a refused start that wrote or removed the
    // file would change it.
    write_file(home.service_json, "not json");
    {
        // Has to stay open until run_tarn returns, since it is what keeps the port taken.
        auto busy = os::listen_loopback(0, 1);
        const uint16_t port = *os::local_port(*busy);
        auto r = testing_support::run_tarn({"serve", "-p", std::to_string(port)}, home.env());
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        // Only the start is compared, so more text may follow the first line. 98 is EADDRINUSE on
        // Linux.
        EXPECT_TRUE(r.err.starts_with("cannot listen on port " + std::to_string(port) +
                                      ": Address already in use (os error 98)\n"))
            << r.err;
        EXPECT_EQ(read_file(home.service_json), "not json");
    }
    {
        // Another keeper of the index holds its writer lock.
        ServeProcess watch({"watch"}, home.env());
        // Waited for before serve starts; otherwise serve could take the lock first and would not
        // be refused.
        ASSERT_TRUE(watch.holds_writer_lock(home.index)) << watch.err();
        auto r = testing_support::run_tarn({"serve"}, home.env());
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "the index at " + home.index + " is being written by watch (pid " +
                             std::to_string(watch.pid()) + ")\n");
        EXPECT_EQ(read_file(home.service_json), "not json");
        watch.signal(SIGTERM);
        EXPECT_EQ(watch.wait().exit_code, 0);
    }
}

TEST(ServeLifecycle, AStopDuringTheFirstReadSavesNothing) {
    ServeHome home;  // no index: the first read starts, and its drive list never answers
    auto env = home.env();
    // Keeps the first read from finishing, so the stop is sure to fall into it.
    env.push_back("TARN_TEST_SEAM=blocking-drives");
    ServeProcess service({"serve"}, env);
    const uint16_t port = service.port();
    // The port is announced although the read is stuck, so the service listens before it has an
    // index.
    ASSERT_NE(port, 0) << service.err();
    EXPECT_EQ(RawClient(port).request(get("/status")).body,
              R"({"entries":0,"indexing":true,"roots":[],"version":"0.1.0"})");
    EXPECT_TRUE(exists(home.service_json));
    service.signal(SIGTERM);
    auto r = service.wait();
    // The read cannot end by itself, so a clean exit shows that the stop does not wait for it.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(exists(home.service_json));
    EXPECT_FALSE(exists(home.index));
}

// 0 stands for no usable port: a missing option or value, a number out of range, a word or a lone
// sign.
TEST(ServeLifecycle, PortOption) {
    EXPECT_EQ(tarn::port_option({}), 0);
    EXPECT_EQ(tarn::port_option({"-p"}), 0);
    EXPECT_EQ(tarn::port_option({"-p", "65536"}), 0);
    EXPECT_EQ(tarn::port_option({"-p", "word"}), 0);
    EXPECT_EQ(tarn::port_option({"-p", "-"}), 0);
    EXPECT_EQ(tarn::port_option({"-p", "+"}), 0);
    EXPECT_EQ(tarn::port_option({"-p", "+80"}), 80);
    // What follows the number is ignored, but -p counts only as the first argument, as the next
    // line shows.
    EXPECT_EQ(tarn::port_option({"-p", "65535", "x"}), 65535);
    EXPECT_EQ(tarn::port_option({"x", "-p", "80"}), 0);
}

}  // namespace
