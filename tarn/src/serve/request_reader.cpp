/*
 * Turns a connection's byte stream into requests, one for each call of read, through a buffer
 * whose unread bytes lie from start_ up to end_. read takes the request line, the headers and then
 * the body from it, and the buffer is refilled only once it is empty. Bytes past the end of a
 * request stay there for the next call. The first bytes of a request set one deadline for all the
 * rest of it.
 */
#include "serve/request_reader.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/utf8.h"
#include "os/clock.h"
#include "serve/http_text.h"

namespace tarn {
namespace {

// Changes A to Z alone, whatever the locale, so that header names match in any case.
std::string lowered_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// Before the first byte the idle timeout applies; once deadline_ is set, every receive runs
// against that same instant, so a client sending byte by byte gains no time. It writes from the
// front of buffer_, so unread bytes must be used up first.
os::Result<size_t> RequestReader::receive() {
    if (deadline_) return os::receive_before(socket_, buffer_, sizeof buffer_, *deadline_);
    if (auto r = os::set_receive_timeout(socket_, limits_.idle_ms); !r) {
        return std::unexpected(r.error());
    }
    auto n = os::receive(socket_, buffer_, sizeof buffer_);
    if (n && *n > 0) deadline_ = os::now() + std::chrono::milliseconds(limits_.request_ms);
    return n;
}

bool RequestReader::fill() {
    auto n = receive();
    if (!n || *n == 0) return false;
    start_ = 0;
    end_ = *n;
    return true;
}

RequestReader::Line RequestReader::read_line(std::string& line, size_t max) {
    line.clear();
    for (;;) {
        if (start_ == end_) {
            auto n = receive();
            if (!n) return Line::fail;
            // A last line without a line feed still counts as a line; the call after it then
            // returns end.
            if (*n == 0) return line.empty() ? Line::end : Line::ok;
            start_ = 0;
            end_ = *n;
        }
        const char* from = buffer_ + start_;
        const void* lf = std::memchr(from, '\n', end_ - start_);
        const size_t take = lf != nullptr ? static_cast<const char*>(lf) - from + 1 : end_ - start_;
        // Tested before the append, so the line never outgrows max, line feed included: with
        // 16384, 16383 bytes and their feed pass. A refused piece stays in the buffer, where drain
        // counts it.
        if (line.size() + take > max) return Line::too_long;
        line.append(from, take);
        start_ += take;
        if (lf != nullptr) return Line::ok;
    }
}

bool RequestReader::read_body(std::string& body, size_t size) {
    body.clear();
    body.reserve(size);
    while (body.size() < size) {
        if (start_ == end_ && !fill()) return false;
        // With 10 bytes of the body missing and 50 in the buffer, 10 are taken and 40 remain for
        // the next request.
        const size_t take = std::min(end_ - start_, size - body.size());
        body.append(buffer_ + start_, take);
        start_ += take;
    }
    return true;
}

ReadOutcome RequestReader::read(Request& request) {
    request = Request{};
    // A request sent ahead of its answer is here already: its time runs from now.
    deadline_.reset();
    if (start_ != end_) deadline_ = os::now() + std::chrono::milliseconds(limits_.request_ms);
    std::string line;
    const Line first = read_line(line, kMaxLine);
    if (first == Line::too_long) return ReadOutcome::line_too_long;
    if (first != Line::ok || !valid_utf8(line)) return ReadOutcome::end;
    size_t head = line.size();
    const auto words = split_words(line);
    if (!words.empty()) request.method = words[0];
    if (words.size() > 1) request.target = words[1];

    bool transfer_encoding = false;
    for (size_t count = 0;; ++count) {
        const Line got = read_line(line, kMaxLine);
        if (got == Line::end) break;  // the end of the stream ends the headers
        if (got == Line::too_long) return ReadOutcome::head_too_large;
        if (got == Line::fail || !valid_utf8(line)) return ReadOutcome::end;
        head += line.size();
        if (trimmed(line).empty()) break;
        // The blank line has already left the loop and count starts at 0, so 100 header lines pass
        // and the 101st is refused. head includes the request line.
        if (count == kMaxHeaderLines || head > kMaxHead) return ReadOutcome::head_too_large;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        const std::string name = lowered_ascii(std::string_view(line).substr(0, colon));
        const std::string_view value = trimmed(std::string_view(line).substr(colon + 1));
        if (name == "content-length") {
            uint64_t n = 0;
            request.content_length = read_decimal(value, n) ? n : 0;
        } else if (name == "host") {
            request.hosts.emplace_back(value);
        } else if (name == "origin") {
            request.origins.emplace_back(value);
        } else if (name == "transfer-encoding") {
            transfer_encoding = true;
        }
    }
    if (transfer_encoding) return ReadOutcome::transfer_encoding;
    // Must come before read_body, which reserves the declared size at once: a client's number can
    // then claim 1 MiB at most.
    if (request.content_length > kMaxBody) return ReadOutcome::too_large;
    if (!read_body(request.body, static_cast<size_t>(request.content_length))) {
        return ReadOutcome::end;
    }
    return ReadOutcome::request;
}

void RequestReader::drain(size_t max_bytes, int max_ms) {
    const os::Instant deadline = os::now() + std::chrono::milliseconds(max_ms);
    size_t drained = end_ - start_;
    start_ = end_ = 0;
    while (drained < max_bytes) {
        // Worked out anew for each receive, so that many small ones together keep to max_ms. Less
        // than a whole millisecond left counts as none.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - os::now()).count();
        if (left <= 0 || !os::set_receive_timeout(socket_, static_cast<int>(left))) return;
        auto n = os::receive(socket_, buffer_, sizeof buffer_);
        if (!n || *n == 0) return;
        drained += *n;
    }
}

}  // namespace tarn
