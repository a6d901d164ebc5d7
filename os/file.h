// Files and folders: metadata without following links, reading and writing whole blocks,
// creating folders, moving files, canonical paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"

namespace os {

// Nanoseconds since 1970-01-01 UTC from a seconds and nanoseconds pair (wrapping), the one
// conversion used for every date the program reads.
int64_t timestamp_ns(int64_t seconds, uint32_t nanoseconds);

struct FileMeta {
    bool is_dir = false;
    bool is_symlink = false;
    bool mount_root = false;  // the object is the root of a mounted file system
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t dev = 0;
    uint64_t ino = 0;
};

// statx of the path; `follow` decides whether a final symbolic link is followed.
Result<FileMeta> file_meta(const std::string& path, bool follow = false);

// The canonical absolute path: links resolved, "." and ".." removed.
Result<std::string> real_path(const std::string& path);

// Moves `from` over `to`, replacing it.
Result<void> rename_path(const std::string& from, const std::string& to);

// Creates the folder and every missing parent; folders created get `mode`.
Result<void> create_dirs(const std::string& path, unsigned mode);

// Flushes a folder's entries (after a rename in it) to the disk.
Result<void> sync_dir(const std::string& path);

// An open file descriptor, closed when dropped.
class File {
  public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    static Result<File> open_read(const std::string& path);
    // Creates a new file that only its owner may read, never following a link at the path; an
    // old file or link at the path is removed first.
    static Result<File> create_private(const std::string& path);

    int fd() const { return fd_; }

    // Reads exactly `size` bytes at a position, leaving the file position alone; safe from
    // several threads. A file that ends early gives the end-of-file error.
    Result<void> read_exact_at(void* data, size_t size, uint64_t offset) const;
    Result<void> write_all(const void* data, size_t size);
    Result<uint64_t> size() const;
    Result<void> sync();
    Result<void> close();

  private:
    int fd_ = -1;
};

}  // namespace os
