// Until the endpoint lands: every request with an id is answered "no such method".
#include "serve/mcp.h"

namespace tarn {

std::optional<nlohmann::json> handle_mcp_request(const SharedIndex&, const nlohmann::json& request,
                                                 os::ProgramStarter&) {
    if (!request.is_object() || request.empty() || !request.contains("id")) return std::nullopt;
    return nlohmann::json{{"jsonrpc", "2.0"},
                          {"id", request["id"]},
                          {"error", {{"code", -32601}, {"message", "no such method"}}}};
}

std::vector<nlohmann::json> handle_mcp_batch(const SharedIndex& shared,
                                             const nlohmann::json::array_t& requests,
                                             os::ProgramStarter& starter) {
    std::vector<nlohmann::json> answers;
    for (const auto& request : requests) {
        if (auto answer = handle_mcp_request(shared, request, starter)) {
            answers.push_back(std::move(*answer));
        }
    }
    return answers;
}

}  // namespace tarn
