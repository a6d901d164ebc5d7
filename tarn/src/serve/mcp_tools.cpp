/*
 * Holds what a client learns before it calls a tool. The tool list is the same for everyone and is
 * built once, while the initialize result is made for each call because it depends on the client's
 * parameters. The tool names here must equal the texts that call_tool compares, or a listed tool
 * would be answered with "no such tool".
 */
#include "serve/mcp_tools.h"

#include "base/path_bytes.h"

namespace tarn {

namespace {

using nlohmann::json;

json typed(const char* type, const char* description) {
    return {{"type", type}, {"description", description}};
}

// In this library a braced list becomes an object when each element is a pair that starts with a
// text, and an array otherwise. Lists of values are therefore spelled json::array, so that their
// kind does not depend on their contents.
json build_tool_list() {
    json search = {
        {"name", "search"},
        {"description",
         "Find files and folders on this computer by name. Every word in q must match; a word "
         "matches file names, and a word containing a slash matches the whole path. Also: "
         "\"quoted phrase\", !not, *.txt patterns, ext:jpg;png, regex:EXPR (name), "
         "pathregex:EXPR (whole path). Case is ignored. Answers in milliseconds."},
        {"inputSchema",
         {{"type", "object"},
          {"required", json::array({"q"})},
          {"properties",
           {{"q", typed("string", "Words to look for, separated by spaces")},
            {"limit", typed("integer", "Most results to return (default 100)")},
            {"offset", typed("integer", "Results to skip (for paging)")},
            {"sort",
             {{"type", "string"}, {"enum", json::array({"", "name", "path", "size", "date"})}}},
            {"desc", typed("boolean", "Largest or newest first")},
            {"path", typed("boolean",
                           "Look for every word in the whole path, not only the file name")}}}}}};
    // The key for the exact bytes is the constant that action_path looks up, so the name offered
    // and the name read cannot drift apart.
    json open = {
        {"name", "open"},
        {"description",
         "Open a file or folder with its usual program, or with reveal, show it in the file "
         "manager."},
        {"inputSchema",
         {{"type", "object"},
          {"required", json::array({"path"})},
          {"properties",
           {{"path", typed("string", "Full path, as search returned it")},
            {kPathBytesKey,
             typed("string",
                   "The path's exact bytes, percent-encoded, when search returned them (for a "
                   "path that is not valid UTF-8)")},
            {"reveal", typed("boolean", "Show it in its folder instead of opening it")}}}}}};
    // The empty properties object says that the tool takes no arguments; call_tool ignores those
    // sent to it.
    json status = {
        {"name", "status"},
        {"description",
         "How many files are indexed, which disks, and whether the first read is still running."},
        {"inputSchema", {{"type", "object"}, {"properties", json::object()}}}};
    return {{"tools", json::array({std::move(search), std::move(open), std::move(status)})}};
}

}  // namespace

const json& mcp_tool_list() {
    // Built on the first call. C++ runs the initialisation of a local static once even when
    // threads race to it, and the const list is then read without a lock.
    static const json list = build_tool_list();
    return list;
}

json mcp_initialize_result(const json& params) {
    // This version is the answer when the client names none or sends something other than a text,
    // such as the number 3.
    json version = "2025-06-18";
    if (params.is_object()) {
        auto it = params.find("protocolVersion");
        if (it != params.end() && it->is_string()) version = *it;
    }
    return {{"protocolVersion", std::move(version)},
            {"capabilities", {{"tools", json::object()}}},
            {"serverInfo", {{"name", "Tarnwell"}, {"version", "0.1.0"}}}};
}

}  // namespace tarn
