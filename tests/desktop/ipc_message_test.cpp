/*
 * Checks the two gates between the page and the desktop program: which message bodies parse into
 * an operation with a path, and which addresses may be shown or may send messages. Each test walks
 * a table of inputs with the expected result, where std::nullopt in a result column stands for
 * refusal, and prints the input so that a failing row names itself. No state passes from one row
 * to the next.
 */
#include "core/ipc_message.h"

#include <gtest/gtest.h>

#include "core/page_origin.h"

namespace {

using namespace desktop;

TEST(IpcMessage, ParsesTheSevenOperationsAndIgnoresEverythingElse) {
    struct Case {
        const char* body;
        // An empty optional means no message at all: a bad op, a bad path and bad JSON are refused
        // alike.
        std::optional<IpcOp> op;
    } cases[] = {
        {R"({"op":"open","path":"/a"})", IpcOp::open},
        {R"({"path":"/a b/c","op":"reveal","extra":[1]})", IpcOp::reveal},
        {R"({"op":"copy","path":"/a"})", IpcOp::copy},
        {R"({"op":"cut","path":"/a"})", IpcOp::cut},
        {R"({"op":"drag","path":"/a"})", IpcOp::drag},
        {R"({"op":"terminal","path":"/a"})", IpcOp::terminal},
        {R"({"op":"properties","path":"/a"})", IpcOp::properties},
        {R"({"op":"arm","path":"/a"})", std::nullopt},
        {R"({"op":"Open","path":"/a"})", std::nullopt},
        {R"({"path":"/a"})", std::nullopt},
        {R"({"op":1,"path":"/a"})", std::nullopt},
        {R"({"op":"open"})", std::nullopt},
        {R"({"op":"open","path":""})", std::nullopt},
        {R"({"op":"open","path":7})", std::nullopt},
        {R"({"op":"open","path":null})", std::nullopt},
        // Only absolute paths: "-x" or "relative" could be read as an option or against the
        // program's own folder.
        {R"({"op":"open","path":"-x"})", std::nullopt},
        {R"({"op":"open","path":"relative/a"})", std::nullopt},
        {R"({"op":"open","path":"/a\u0000b"})", std::nullopt},
        {R"([{"op":"open","path":"/a"}])", std::nullopt},
        {R"("open")", std::nullopt},
        {"not json", std::nullopt},
        {R"({"op":"open","path":"/a"} trailing)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto m = parse_ipc_message(c.body);
        // ASSERT stops the test here on a mismatch; otherwise *c.op below could read an empty
        // optional.
        ASSERT_EQ(m.has_value(), c.op.has_value()) << c.body;
        if (m) {
            EXPECT_EQ(m->op, *c.op) << c.body;
        }
    }
    EXPECT_EQ(parse_ipc_message(R"({"op":"open","path":"/a b/\u00e9"})")->path, "/a b/\xC3\xA9");
}

TEST(IpcMessage, APathThatIsNotUtf8IsTakenByTheExactBytesBesideIt) {
    const std::string shown = R"("path":"/t/bad\ufffd\ufffd.txt")";
    struct Case {
        std::string fields;
        std::optional<std::string> path;
    } cases[] = {
        {shown + R"(,"path_bytes":"/t/bad%FF%FE.txt")", "/t/bad\xff\xfe.txt"},
        {shown, "/t/bad\xef\xbf\xbd\xef\xbf\xbd.txt"},
        // Bytes that do not read as the path shown, or that do not decode, name nothing.
        {R"("path":"/t/other.txt","path_bytes":"/t/bad%FF%FE.txt")", std::nullopt},
        {shown + R"(,"path_bytes":"/t/bad%FF%F")", std::nullopt},
        {shown + R"(,"path_bytes":7)", std::nullopt},
        {shown + R"(,"path_bytes":null)", std::nullopt},
        // The exact bytes pass the same checks as a path.
        {R"("path":"bad\ufffd","path_bytes":"bad%FF")", std::nullopt},
        {R"("path":"/a\u0000","path_bytes":"/a%00")", std::nullopt},
    };
    for (const auto& c : cases) {
        // The fields are the inside of an object whose op is fixed to a valid one, so only the
        // path fields decide the result.
        const auto m = parse_ipc_message(R"({"op":"copy",)" + c.fields + "}");
        ASSERT_EQ(m.has_value(), c.path.has_value()) << c.fields;
        if (m) {
            EXPECT_EQ(m->path, *c.path) << c.fields;
        }
    }
}

TEST(PageOrigin, TheWebViewShowsAndHearsOnlyTheServicesPages) {
    struct Case {
        const char* uri;
        std::optional<uint16_t> port;
        bool navigate;
        bool ipc;
    } cases[] = {
        {"about:blank", std::nullopt, true, false},
        {"about:blank", 80, true, false},
        {"http://127.0.0.1:80/", std::nullopt, false, false},
        {"http://127.0.0.1:80/", 80, true, true},
        {"http://127.0.0.1:80/search?q=a", 80, true, true},
        {"http://127.0.0.1:8080/", 80, false, false},
        {"http://127.0.0.1:80@evil.example/", 80, false, false},
        {"http://localhost:80/", 80, false, false},
        {"https://127.0.0.1:80/", 80, false, false},
        {"file:///etc/passwd", 80, false, false},
        {"http://127.0.0.1:80", 80, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(navigation_allowed(c.uri, c.port), c.navigate) << c.uri;
        EXPECT_EQ(ipc_allowed(c.uri, c.port), c.ipc) << c.uri;
    }
}

}  // namespace
