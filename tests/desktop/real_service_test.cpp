// The loopback client and the probe against the real `tarn serve`, which keeps connections open.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/http_request.h"
#include "core/service_probe.h"
#include "support/test_support.h"

namespace {

using namespace desktop;
using testing_support::TempDir;
namespace fs = std::filesystem;

TEST(RealService, TheProbeFindsItAndQuitEndsIt) {
    TempDir home;
    fs::create_directories(home.file("tree"));
    testing_support::write_file(home.file("tree/a.txt"), "a");
    // The path expected below is under HOME, which holds only while no other data folder is set
    // for the program.
    const std::vector<std::string> env = {"HOME=" + home.path(), "XDG_DATA_HOME", "LOCALAPPDATA",
                                          "TARN_INDEX"};
    testing_support::run_tarn({"index", home.file("tree")}, env);
    testing_support::TarnProcess serve({"serve"}, env);
    const std::string service_json = home.path() + "/.local/share/Tarnwell/service.json";
    std::optional<uint16_t> port;
    // 600 tries with a 50 ms sleep after each failed one give the service at least 30 seconds; the
    // first answer ends the loop.
    for (int i = 0; i < 600 && !port; ++i) {
        port = probe_service(service_json);
        if (!port) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!port) {
        // Signalled first, since waiting for a service that still runs would not return. Its error
        // text then decides between skip and failure.
        serve.signal(SIGTERM);
        const auto r = serve.wait();
        if (r.err.find("not built yet") != std::string::npos)
            GTEST_SKIP() << "tarn serve is not built yet";
        FAIL() << "no service answered: " << r.err;
    }
    const auto status = http_request(*port, "GET", "/status");
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(status->find("\"entries\""), std::string::npos) << *status;
    (void)http_request(*port, "POST", "/quit");
    // The reply to quit is not looked at: the exit code and the missing service.json are the
    // proof, and both are checked only after the process has ended.
    const auto r = serve.wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(fs::exists(service_json));
}

}  // namespace
