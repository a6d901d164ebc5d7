// The page's message to the desktop program: a JSON object naming a file operation and the
// file's absolute path. Anything else is ignored, and nothing is ever answered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace desktop {

enum class IpcOp { open, reveal, copy, cut, drag, terminal, properties };

struct IpcMessage {
    IpcOp op = IpcOp::open;
    std::string path;  // exact bytes, not always UTF-8
};

// None for a body that is not a JSON object with a text "op" naming an operation (the page's
// "arm" names none) and an absolute "path" text without a 0 byte. With "path_bytes" the path is
// the bytes that it spells, taken only when "path" is their display form.
std::optional<IpcMessage> parse_ipc_message(std::string_view body);

}  // namespace desktop
