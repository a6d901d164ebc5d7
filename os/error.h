// Operating-system errors carried in results, and their text: the system's message followed by
// " (os error N)", or a message of the program's own for format errors.
#pragma once

#include <expected>
#include <string>

namespace os {

struct Error {
    int code = 0;         // errno value; 0 when `message` is the program's own text
    std::string message;  // used when code is 0

    static Error from_errno(int code) { return Error{code, {}}; }
    static Error invalid_data(std::string message) { return Error{0, std::move(message)}; }
    static Error end_of_file() { return Error{0, "unexpected end of file"}; }

    std::string text() const;
    // ENOENT and ENOTDIR: the object is not there.
    bool not_found() const;
    // EACCES and EPERM.
    bool access_denied() const;
};

template <class T>
using Result = std::expected<T, Error>;

// The text of an errno value: strerror followed by " (os error N)".
std::string errno_text(int code);

}  // namespace os
