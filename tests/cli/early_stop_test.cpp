// A stop that reaches `watch`, `serve` or `ui` while it starts up, with the writer lock taken and
// the index still loading, ends it as a later stop would: exit code 0, no service.json left
// behind, the lock free, and an index that loads.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "support/serve_process.h"
#include "support/table_paths.h"
#include "table/index_file.h"
#include "table/writer_lock.h"

namespace {

using serve_test::ServeHome;
using serve_test::ServeProcess;
namespace fs = std::filesystem;

struct Case {
    std::vector<std::string> args;
    int signal;
    bool with_index;
};

TEST(EarlyStop, AStopDuringTheLoadEndsTheKeeperCleanly) {
    for (const Case& c : {Case{{"watch"}, SIGTERM, true}, Case{{"watch"}, SIGINT, true},
                          Case{{"serve", "-p", "0"}, SIGTERM, true}, Case{{"ui"}, SIGHUP, true},
                          Case{{"serve"}, SIGTERM, false}}) {
        SCOPED_TRACE(c.args[0] + " " + std::to_string(c.signal) + (c.with_index ? "" : " new"));
        ServeHome home;
        if (c.with_index) home.build_index();
        fs::create_directories(fs::path(home.index).parent_path());
        auto env = home.env();
        env.push_back("TARN_TEST_SEAM=held-load");  // the load waits for the stop
        ServeProcess keeper(c.args, env);
        // The lock's line is the sign that the command has begun: from then on a stop is its.
        ASSERT_TRUE(keeper.holds_writer_lock(home.index)) << keeper.err();
        keeper.signal(c.signal);
        auto r = keeper.wait();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "");  // stopped before it announced itself
        EXPECT_FALSE(fs::exists(home.service_json));
        EXPECT_EQ(testing_support::read_file(tarn::writer_lock_path(home.index)), "");
        if (c.with_index) {
            auto saved = tarn::load_index(home.index);
            ASSERT_TRUE(saved.has_value()) << saved.error().text();
            EXPECT_NE(testing_support::live_entry_at(*saved, home.tree + "/docs/beta report.md"),
                      tarn::kNoEntry);
        } else {
            EXPECT_FALSE(fs::exists(home.index));
        }
        // Nobody holds the lock any more: a short writer takes it without waiting.
        EXPECT_TRUE(tarn::take_writer_lock(home.index, "update", tarn::WriterRole::keeper));
    }
}

}  // namespace
