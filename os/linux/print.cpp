/*
 * Writes text to standard output or standard error with raw write calls, a whole text at a time
 * under one process-wide mutex, so texts from different threads do not mix. A failed write ends
 * the process with status 2, except for EBADF: a program whose stream is closed carries on in
 * silence.
 */
#include "os/print.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "os/process.h"

namespace os {
namespace {

std::mutex& print_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

Result<void> write_fd(int fd, const void* data, size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::from_errno(errno));
        }
        // write may take only part of the data: if it takes 4 of 10 bytes, p moves on by 4 and the
        // loop sends the remaining 6.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

const char* stream_name(Stream stream) {
    return stream == Stream::out ? "stdout" : "stderr";
}

void fail_printing(Stream stream, const Error& error) {
    if (stream == Stream::out) {
        std::string msg = std::string("failed printing to stdout: ") + error.text() + "\n";
        (void)write_fd(STDERR_FILENO, msg.data(), msg.size());
    }
    exit_process(2);
}

void print(Stream stream, std::string_view text) {
    int fd = stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO;
    std::lock_guard lock(print_mutex());
    auto r = write_fd(fd, text.data(), text.size());
    if (!r && r.error().code != EBADF) fail_printing(stream, r.error());
}

}  // namespace os
