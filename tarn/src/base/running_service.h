// What the console program and the desktop program share to find a running service: the text
// of service.json, read so that nothing put in its place can hang the reader, the port it names,
// and whose listener may count as the service of a data folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/socket.h"

namespace tarn {

// The whole file when it is a regular file of at most 64 KiB (service.json is a line of a
// hundred bytes); nothing for anything else, a FIFO or a device included, which is never
// waited on.
std::optional<std::string> read_service_file(const std::string& path);

// The low 16 bits of "port" of a UTF-8 JSON object when it is a non-negative integer (no range
// check: 2^16 + 80 gives 80); nothing otherwise.
std::optional<uint16_t> service_port_from_json(std::string_view text);

// The users whose listener counts as the service of the data folder `folder`: its owner (of its
// nearest parent while it is missing), root, which serves other users' folders as theirs, and
// this process's own user. Anyone else on the machine may listen on a port a dead service left.
std::vector<uid_t> service_users(const std::string& folder);

// A connection to 127.0.0.1 at `port` when the listener there is one of `users`', checked before
// a byte is sent; nothing when none answers within 300 ms or it is anyone else's.
std::optional<os::Socket> connect_to_service(uint16_t port, std::span<const uid_t> users);

}  // namespace tarn
