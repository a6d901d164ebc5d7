// Files and folders: metadata without following links, reading and writing whole blocks,
// creating folders, moving files, canonical paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/error.h"

namespace os {

// Nanoseconds since 1970-01-01 UTC from a seconds and nanoseconds pair (wrapping), the one
// conversion used for every date the program reads.
int64_t timestamp_ns(int64_t seconds, uint32_t nanoseconds);

// The user and group that files and folders are given when they are created for another user.
struct FileOwner {
    uint32_t uid = 0;
    uint32_t gid = 0;
};

// The owner of the path, or of its nearest parent that exists when it does not.
Result<FileOwner> owner_of_nearest(const std::string& path);

// Gives an open file to `owner`.
Result<void> give_to(int fd, const FileOwner& owner);
// Gives a file or folder to `owner`; a link is given itself, never its target.
Result<void> give_path_to(const std::string& path, const FileOwner& owner);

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

// Removes a file (not a folder); one that is already gone counts as removed.
Result<void> remove_file(const std::string& path);

// Creates the folder and every missing parent; folders created get `mode`, and `owner` when
// one is given.
Result<void> create_dirs(const std::string& path, unsigned mode,
                         const std::optional<FileOwner>& owner = std::nullopt);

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
    // Opens a regular file for reading without waiting on it: anything else (a FIFO, a device,
    // a folder) gives the invalid-data error "not a regular file".
    static Result<File> open_regular(const std::string& path);
    // Creates a new file that only its owner may read, never following a link at the path; an
    // old file or link at the path is removed first.
    static Result<File> create_private(const std::string& path);
    // Opens the file for reading and writing, creating it (only its owner may read it) when it
    // is missing; an existing file is kept as it is. Never follows a link at the path.
    static Result<File> open_or_create_private(const std::string& path);

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

    // Reads exactly `size` bytes at a position, leaving the file position alone; safe from
    // several threads. A file that ends early gives the end-of-file error.
    Result<void> read_exact_at(void* data, size_t size, uint64_t offset) const;
    Result<void> write_all(const void* data, size_t size);
    Result<uint64_t> size() const;
    Result<void> sync();
    // An advisory lock on the whole file, released when the file is closed or the process
    // ends: false when another open file holds it.
    Result<bool> try_lock_exclusive();
    // Makes the content exactly `text`, from the start.
    Result<void> replace_content(std::string_view text);
    // Up to `max` bytes from the start.
    Result<std::string> read_prefix(size_t max) const;
    Result<void> close();

  private:
    int fd_ = -1;
};

}  // namespace os
