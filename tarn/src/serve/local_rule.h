// Which requests count as coming from this machine: Host and Origin headers that name the
// loopback address, so that a page from elsewhere (DNS rebinding, another local program's page)
// cannot make the service search, open, trash or quit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// A host value names this machine: without leading "http://" and then "https://" prefixes and
// a final ":digits", it is exactly "127.0.0.1", "localhost" or "[::1]".
bool names_this_machine(std::string_view value);

// Every Host value names this machine, and every Origin is "http://" followed by the Host value
// (without a Host: 127.0.0.1, localhost or [::1] with the bound port, where none means 80).
bool request_is_local(const std::vector<std::string>& hosts,
                      const std::vector<std::string>& origins, uint16_t bound_port);

}  // namespace tarn
