/*
 * Maps a parsed request to an Answer and an Answer to the bytes to send. answer_request first
 * refuses what the local rule does not accept, then compares method and path with one route after
 * another; what matches none gets a 404. Searches and status read the shared table under a shared
 * lock, while file actions and MCP calls are handed the program starter. response_bytes is a
 * separate last step that knows nothing of routes.
 */
#include "serve/routes.h"

#include <mutex>
#include <shared_mutex>

#include "page/search_page.h"
#include "serve/action_path.h"
#include "serve/file_actions.h"
#include "serve/http_text.h"
#include "serve/json_body.h"
#include "serve/local_rule.h"
#include "serve/mcp.h"
#include "serve/search_answer.h"

namespace tarn {
namespace {

using json = nlohmann::json;

// Answer holds its status as a view, so the text passed here must outlive it; the callers pass
// string literals.
Answer json_answer(std::string_view status, const json& value) {
    return {status, kJson, dump_json(value)};
}

Answer ok_answer(bool ok) {
    return json_answer(ok ? "200 OK" : "404 Not Found", json{{"ok", ok}});
}

// The body of /act and /open: one JSON object, or an empty one when it does not parse.
json body_object(std::string_view body) {
    auto value = parse_json_body(body);
    return value && value->is_object() ? std::move(*value) : json::object();
}

// A missing field and one of another type both give an empty string: {"action": 5} reads as "".
std::string text_field(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A JSON array is a batch and any other value a single call. Calls that yield no answer, such as
// JSON-RPC notifications, get a 202 with an empty body. No lock is held here around the handlers,
// unlike for /search.
Answer mcp_answer(const ServiceContext& service, std::string_view body) {
    auto value = parse_json_body(body);
    if (!value) return {"400 Bad Request", kJson, std::string(kNotJsonBody)};
    if (value->is_array()) {
        auto answers = handle_mcp_batch(service.shared, value->get_ref<const json::array_t&>(),
                                        *service.starter);
        if (answers.empty()) return {"202 Accepted", kJson, {}};
        return json_answer("200 OK", json(std::move(answers)));
    }
    auto answer = handle_mcp_request(service.shared, *value, *service.starter);
    if (!answer) return {"202 Accepted", kJson, {}};
    return json_answer("200 OK", *answer);
}

}  // namespace

Answer answer_request(const ServiceContext& service, const Request& request) {
    if (!request_is_local(request.hosts, request.origins, service.port)) {
        return {"403 Forbidden", kJson, std::string(kForbiddenBody)};
    }
    const std::string_view target = request.target;
    const size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);
    // For "/search?q=a" the mark is at 7, giving "/search" and "q=a". Without a mark, npos + 1
    // would wrap to 0 and make the whole target the query, hence the separate case.
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    const std::string_view method = request.method;

    if (method == "GET" && path == "/") return {"200 OK", kHtml, std::string(search_page())};
    if (method == "GET" && (path == "/search" || path == "/status")) {
        const json arguments = query_object(query);
        json value;
        {
            // Held while the result is built from the table, and released before it is turned into
            // text, so that a long answer does not keep writers waiting.
            std::shared_lock lock(service.shared->mutex);
            value = path == "/status"
                        ? status_to_json(service.shared->table)
                        : search_to_json(*service.shared, parse_search_request(arguments));
        }
        return json_answer("200 OK", value);
    }
    if (method == "POST" && path == "/act") {
        const json body = body_object(request.body);
        return ok_answer(
            run_file_action(action_path(body), text_field(body, "action"), *service.starter));
    }
    if (method == "POST" && path == "/open") {
        const json body = body_object(request.body);
        // Only a JSON true reveals; 1 or "true" counts as false. The type is tested first because
        // get<bool> throws on another type.
        auto reveal = body.find("reveal");
        return ok_answer(
            open_path(action_path(body),
                      reveal != body.end() && reveal->is_boolean() && reveal->get<bool>(),
                      *service.starter)
                .opened);
    }
    if (method == "POST" && path == "/quit") {
        service.settings.request_stop();
        return {"200 OK", kJson, R"({"ok":true})"};
    }
    // Tested by path alone, so that another method gets a 405 here, whereas GET /act falls through
    // to the 404.
    if (path == "/mcp") {
        if (method == "POST") return mcp_answer(service, request.body);
        return {"405 Method Not Allowed", kJson, "{}"};
    }
    return {"404 Not Found", kJson, std::string(kNotFoundBody)};
}

std::string response_bytes(const Answer& answer) {
    std::string out;
    out.reserve(256 + answer.body.size());
    out += "HTTP/1.1 ";
    out += answer.status;
    out += "\r\nContent-Type: ";
    out += answer.content_type;
    // No other site may show an answer in a frame: a click there would reach the page's own
    // same-origin actions.
    out +=
        "\r\nCache-Control: no-store\r\nX-Frame-Options: DENY\r\n"
        "Content-Security-Policy: frame-ancestors 'none'\r\nContent-Length: ";
    // Counts bytes, not characters, as Content-Length requires; an empty body gives 0, which tells
    // the client not to wait for more.
    out += std::to_string(answer.body.size());
    out += "\r\n\r\n";
    out += answer.body;
    return out;
}

}  // namespace tarn
