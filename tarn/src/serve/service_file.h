// service.json, the file beside the index that says where a running service answers: its text,
// its path, writing it so that no reader sees half of it, the probe that asks the service it
// names whether it still runs, and removing it only while it still names this process.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "os/error.h"
#include "os/file.h"

namespace tarn {

// {"mcp":"http://127.0.0.1:{port}/mcp","pid":{pid},"port":{port},"url":"http://127.0.0.1:{port}/"}
std::string service_info_text(uint16_t port, uint32_t pid);

// The index path with its last component replaced by "service.json"; appended when the path
// has none (it ends in ".." or is only a root).
std::string service_file_path(const std::string& index_path);

// Written to a side file of this process and moved into place; given to `owner` when set.
os::Result<void> write_service_file(const std::string& path, std::string_view text,
                                    const std::optional<os::FileOwner>& owner);

// The port service.json names (the low 16 bits of its `port`), when the listener there belongs
// to one of `users` and answers GET /status within one second; nothing otherwise. `text`
// receives the file's text.
std::optional<uint16_t> probe_running_service(const std::string& path, std::span<const uid_t> users,
                                              std::string& text);

// "\"pid\":{pid},": the closing comma keeps process 7 from matching a file of process 71.
std::string ownership_needle(uint32_t pid);

// Deletes the file when its text holds `needle`; every error is ignored.
void remove_file_if_contains(const std::string& path, std::string_view needle);

}  // namespace tarn
