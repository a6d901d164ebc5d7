// Whom a real `tarn serve` serves: the owner of the data folder and its own user; connections of
// other users are closed unread, and what it creates or starts for another owner is that owner's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/serve_process.h"
#include "support/stranger_listener.h"

namespace {

using serve_test::get;
using serve_test::post;
using serve_test::RawClient;
using serve_test::ServeHome;
using serve_test::ServeProcess;
using testing_support::read_file;
using testing_support::run_tarn;

// Owns the data folder in these tests, while the service is started by root.
constexpr uid_t kNobody = 65534;
// Neither root nor the owner of the data. The number needs no account, since setpriv is given
// plain ids.
constexpr uid_t kStranger = 12345;

// curl's exit code and what it printed, run as `uid`.
std::pair<int, std::string> curl_as(uid_t uid, uint16_t port, const std::string& out) {
    const std::string id = std::to_string(uid);
    // User, group and extra groups are all changed, so nothing of root's is left on the
    // connection. The shell opens the output file before setpriv runs, so the file is written with
    // the test's rights and not those of uid. curl gives up after 5 seconds.
    const std::string cmd = "setpriv --reuid=" + id + " --regid=" + id +
                            " --clear-groups curl -s -m 5 -o /dev/null -w '%{http_code}' "
                            "http://127.0.0.1:" +
                            std::to_string(port) + "/status > " + out + " 2>&1";
    const int status = std::system(cmd.c_str());
    // The shell passes on the exit code of curl, which setpriv turns into. -1 means the shell
    // itself did not exit normally. The output file is truncated by each call, so one name can
    // serve several.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out)};
}

uid_t owner_of(const std::string& path) {
    // lstat reports the owner of a link itself, not of its target. On failure the result is the
    // highest uid, which no check here expects.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

void give_tree(const std::string& path, uid_t uid) {
    // The iterator lists what is inside but not the folder itself, hence the separate call at the
    // end. lchown changes a link and leaves its target alone.
    for (const auto& e : std::filesystem::recursive_directory_iterator(path)) {
        // A fatal failure leaves only this function: the test is marked as failed, but its caller
        // goes on.
        ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
    }
    ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0);
}

// A stand-in browser that notes who ran it and with what.
std::string fake_browser(const std::string& folder, const std::string& note) {
    std::filesystem::create_directories(folder);
    const std::string program = folder + "/xdg-open";
    // The note is written under another name and then moved, so whoever waits for it never reads
    // half a line. The script and its folder get mode 0755 below, so that a user other than the
    // one who made them can run it.
    testing_support::write_file(program, "#!/bin/sh\necho \"$(id -u) $*\" > '" + note +
                                             ".part'\nmv '" + note + ".part' '" + note + "'\n");
    ::chmod(program.c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    return folder;
}

// The home's environment with the stand-in browser first on PATH, and a display when asked.
std::vector<std::string> env_with_browser(const ServeHome& home, const std::string& note,
                                          bool display) {
    auto env = home.env();
    if (display) env.push_back("DISPLAY=:99");
    // The system folders stay on PATH because the script itself needs id and mv.
    env.push_back("PATH=" + fake_browser(home.dir.file("bin"), note) + ":/usr/bin:/bin");
    return env;
}

std::string wait_for_file(const std::string& path, int ms) {
    // Looks every 10 ms, so 300 ms make 30 looks. It returns as soon as the file is there, and an
    // empty string when the time is up.
    for (int i = 0; i < ms / 10; ++i) {
        if (std::filesystem::exists(path)) return read_file(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// What the stand-in browser noted: "UID ARGUMENT" when it was to be started, else nothing.
std::string browser_note(const std::string& note, bool started) {
    // The 5 seconds are an upper bound and are rarely used up. When no start is expected the full
    // 300 ms pass, since absence can only be watched for a while.
    return wait_for_file(note, started ? 5000 : 300);
}
std::string started_with(const std::string& argument) {
    // Expects the user of the test itself, so it fits only homes that were not given to another
    // user. The line end comes from echo.
    return std::to_string(::geteuid()) + " " + argument + "\n";
}

class ServeUsers : public ::testing::Test {
  protected:
    // A skip in SetUp also keeps the test body from running. The ServeUi and ServeOpen tests do
    // not use this fixture and so run without root.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
        if (std::system("command -v setpriv >/dev/null && command -v curl >/dev/null") != 0) {
            GTEST_SKIP() << "needs setpriv and curl";
        }
    }
};

TEST_F(ServeUsers, AnotherUsersConnectionIsClosedUnread) {
    ServeHome home;
    home.build_index();
    ServeProcess service({"serve"}, home.env());
    const uint16_t port = service.port();
    ASSERT_NE(port, 0) << service.err();
    // No answer at all: curl's 52 (closed) or 56 (reset: the request was never read).
    const auto stranger = curl_as(kStranger, port, home.dir.file("curl"));
    EXPECT_TRUE(stranger.first == 52 || stranger.first == 56) << stranger.first;
    // curl prints 000 when it received no HTTP status.
    EXPECT_EQ(stranger.second, "000");
    // The test runs as root and so does the service, which makes uid 0 its own user. The same
    // request now succeeds, so it was the user that made the difference.
    EXPECT_EQ(curl_as(0, port, home.dir.file("curl")), (std::pair<int, std::string>{0, "200"}));
    EXPECT_EQ(RawClient(port).request(post("/quit", "")).body, R"({"ok":true})");
    EXPECT_EQ(service.wait().exit_code, 0);
}

TEST_F(ServeUsers, ADataFolderOfAnotherUserIsServedAsThatUser) {
    ServeHome home;
    home.build_index();
    // After the index is built, so that the files made by it change hands too.
    give_tree(home.dir.path(), kNobody);
    const std::string note = home.dir.file("browser-ran");
    auto env = home.env();
    env.push_back("DISPLAY=:99");
    // Made after the tree was given away, so the program belongs to root and the owner runs it
    // through its mode. The note goes into the home's folder, which the owner can write to.
    env.push_back("PATH=" + fake_browser(home.dir.file("bin"), note) + ":/usr/bin:/bin");
    ServeProcess service({"ui"}, env);
    const uint16_t port = service.port();
    ASSERT_NE(port, 0) << service.err();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    // Root started the command, yet the browser must run as 65534, the owner of the data.
    EXPECT_EQ(wait_for_file(note, 5000), std::to_string(kNobody) + " " + url + "\n");
    EXPECT_EQ(owner_of(home.service_json), kNobody);
    EXPECT_EQ(curl_as(kNobody, port, home.dir.file("curl")),
              (std::pair<int, std::string>{0, "200"}));
    // Serving the owner as well does not open the service to everyone: a third user still gets
    // nothing.
    EXPECT_EQ(curl_as(kStranger, port, home.dir.file("curl")).second, "000");
    // This client is root, the user who started the service, and is served beside the owner.
    EXPECT_EQ(RawClient(port).request(post("/quit", "")).body, R"({"ok":true})");
    auto r = service.wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // These files are looked at after the exit, so they include what was written at the stop.
    // Files created by root would belong to root unless the service took care of it.
    EXPECT_EQ(owner_of(home.index), kNobody);
    EXPECT_EQ(owner_of(home.dir.file("data/Tarnwell/index.lock")), kNobody);
    EXPECT_EQ(owner_of(home.dir.file("data/Tarnwell/index.disks")), kNobody);
}

TEST_F(ServeUsers, AMissingDataFolderBelongsToTheOwnerOfItsNearestParent) {
    ServeHome home;
    give_tree(home.dir.path(), kNobody);
    auto env = home.env();
    // Neither new nor sub exists yet. The nearest folder that does is the home's, which was given
    // to kNobody above.
    const std::string index = home.dir.file("new/sub/index.tarn");
    env.push_back("TARN_INDEX=" + index);
    env.push_back("TARN_TEST_SEAM=blocking-drives");  // no index: the first read must not run
    ServeProcess service({"serve"}, env);
    ASSERT_NE(service.port(), 0) << service.err();
    // Both folders are checked, since each missing level is created separately and could end up
    // with another owner.
    EXPECT_EQ(owner_of(home.dir.file("new")), kNobody);
    EXPECT_EQ(owner_of(home.dir.file("new/sub")), kNobody);
    EXPECT_EQ(owner_of(home.dir.file("new/sub/service.json")), kNobody);
    EXPECT_EQ(owner_of(home.dir.file("new/sub/index.lock")), kNobody);
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait().exit_code, 0);
}

TEST_F(ServeUsers, AStrangerOnTheStalePortIsNoRunningService) {
    // A listener of another user, also one that holds connections in the handshake (where the
    // kernel shows them as no one's): for serve and for ui.
    for (const auto& [command, defer_accept] :
         {std::pair{"serve", false}, std::pair{"ui", false}, std::pair{"serve", true}}) {
        SCOPED_TRACE(std::string(command) + (defer_accept ? ", deferred accept" : ""));
        ServeHome home;
        home.build_index();
        // Must be listening before the service starts, because service.json is about to name its
        // port.
        testing_support::StrangerListener stranger(kNobody, defer_accept);
        ASSERT_TRUE(stranger.ok());
        std::filesystem::create_directories(std::filesystem::path(home.service_json).parent_path());
        testing_support::write_file(home.service_json, stranger.service_json());
        const std::string note = home.dir.file("browser-ran");
        ServeProcess service({command}, env_with_browser(home, note, true));
        const uint16_t port = service.port();
        ASSERT_NE(port, 0) << service.err();
        // The service takes a port of its own instead of pointing to the stranger's.
        EXPECT_NE(port, stranger.port());
        EXPECT_EQ(read_file(home.service_json), service.first_line());
        EXPECT_EQ(stranger.requests(), 0);  // asked nothing: not even the probe's request
        // Compared as a string, since == on two char pointers would compare addresses.
        if (std::string(command) == "ui") {
            // The page opened is that of the new service, not the one the stale file pointed to.
            EXPECT_EQ(browser_note(note, true),
                      started_with("http://127.0.0.1:" + std::to_string(port) + "/"));
        }
        EXPECT_EQ(RawClient(port).request(post("/quit", "")).body, R"({"ok":true})");
        auto r = service.wait();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err.find("already running"), std::string::npos) << r.err;
    }
}

TEST(ServeUi, FindingItsOwnServiceOpensThatPageWhereThereIsADisplay) {
    ServeHome home;
    home.build_index();
    ServeProcess first({"serve"}, home.env());
    const uint16_t port = first.port();
    ASSERT_NE(port, 0) << first.err();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    for (bool display : {true, false}) {
        SCOPED_TRACE(display ? "display" : "none");
        // A name for each round: the note left by the first would otherwise count as a browser
        // start in the second.
        const std::string note = home.dir.file(display ? "browser-ran" : "browser-ran-no-display");
        auto r = run_tarn({"ui"}, env_with_browser(home, note, display));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // The second process starts no service. It prints the line of the first and ends, and that
        // ending counts as success.
        EXPECT_EQ(r.out, first.first_line() + "\n");
        EXPECT_EQ(r.err, "already running; that line says where\n");
        EXPECT_EQ(browser_note(note, display), display ? started_with(url) : "");
    }
    EXPECT_EQ(RawClient(port).request(post("/quit", "")).body, R"({"ok":true})");
    EXPECT_EQ(first.wait().exit_code, 0);
}

TEST(ServeOpen, WithoutADisplayOpeningAnswersFalse) {
    ServeHome home;
    home.build_index();
    const std::string file = home.tree + "/gamma.txt";
    // The path goes in without escaping, which works as long as it holds no quote or backslash.
    const std::string body = R"({"path":")" + file + R"("})";
    for (bool display : {false, true}) {
        SCOPED_TRACE(display ? "display" : "none");
        const std::string note = home.dir.file(display ? "opened" : "opened-no-display");
        // A new service for each round, because the display is taken from the service's
        // environment and not from the request.
        ServeProcess service({"serve"}, env_with_browser(home, note, display));
        const uint16_t port = service.port();
        ASSERT_NE(port, 0) << service.err();
        const auto answer = RawClient(port).request(post("/open", body));
        EXPECT_EQ(answer.body, display ? R"({"ok":true})" : R"({"ok":false})");
        // The action gets the plain path as its argument, not a URL.
        EXPECT_EQ(browser_note(note, display), display ? started_with(file) : "");
        if (!display) {
            // An agent is told why, and that the path is right; a missing one is still no file.
            for (const auto& [path, error] :
                 {std::pair{file,
                            "nothing can show it: the service has no display (DISPLAY and "
                            "WAYLAND_DISPLAY are not set)"},
                  std::pair{file + ".gone", "no such file"}}) {
                const auto mcp = RawClient(port).request(post(
                    "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)"
                            R"("open","arguments":{"path":")" +
                                path + R"("}}})"));
                const auto result = nlohmann::json::parse(mcp.body)["result"];
                EXPECT_EQ(result["isError"], true) << mcp.body;
                // The file is looked for before the display: the path ending in .gone has both
                // faults and is reported as missing.
                EXPECT_EQ(result["structuredContent"]["error"], error) << mcp.body;
            }
        }
        EXPECT_EQ(RawClient(port).request(post("/quit", "")).body, R"({"ok":true})");
        // The next round uses the same home, so this service has to be gone and its hold on the
        // index released first.
        EXPECT_EQ(service.wait().exit_code, 0);
    }
}

TEST(ServeUi, WithoutADisplayNoBrowserIsStarted) {
    ServeHome home;
    home.build_index();
    const std::string note = home.dir.file("browser-ran");
    ServeProcess service({"ui"}, env_with_browser(home, note, false));
    const uint16_t port = service.port();
    ASSERT_NE(port, 0) << service.err();
    EXPECT_EQ(RawClient(port).request(get("/status")).status_line, "HTTP/1.1 200 OK");
    // The missing display costs only the browser: the page itself was served just before.
    EXPECT_EQ(browser_note(note, false), "");
    EXPECT_EQ(RawClient(port).request(post("/quit", "")).body, R"({"ok":true})");
    auto r = service.wait();
    EXPECT_EQ(r.exit_code, 0);
    // The address is still printed, so the page can be opened by hand.
    EXPECT_NE(r.err.find("search page: http://127.0.0.1:" + std::to_string(port) + "/"),
              std::string::npos);
}

}  // namespace
