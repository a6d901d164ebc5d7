/*
 * Checks the steps by which a running service is found from its JSON file: the rule for the port,
 * the read of the file and the list of users that a data folder leads to. The tests share no
 * state; those that touch the file system each work in a temporary folder of their own.
 */
#include "base/running_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

TEST(RunningService, ThePortRule) {
    // The port must be a top-level member spelled as a whole number without a sign; 80.0 and 1e3
    // are refused although their values are whole. Larger integers keep their low 16 bits, so 2^64
    // - 1 gives 65535. The rest of the text counts too: trailing characters, a byte that is not
    // UTF-8 or arrays nested a hundred deep spoil a good port.
    const std::pair<std::string, std::optional<uint16_t>> cases[] = {
        {R"({"mcp":"x","pid":1,"port":4321,"url":"y"})", 4321},
        {R"( {"port":0} )", 0},
        {R"({"port":65616})", 80},  // 2^16 + 80: the low 16 bits
        {R"({"port":18446744073709551615})", 65535},
        {R"({"port":80,"x":[[[{"y":1}]]]})", 80},
        {R"({"port":80.0})", std::nullopt},
        {R"({"port":80.5})", std::nullopt},
        {R"({"port":-80})", std::nullopt},
        {R"({"port":"80"})", std::nullopt},
        {R"({"port":1e3})", std::nullopt},
        {R"({"pid":1})", std::nullopt},
        {R"([80])", std::nullopt},
        {R"({"port":80} x)", std::nullopt},
        {"{\"port\":80,\"u\":\"\xFF\"}", std::nullopt},
        {"{\"port\":80,\"x\":" + std::string(100, '[') + std::string(100, ']') + "}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, port] : cases) {
        EXPECT_EQ(tarn::service_port_from_json(text), port) << text;
    }
}

TEST(RunningService, OnlyARegularFileIsRead) {
    TempDir dir;
    const std::string path = dir.file("service.json");
    EXPECT_EQ(tarn::read_service_file(path), std::nullopt);
    write_file(path, R"({"port":1})");
    EXPECT_EQ(tarn::read_service_file(path), R"({"port":1})");
    write_file(path, std::string(65537, ' '));
    EXPECT_EQ(tarn::read_service_file(path), std::nullopt);
    EXPECT_EQ(tarn::read_service_file(dir.path()), std::nullopt);
    EXPECT_EQ(tarn::read_service_file("/dev/zero"), std::nullopt);

    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Starts with a text the read cannot return here, so a call that never finished is not
    // mistaken for nullopt.
    std::optional<std::string> read = "not read";
    EXPECT_TRUE(testing_support::returns_despite_fifo(
        path, [&] { read = tarn::read_service_file(path); }, std::chrono::seconds(5)));
    EXPECT_EQ(read, std::nullopt);
}

TEST(RunningService, TheUsersOfADataFolder) {
    const uid_t self = ::geteuid();
    TempDir dir;
    // The order is the folder's owner, root, then the effective user of this process, and
    // duplicates stay in the list.
    EXPECT_EQ(tarn::service_users(dir.path()), (std::vector<uid_t>{self, 0, self}));
    if (self != 0) GTEST_SKIP() << "needs root to give a folder away";
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    // A folder that does not exist yet belongs to the owner of its nearest parent.
    EXPECT_EQ(tarn::service_users(dir.file("Tarnwell/more")), (std::vector<uid_t>{65534, 0, 0}));
}

}  // namespace
