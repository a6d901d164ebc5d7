/*
 * Feeds JSON-RPC requests to the MCP handler over a small in-memory index and compares the
 * answers, often as exact text. Most tests build their own index with small_index() and pass a
 * starter that turns any program start into a test failure. Tool calls go through call(), which
 * wraps the parameters in a request and returns only the result part. Tests that read the table
 * directly to get an expected value take the shared lock first, after the handler has returned.
 */
#include "serve/mcp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "search/sample_table.h"
#include "serve/mcp_tools.h"
#include "serve/search_answer.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Starts nothing: no call of these tests may reach a program.
class NoPrograms final : public os::ProgramStarter {
  public:
    os::Result<void> launch(const std::vector<std::string>& argv,
                            const os::ChildOptions&) override {
        // ADD_FAILURE records the failure but does not return, so an error is still handed back
        // and the handler goes on as after a failed start.
        ADD_FAILURE() << "started " << argv[0];
        return std::unexpected(os::Error::from_errno(ENOENT));
    }
    os::Result<std::optional<int>> run(const std::vector<std::string>& argv,
                                       const os::ChildOptions&,
                                       std::chrono::milliseconds) override {
        ADD_FAILURE() << "ran " << argv[0];
        return std::unexpected(os::Error::from_errno(ENOENT));
    }
    // Answers true so that an action is not turned away for lack of a display before it reaches
    // launch or run, where it would be noticed.
    bool reaches_display() const override { return true; }
};

os::ProgramStarter& starter() {
    static NoPrograms none;
    return none;
}

tarn::SharedIndex small_index() {
    // Eleven entries in all: the root, docs, eight reports and notes.md. The totals expected below
    // depend on this count.
    tarn::Table t;
    uint32_t root = sample::add_root(t, "/data");
    uint32_t docs = sample::add_folder(t, root, "docs");
    for (int i = 0; i < 8; ++i) {
        sample::add_file(t, docs, "report " + std::to_string(i) + ".txt", 100 + i, 1'000'000'000);
    }
    sample::add_file(t, root, "notes.md", 5, 0);
    return tarn::make_shared_index(std::move(t));
}

json call(const tarn::SharedIndex& shared, const json& params) {
    auto answer = tarn::handle_mcp_request(
        shared, json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"}, {"params", params}},
        starter());
    EXPECT_TRUE(answer.has_value());
    // For an error answer there is no "result" member, and operator[] on the non-const object then
    // yields null. Callers can therefore tell a protocol error by comparing with json().
    return answer ? (*answer)["result"] : json();
}

// The tool's answer without its timing, which differs from one run to the next.
json untimed(json answer) {
    // Only objects are touched, because erasing by key throws on other JSON types.
    if (answer.is_object()) answer.erase("took_ms");
    return answer;
}

TEST(Mcp, NotificationsAndNonRequestsGetNoAnswer) {
    auto shared = small_index();
    // What decides is the absence of an id, not the method: even ping and a valid tool call stay
    // unanswered without one.
    for (const json& request : {json(5), json("ping"), json::array(), json(nullptr), json::object(),
                                json{{"method", "ping"}},
                                json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
                                json{{"method", "tools/call"}, {"params", {{"name", "status"}}}}}) {
        EXPECT_FALSE(tarn::handle_mcp_request(shared, request, starter()).has_value())
            << request.dump();
    }
}

TEST(Mcp, RequestsGetTheirAnswerWithTheirIdUnchanged) {
    auto shared = small_index();
    // Comparing dumped text works because json objects keep their keys sorted, so "error" comes
    // before "id" and "id" before "jsonrpc". The ids cover every JSON type, null included, which
    // counts as an id and gets an answer. None of the requests carries "jsonrpc", so the handler
    // must not insist on it.
    struct Case {
        json request;
        std::string answer;
    } cases[] = {
        {{{"id", 1}, {"method", "ping"}}, R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {{{"id", nullptr}, {"method", "ping"}}, R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {{{"id", "a"}, {"method", "ping"}, {"params", 5}},
         R"({"id":"a","jsonrpc":"2.0","result":{}})"},
        {{{"id", {{"k", {1, "x"}}}}, {"method", "ping"}},
         R"({"id":{"k":[1,"x"]},"jsonrpc":"2.0","result":{}})"},
        {{{"id", -2.5}, {"method", "ping"}}, R"({"id":-2.5,"jsonrpc":"2.0","result":{}})"},
        {{{"id", true}, {"method", "ping"}}, R"({"id":true,"jsonrpc":"2.0","result":{}})"},
        {{{"id", json::array()}, {"method", "ping"}}, R"({"id":[],"jsonrpc":"2.0","result":{}})"},
        {{{"id", 1}, {"method", "notifications/initialized"}},
         R"({"error":{"code":-32601,"message":"no such method"},"id":1,"jsonrpc":"2.0"})"},
        {{{"id", 1}},
         R"({"error":{"code":-32601,"message":"no such method"},"id":1,"jsonrpc":"2.0"})"},
        {{{"id", 1}, {"method", 5}},
         R"({"error":{"code":-32601,"message":"no such method"},"id":1,"jsonrpc":"2.0"})"},
        {{{"id", 1}, {"method", "PING"}},
         R"({"error":{"code":-32601,"message":"no such method"},"id":1,"jsonrpc":"2.0"})"},
        {{{"id", 1}, {"method", "initialize"}},
         R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},)"
         R"("protocolVersion":"2025-06-18","serverInfo":{"name":"Tarnwell","version":"0.1.0"}}})"},
        {{{"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", "2024-11-05"}}}},
         R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},)"
         R"("protocolVersion":"2024-11-05","serverInfo":{"name":"Tarnwell","version":"0.1.0"}}})"},
    };
    for (const auto& c : cases) {
        auto answer = tarn::handle_mcp_request(shared, c.request, starter());
        ASSERT_TRUE(answer.has_value()) << c.request.dump();
        EXPECT_EQ(answer->dump(), c.answer) << c.request.dump();
    }
    auto list = tarn::handle_mcp_request(shared, {{"id", 2}, {"method", "tools/list"}}, starter());
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ((*list)["result"], tarn::mcp_tool_list());
}

TEST(Mcp, ToolCallsWithoutAUsableToolNameAreInvalidParams) {
    auto shared = small_index();
    const std::string no_tool =
        R"({"error":{"code":-32602,"message":"no such tool"},"id":3,"jsonrpc":"2.0"})";
    for (const json& params :
         {json(), json("search"), json::array({"search"}), json::object(), json{{"name", 5}},
          json{{"name", "delete"}}, json{{"name", "Search"}}, json{{"arguments", {{"q", "x"}}}}}) {
        json request{{"id", 3}, {"method", "tools/call"}};
        // The null case stands for a request with no "params" member at all, not for one whose
        // value is null.
        if (!params.is_null()) request["params"] = params;
        auto answer = tarn::handle_mcp_request(shared, request, starter());
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->dump(), no_tool) << params.dump();
    }
}

TEST(Mcp, ToolResultsCarryTheAnswerAsTextAndAsStructuredContent) {
    auto shared = small_index();
    json limited =
        call(shared, {{"name", "search"}, {"arguments", {{"q", "report"}, {"limit", 5}}}});
    const json& found = limited["structuredContent"];
    // The limit cuts the list to 5 but not the total, which still counts all 8 matching reports.
    EXPECT_EQ(found["results"].size(), 5u);
    EXPECT_EQ(found["total"], 8);
    EXPECT_EQ(limited["isError"], false);
    ASSERT_EQ(limited["content"].size(), 1u);
    EXPECT_EQ(limited["content"][0]["type"], "text");
    EXPECT_EQ(limited["content"][0]["text"], found.dump());
    EXPECT_EQ(json::parse(limited["content"][0]["text"].get<std::string>()), found);

    // No arguments, or arguments that are no object: the defaults, an empty query.
    for (const json& params :
         {json{{"name", "search"}}, json{{"name", "search"}, {"arguments", "report"}}}) {
        // The call has to finish before the lock below is taken, since the handler locks the same
        // mutex itself.
        json all = call(shared, params);
        std::shared_lock lock(shared->mutex);
        EXPECT_EQ(untimed(all["structuredContent"]),
                  untimed(tarn::search_to_json(shared->table, tarn::SearchRequest{})));
        EXPECT_EQ(all["structuredContent"]["total"], 11);
    }

    // A failure inside a tool is an ordinary result with isError set, unlike an unknown tool name,
    // which is a JSON-RPC error.
    json bad = call(shared, {{"name", "search"}, {"arguments", {{"q", "regex:("}}}});
    EXPECT_EQ(bad["isError"], true);
    ASSERT_EQ(bad["structuredContent"].size(), 1u);
    // Only the prefix is compared, leaving the wording of the detail after it open.
    EXPECT_TRUE(bad["structuredContent"]["error"].get<std::string>().starts_with(
        "bad regular expression: "));

    std::string many;
    // Gives "!zq0 !zq1 ..." up to 1499, far over the limit of 100 words, so the query is refused
    // with an error instead of being searched.
    for (int i = 0; i < 1500; ++i) many += "!zq" + std::to_string(i) + " ";
    json refused = call(shared, {{"name", "search"}, {"arguments", {{"q", many}}}});
    EXPECT_EQ(refused["isError"], true);
    EXPECT_EQ(refused["structuredContent"],
              json({{"error",
                     "too many words: at most 100 (each type in an ext: list counts as "
                     "one, each regular expression as 10)"}}));
    EXPECT_EQ(bad["content"][0]["text"], bad["structuredContent"].dump());

    json status = call(shared, {{"name", "status"}, {"arguments", {{"ignored", 1}}}});
    EXPECT_EQ(status["isError"], false);
    {
        std::shared_lock lock(shared->mutex);
        EXPECT_EQ(status["structuredContent"], tarn::status_to_json(shared->table));
    }

    // A relative path, an empty one, none at all, a number and arguments that are no object all
    // end in the same answer, with no program started.
    for (const json& arguments : {json{{"path", "data/docs"}}, json{{"path", ""}}, json::object(),
                                  json{{"path", 5}, {"reveal", true}}, json("/data")}) {
        json open = call(shared, {{"name", "open"}, {"arguments", arguments}});
        EXPECT_EQ(open.dump(),
                  R"({"content":[{"text":"{\"error\":\"no such file\"}","type":"text"}],)"
                  R"("isError":true,"structuredContent":{"error":"no such file"}})")
            << arguments.dump();
    }
}

TEST(Mcp, BatchesKeepTheOrderAndLeaveOutNotifications) {
    auto shared = small_index();
    // Five elements give three answers: the notification and the bare number drop out, while the
    // unknown method keeps its place with an error.
    json::array_t batch{{{"id", 1}, {"method", "ping"}},
                        {{"method", "notifications/initialized"}},
                        json(5),
                        {{"id", 2}, {"method", "ping"}},
                        {{"id", 3}, {"method", "nope"}}};
    auto answers = tarn::handle_mcp_batch(shared, batch, starter());
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0]["id"], 1);
    EXPECT_EQ(answers[1]["id"], 2);
    EXPECT_EQ(answers[2]["error"]["code"], -32601);
    EXPECT_TRUE(tarn::handle_mcp_batch(shared, {}, starter()).empty());
    EXPECT_TRUE(tarn::handle_mcp_batch(shared, {{{"method", "ping"}}}, starter()).empty());
}

TEST(Mcp, OnlyIndexToolsWaitForTheIndexLock) {
    auto shared = small_index();
    // Held by this thread, so a handler below that tried to lock the index would never return and
    // the test would hang.
    std::unique_lock writer(shared->mutex);
    // Answered while a writer holds the index.
    for (const char* method : {"ping", "initialize", "tools/list"}) {
        EXPECT_TRUE(tarn::handle_mcp_request(shared, {{"id", 1}, {"method", method}}, starter())
                        .has_value());
    }
    EXPECT_EQ(call(shared, {{"name", "open"}, {"arguments", {{"path", "x"}}}})["isError"], true);
    EXPECT_EQ(call(shared, {{"name", "nope"}}), json());
    // Needs a thread of its own, because status blocks until the writer lets go.
    auto status = std::async(std::launch::async, [&] {
        return call(shared, {{"name", "status"}});
    });
    // Must not be an ASSERT: leaving the test here would destroy the future first, and its
    // destructor waits for a call that is itself waiting for the lock still held by writer.
    EXPECT_EQ(status.wait_for(100ms), std::future_status::timeout);
    writer.unlock();
    EXPECT_EQ(status.get()["isError"], false);
}

}  // namespace
