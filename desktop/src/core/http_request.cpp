#include "core/http_request.h"

#include "base/utf8.h"
#include "os/loopback_request.h"

namespace desktop {

std::string http_request_text(std::string_view method, std::string_view path) {
    std::string text;
    text += method;
    text += ' ';
    text += path;
    text += " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    return text;
}

std::optional<std::string> http_answer_body(std::string_view answer) {
    const std::string text = tarn::lossy_utf8(answer);
    if (!text.starts_with("HTTP/1.1 200")) return std::nullopt;
    const size_t blank = text.find("\r\n\r\n");
    if (blank == std::string::npos) return std::nullopt;
    // The 4 skips the blank line's own bytes; an answer that ends there gives an empty body, not
    // none.
    return text.substr(blank + 4);
}

std::optional<std::string> http_request(uint16_t port, std::string_view method,
                                        std::string_view path, std::span<const uid_t> peer_users) {
    auto answer = os::loopback_exchange(port, http_request_text(method, path), {}, peer_users);
    if (!answer) return std::nullopt;
    return http_answer_body(*answer);
}

}  // namespace desktop
