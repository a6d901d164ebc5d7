// A file mapped read-only into memory, read in place. A read of a page that the file no longer
// holds (it was cut short under the mapping) ends the process with the mapping's message and
// exit code 2 instead of a crash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"
#include "os/file.h"

namespace os {

class MappedFile {
  public:
    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // Maps the whole of an open regular file (an empty one maps nothing); anything else is
    // refused as "not a regular file". `lost_message` is what standard error gets when a page of
    // the mapping turns out to be gone.
    static Result<MappedFile> map(const File& file, std::string lost_message);

    std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

  private:
    void release();

    void* data_ = nullptr;
    size_t size_ = 0;
    int slot_ = -1;  // this mapping's entry in the table the SIGBUS handler reads
};

}  // namespace os
