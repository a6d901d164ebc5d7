// The one print step for every line the program writes outside the search listing: a stream
// that exists but cannot be written ends the process with "failed printing to {}: {}" and exit
// code 2; a closed descriptor counts as a stream that does not exist.
#pragma once

#include <string_view>

#include "os/error.h"

namespace os {

enum class Stream { out, err };

void print(Stream stream, std::string_view text);
inline void print_out(std::string_view text) {
    print(Stream::out, text);
}
inline void print_err(std::string_view text) {
    print(Stream::err, text);
}

// Writes all bytes to a descriptor, retrying short writes; the error as it is, no policy.
Result<void> write_fd(int fd, const void* data, size_t size);

// The name of a stream in messages: "stdout" or "stderr".
const char* stream_name(Stream stream);

// Ends the process for a stream that could not be written, as the print step does.
[[noreturn]] void fail_printing(Stream stream, const Error& error);

}  // namespace os
