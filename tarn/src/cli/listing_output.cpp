/*
 * Gathers small writes and sends them to standard output in blocks. No destructor flushes, so a
 * caller must end with flush() or lose the tail.
 */
#include "cli/listing_output.h"

#include <unistd.h>

#include <cerrno>

#include "os/print.h"

namespace tarn {
namespace {

constexpr size_t kBufferSize = 8192;

}  // namespace

ListingOutput::ListingOutput() {
    buffer_.reserve(kBufferSize);
}

void ListingOutput::write(std::string_view text) {
    if (stopped_) return;
    if (buffer_.size() + text.size() > kBufferSize) {
        flush();
        if (stopped_) return;
    }
    // Text this large bypasses the buffering; the buffer is already empty here, so assigning loses
    // nothing and the order holds.
    if (text.size() >= kBufferSize) {
        buffer_.assign(text);
        flush();
        return;
    }
    buffer_.append(text);
}

void ListingOutput::flush() {
    if (stopped_ || buffer_.empty()) return;
    auto r = os::write_fd(STDOUT_FILENO, buffer_.data(), buffer_.size());
    buffer_.clear();
    if (r) return;
    if (r.error().code == EPIPE || r.error().code == EBADF) {
        stopped_ = true;
        return;
    }
    os::fail_printing(os::Stream::out, r.error());
}

}  // namespace tarn
