// Operating-system errors carried in results, and their text: the system's message followed by
// " (os error N)", or a message of the program's own for format errors.
#pragma once

#include <expected>
#include <string>

namespace os {

struct Error {
    int code = 0;         // errno value; 0 when `message` is the program's own text
    std::string message;  // used when code is 0
    // The context, as ripgrep's errors carry it: what was being done ("reading the index") and
    // the path it is about. Either may be empty.
    std::string doing;
    std::string path;

    static Error from_errno(int code) { return Error{code, {}, {}, {}}; }
    static Error invalid_data(std::string message) { return Error{0, std::move(message), {}, {}}; }
    static Error end_of_file() { return Error{0, "unexpected end of file", {}, {}}; }

    // Adds what was being done and the path, keeping any context set nearer the cause.
    Error&& with_context(std::string what, std::string about = {}) &&;

    // The cause alone: the system's text with " (os error N)", or the program's own message.
    std::string text() const;
    // "{doing} {path}: {text}", leaving out what is empty.
    std::string full_text() const;
    // ENOENT and ENOTDIR: the object is not there.
    bool not_found() const;
};

template <class T>
using Result = std::expected<T, Error>;

// The text of an errno value: strerror followed by " (os error N)".
std::string errno_text(int code);

}  // namespace os
