#include "serve/service_file.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "base/running_service.h"
#include "base/utf8.h"
#include "os/clock.h"
#include "os/socket.h"
#include "table/index_file.h"

namespace tarn {
namespace {

constexpr std::string_view kProbeRequest =
    "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
// Caps both the buffer and the whole answer. A longer status is cut, which does no harm: the
// library sorts object keys, so "entries" comes before the list of roots.
constexpr size_t kProbeMost = 2048;

// The length of the answer once its head has arrived: head plus Content-Length.
std::optional<size_t> answer_length(std::string_view received) {
    const size_t head_end = received.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return std::nullopt;
    const std::string_view head = received.substr(0, head_end);
    size_t body = 0;
    for (size_t pos = 0; pos < head.size();) {
        size_t eol = head.find("\r\n", pos);
        if (eol == std::string_view::npos) eol = head.size();
        std::string_view line = head.substr(pos, eol - pos);
        pos = eol + 2;
        constexpr std::string_view name = "content-length:";
        if (line.size() < name.size()) continue;
        bool match = true;
        for (size_t i = 0; i < name.size(); ++i) {
            char c = line[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            match = match && c == name[i];
        }
        if (!match) continue;
        line.remove_prefix(name.size());
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        body = 0;
        for (char c : line) {
            // Stopping once the value passes 2048 keeps it from overflowing: it can reach at most
            // 2048 * 10 + 9 = 20489, already more than will be read.
            if (c < '0' || c > '9' || body > kProbeMost) break;
            body = body * 10 + static_cast<size_t>(c - '0');
        }
    }
    // The 4 is the blank line's "\r\n\r\n": a head of 100 bytes with a length of 85 makes 189.
    // Without a Content-Length the head alone counts as whole.
    return head_end + 4 + body;
}

// Reads until the whole answer is there, the peer closes, kProbeMost bytes or the deadline.
std::string receive_answer(const os::Socket& socket, os::Instant deadline) {
    std::string received;
    char buffer[kProbeMost];
    while (received.size() < kProbeMost) {
        if (auto whole = answer_length(received); whole && received.size() >= *whole) break;
        // Worked out anew each round, so a peer that sends a few bytes at a time cannot stretch
        // the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - os::now()).count();
        if (left <= 0) break;
        pollfd p{socket.fd(), POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc <= 0) break;
        auto n = os::receive(socket, buffer, kProbeMost - received.size());
        if (!n || *n == 0) break;
        received.append(buffer, *n);
    }
    return received;
}

}  // namespace

std::string service_info_text(uint16_t port, uint32_t pid) {
    const std::string p = std::to_string(port);
    return "{\"mcp\":\"http://127.0.0.1:" + p + "/mcp\",\"pid\":" + std::to_string(pid) +
           ",\"port\":" + p + ",\"url\":\"http://127.0.0.1:" + p + "/\"}";
}

std::string service_file_path(const std::string& index_path) {
    std::string_view path = index_path;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == ".." || last == "/" || last == ".") {
        return join_path(index_path, "service.json");
    }
    // "/a/b/" is trimmed to "/a/b", its last component "b" is cut, and "/a/service.json" results.
    // A bare "index" leaves an empty prefix, so the file lands in the working directory.
    return std::string(path.substr(0, path.size() - last.size())) + "service.json";
}

os::Result<void> write_service_file(const std::string& path, std::string_view text,
                                    const std::optional<os::FileOwner>& owner) {
    // The side file sits in the same folder because a rename replaces its target atomically only
    // within one file system.
    const std::string side = path + "." + std::to_string(::getpid()) + ".tmp";
    auto file = os::File::create_private(side);
    if (!file) return std::unexpected(file.error());
    // The steps share one exit, so a failure in any of them reaches the unlink below. Ownership is
    // given before the rename, so the final name never shows a file with the wrong owner, and a
    // failed close stops an incomplete file from being published.
    auto done = [&]() -> os::Result<void> {
        if (owner) {
            if (auto r = os::give_to(file->fd(), *owner); !r) return r;
        }
        if (auto r = file->write_all(text.data(), text.size()); !r) return r;
        if (auto r = file->close(); !r) return r;
        return os::rename_path(side, path);
    }();
    if (!done) ::unlink(side.c_str());
    return done;
}

std::optional<uint16_t> probe_running_service(const std::string& path, std::span<const uid_t> users,
                                              std::string& text) {
    auto read = read_service_file(path);
    if (!read) return std::nullopt;
    const auto probe_port = service_port_from_json(*read);
    if (!probe_port) return std::nullopt;

    const os::Instant deadline = os::now() + std::chrono::milliseconds(1000);
    // Asked before a byte is sent: a stranger's listener learns nothing and counts as no service.
    auto socket = connect_to_service(*probe_port, users);
    if (!socket) return std::nullopt;
    if (!os::send_all(*socket, kProbeRequest.data(), kProbeRequest.size())) return std::nullopt;
    const std::string answer = lossy_utf8(receive_answer(*socket, deadline));
    if (answer.size() < 12 || !answer.starts_with("HTTP/1.1 200") ||
        answer.find("\"entries\"") == std::string::npos) {
        return std::nullopt;
    }
    text = std::move(*read);
    return probe_port;
}

std::string ownership_needle(uint32_t pid) {
    // Must match service_info_text byte for byte: a space after the colon, or pid as the last key,
    // would leave the file behind at shutdown.
    return "\"pid\":" + std::to_string(pid) + ",";
}

void remove_file_if_contains(const std::string& path, std::string_view needle) {
    auto text = read_service_file(path);
    if (!text || !valid_utf8(*text)) return;
    if (text->find(needle) != std::string::npos) ::unlink(path.c_str());
}

}  // namespace tarn
