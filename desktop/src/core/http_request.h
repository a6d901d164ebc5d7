// The desktop program's one-shot HTTP client for the service on 127.0.0.1: one request with
// "Connection: close", the body of a status-200 answer or nothing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace desktop {

// The exact request text sent for `method` and `path`.
std::string http_request_text(std::string_view method, std::string_view path);

// The body of an answer that begins "HTTP/1.1 200" and has a blank line after its headers,
// decoded as UTF-8 with invalid bytes replaced; none otherwise.
std::optional<std::string> http_answer_body(std::string_view answer);

// Connects within 300 ms, then reads until the peer closes, 2 s pass without data, 2.3 s pass
// in all or 1 MiB arrived, and answers with what it read. With `peer_users`, nothing is sent to
// a listener of any other user, and the answer is none.
std::optional<std::string> http_request(uint16_t port, std::string_view method,
                                        std::string_view path,
                                        std::span<const uid_t> peer_users = {});

}  // namespace desktop
