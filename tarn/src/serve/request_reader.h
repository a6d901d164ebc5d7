// Reading HTTP requests one after the other from a connection, through an 8 KiB buffer, with
// every line, the number of header lines and the head as a whole bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/socket.h"
#include "serve/client_limits.h"

namespace tarn {

inline constexpr size_t kReadBuffer = 8192;
inline constexpr size_t kMaxLine = 16 * 1024;
inline constexpr size_t kMaxHeaderLines = 100;
inline constexpr size_t kMaxHead = 64 * 1024;
inline constexpr uint64_t kMaxBody = 1024 * 1024;

struct Request {
    std::string method;
    std::string target;
    std::vector<std::string> hosts;    // every Host value, trimmed
    std::vector<std::string> origins;  // every Origin value, trimmed
    uint64_t content_length = 0;
    std::string body;
};

enum class ReadOutcome {
    request,            // a whole request, body included
    end,                // the connection ends without an answer
    too_large,          // content length above kMaxBody: answer 413, the body is not read
    transfer_encoding,  // a framing this service does not read: answer 400
    line_too_long,      // a request line over kMaxLine: answer 414, the rest is not read
    head_too_large,     // a header line over kMaxLine, more than kMaxHeaderLines of them, or a
                        // head over kMaxHead: answer 431, the rest is not read
};

class RequestReader {
  public:
    RequestReader(const os::Socket& socket, const ClientLimits& limits)
        : socket_(socket), limits_(limits) {}

    // The next request; one that is not whole `request_ms` after its first byte ends the
    // connection like a receive that waits `idle_ms` for its first byte.
    ReadOutcome read(Request& request);

    // Reads and drops what the client still sends, at most `max_bytes` or `max_ms`, until it
    // closes: so that it receives an answer sent before its body was read, not a reset.
    void drain(size_t max_bytes, int max_ms);

  private:
    enum class Line { ok, end, fail, too_long };
    // Bytes up to and including the next line feed, or to the end of the stream.
    Line read_line(std::string& line, size_t max);
    bool read_body(std::string& body, size_t size);
    bool fill();
    // Refills the empty buffer: 0 at the end of the stream.
    os::Result<size_t> receive();

    const os::Socket& socket_;
    const ClientLimits limits_;
    std::optional<os::Instant> deadline_;  // of the request being read, from its first byte
    char buffer_[kReadBuffer];
    size_t start_ = 0;
    size_t end_ = 0;
};

}  // namespace tarn
