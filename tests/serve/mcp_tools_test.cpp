/*
 * Pins down the exact JSON with which the service presents itself to a client: its list of tools
 * and its answer to an initialize request. Both tests compare dumped text instead of parsed
 * values, so a changed word, key or default fails here until the expected text is changed with it.
 * They share no state and can run in either order.
 */
#include "serve/mcp_tools.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(McpTools, ListHoldsTheThreeToolsWordForWord) {
    const json& list = tarn::mcp_tool_list();
    // Compact, keys sorted, as every answer of the service is written.
    const std::string expected =
        R"j({"tools":[{"description":"Find files and folders on this computer by name. Every word )j"
        R"j(in q must match; a word matches file names, and a word containing a slash matches the )j"
        R"j(whole path. Also: \"quoted phrase\", !not, *.txt patterns, ext:jpg;png, regex:EXPR )j"
        R"j((name), pathregex:EXPR (whole path). Case is ignored. Answers in milliseconds.",)j"
        R"j("inputSchema":{"properties":{"desc":{"description":"Largest or newest first",)j"
        R"j("type":"boolean"},"limit":{"description":"Most results to return (default 100)",)j"
        R"j("type":"integer"},"offset":{"description":"Results to skip (for paging)",)j"
        R"j("type":"integer"},"path":{"description":"Look for every word in the whole path, not )j"
        R"j(only the file name","type":"boolean"},"q":{"description":"Words to look for, )j"
        R"j(separated by spaces","type":"string"},"sort":{"enum":["","name","path","size",)j"
        R"j("date"],"type":"string"}},"required":["q"],"type":"object"},"name":"search"},)j"
        R"j({"description":"Open a file or folder with its usual program, or with reveal, show it )j"
        R"j(in the file manager.","inputSchema":{"properties":{"path":{"description":"Full path, )j"
        R"j(as search returned it","type":"string"},"path_bytes":{"description":"The path's )j"
        R"j(exact bytes, percent-encoded, when search returned them (for a path that is not )j"
        R"j(valid UTF-8)","type":"string"},"reveal":{"description":"Show it in its )j"
        R"j(folder instead of opening it","type":"boolean"}},"required":["path"],)j"
        R"j("type":"object"},"name":"open"},{"description":"How many files are indexed, which )j"
        R"j(disks, and whether the first read is still running.","inputSchema":{"properties":{},)j"
        R"j("type":"object"},"name":"status"}]})j";
    EXPECT_EQ(list.dump(), expected);
    // The size is that of the decoded string, so an escaped quote of the dump counts as one byte
    // here, not two.
    EXPECT_EQ(list["tools"][0]["description"].get<std::string>().size(), 305u);
}

TEST(McpTools, InitializeEchoesATextProtocolVersionOnly) {
    // A version is echoed when params is an object whose protocolVersion is a string, even an
    // empty one. A missing key, a number, null, an array or a bare string falls back to
    // "2025-06-18" and raises no error.
    struct Case {
        json params;
        std::string version;
    } cases[] = {
        {json::object(), "2025-06-18"},
        {json{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
        {json{{"protocolVersion", ""}}, ""},
        {json{{"protocolVersion", 20250618}}, "2025-06-18"},
        {json{{"protocolVersion", nullptr}}, "2025-06-18"},
        {json::array({"2024-11-05"}), "2025-06-18"},
        {json("2024-11-05"), "2025-06-18"},
    };
    for (const auto& c : cases) {
        // The version is pasted into the expected text unescaped, so a new case must not use
        // quotes or backslashes in it.
        EXPECT_EQ(tarn::mcp_initialize_result(c.params).dump(),
                  R"({"capabilities":{"tools":{}},"protocolVersion":")" + c.version +
                      R"(","serverInfo":{"name":"Tarnwell","version":"0.1.0"}})")
            << c.params.dump();
    }
}

}  // namespace
