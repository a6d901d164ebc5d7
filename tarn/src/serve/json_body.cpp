#include "serve/json_body.h"

namespace tarn {

std::optional<nlohmann::json> parse_json_body(std::string_view bytes) {
    using json = nlohmann::json;
    bool too_deep = false;
    // The depth handed to the callback is the number of arrays and objects around the one that
    // starts; a value refused here is skipped while the rest is still checked for syntax.
    const json::parser_callback_t refuse_deep = [&too_deep](int depth, json::parse_event_t event,
                                                            json&) {
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth) {
            too_deep = true;
            return false;
        }
        return !too_deep;
    };
    json value = json::parse(bytes.begin(), bytes.end(), refuse_deep, /*allow_exceptions=*/false);
    if (too_deep || value.is_discarded()) return std::nullopt;
    return value;
}

std::string dump_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tarn
