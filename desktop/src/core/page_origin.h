// Which pages the web view may show and take messages from: its own text pages, and the page of
// the service that this program started or found, at http://127.0.0.1:<port>/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// "http://127.0.0.1:<port>/".
std::string service_url(uint16_t port);

// True for a main-frame or frame navigation to the service's pages, or to the text pages loaded
// from the program itself (about:blank); everything else is refused.
bool navigation_allowed(std::string_view uri, std::optional<uint16_t> service_port);

// True only while the web view shows a page of the service.
bool ipc_allowed(std::string_view page_uri, std::optional<uint16_t> service_port);

}  // namespace desktop
