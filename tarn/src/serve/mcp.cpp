/*
 * Turns JSON-RPC requests into replies: handle_mcp_request picks the method, call_tool runs the
 * named tool, and tool_result or rpc_error wraps the outcome. A request without an id is dropped
 * before its method is looked at, so it has no effect. Failures take two routes: an unknown method
 * or tool becomes a JSON-RPC error, while an open that fails becomes a normal result with isError
 * true. A batch runs its requests one after another, and each search or status takes the index
 * lock anew.
 */
#include "serve/mcp.h"

#include <mutex>
#include <shared_mutex>
#include <string>

#include "serve/action_path.h"
#include "serve/file_actions.h"
#include "serve/json_body.h"
#include "serve/mcp_tools.h"
#include "serve/search_answer.h"

namespace tarn {

namespace {

using nlohmann::json;

constexpr const char* kNoDisplay =
    "nothing can show it: the service has no display (DISPLAY and WAYLAND_DISPLAY are not set)";

json rpc_error(json id, int code, const char* message) {
    return {{"jsonrpc", "2.0"},
            {"id", std::move(id)},
            {"error", {{"code", code}, {"message", message}}}};
}

// A top-level "error" key alone marks a failure, so a successful answer must not use that name.
// The flag and the text are both taken from the answer before it is moved into structuredContent.
json tool_result(json answer) {
    bool failed = answer.is_object() && answer.contains("error");
    json text = {{"type", "text"}, {"text", dump_json(answer)}};
    return {{"content", json::array({std::move(text)})},
            {"structuredContent", std::move(answer)},
            {"isError", failed}};
}

// The pointer leads into the object passed in, so it is good only while that object lives
// unchanged. Null means either that the key is absent or that the value is no object.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The tool's answer, or nothing when there is no such tool.
std::optional<json> call_tool(const SharedIndex& shared, const json& params,
                              os::ProgramStarter& starter) {
    const json* arguments = member(params, "arguments");
    const json args = arguments ? *arguments : json::object();
    const json* name = member(params, "name");
    if (name == nullptr || !name->is_string()) return std::nullopt;
    const std::string& tool = name->get_ref<const std::string&>();
    if (tool == "search" || tool == "status") {
        // Shared, so that several readers can run side by side. The returned JSON is built before
        // the lock is released.
        std::shared_lock lock(shared->mutex);
        if (tool == "status") return status_to_json(shared->table);
        return search_to_json(*shared, parse_search_request(args));
    }
    if (tool == "open") {
        // Opening reads nothing of the index, and may wait seconds for the file
        // manager: it runs outside the lock, so the indexer is never held up by it.
        const json* reveal = member(args, "reveal");
        // The type is tested before get<bool>, which throws on anything but a boolean; a reveal of
        // "true" as text therefore counts as false.
        const OpenOutcome opened = open_path(
            action_path(args), reveal && reveal->is_boolean() && reveal->get<bool>(), starter);
        if (opened) return json{{"ok", true}};
        // The file is there: the agent should not look for another path.
        if (opened.no_display) return json{{"error", kNoDisplay}};
        return json{{"error", "no such file"}};
    }
    return std::nullopt;
}

}  // namespace

std::optional<json> handle_mcp_request(const SharedIndex& shared, const json& request,
                                       os::ProgramStarter& starter) {
    if (!request.is_object() || request.empty()) return std::nullopt;
    auto id_it = request.find("id");
    if (id_it == request.end()) return std::nullopt;
    // An id that is present gets an answer even when it is null, and goes back with its JSON type
    // unchanged.
    json id = *id_it;
    const json* method_value = member(request, "method");
    // A method that is absent or no text becomes empty, matches no branch below and ends as "no
    // such method".
    const std::string method = method_value && method_value->is_string()
                                   ? method_value->get<std::string>()
                                   : std::string();
    const json* params_value = member(request, "params");
    const json params = params_value ? *params_value : json::object();

    json result;
    if (method == "ping") {
        result = json::object();
    } else if (method == "initialize") {
        result = mcp_initialize_result(params);
    } else if (method == "tools/list") {
        result = mcp_tool_list();
    } else if (method == "tools/call") {
        auto answer = call_tool(shared, params, starter);
        if (!answer) return rpc_error(std::move(id), -32602, "no such tool");
        result = tool_result(std::move(*answer));
    } else {
        return rpc_error(std::move(id), -32601, "no such method");
    }
    return json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}};
}

std::vector<json> handle_mcp_batch(const SharedIndex& shared, const std::vector<json>& requests,
                                   os::ProgramStarter& starter) {
    std::vector<json> answers;
    // An empty batch, or one of notifications alone, gives an empty vector.
    for (const json& request : requests) {
        if (auto answer = handle_mcp_request(shared, request, starter)) {
            answers.push_back(std::move(*answer));
        }
    }
    return answers;
}

}  // namespace tarn
