/*
 * Wraps Linux file calls so that failures come back as errors in a Result. The free functions work
 * on paths or borrowed descriptors; File owns one descriptor, with -1 meaning none, and closes it
 * when destroyed or assigned over. The static open and create functions are the way in here, and
 * the object they return is then read, written, locked or synced. Reads and replace_content pass
 * explicit offsets, so they neither use nor move the descriptor's file position.
 */
#include "os/file.h"
#include "os/print.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace os {

// The sum is done unsigned because overflow there wraps instead of being undefined. Times before
// 1970 still come out right: -1 seconds and 500000000 nanoseconds give -500000000.
int64_t timestamp_ns(int64_t seconds, uint32_t nanoseconds) {
    return static_cast<int64_t>(static_cast<uint64_t>(seconds) * 1000000000ull + nanoseconds);
}

Result<FileMeta> file_meta(const std::string& path, bool follow) {
    struct statx sx {};
    int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    if (::statx(AT_FDCWD, path.c_str(), flags, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_INO,
                &sx) != 0) {
        return std::unexpected(Error::from_errno(errno));
    }
    FileMeta m;
    m.is_dir = S_ISDIR(sx.stx_mode);
    m.is_symlink = S_ISLNK(sx.stx_mode);
    // The mask says whether the kernel and file system report this attribute at all; without that
    // bit the flag stays false, meaning unknown as well as no.
    m.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                   (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    m.size = sx.stx_size;
    m.mtime_ns = timestamp_ns(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    // Major in the upper 32 bits, minor in the lower: device 8:1 becomes 0x800000001. This is not
    // the dev_t encoding, so it must not be compared with st_dev.
    m.dev = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    m.ino = sx.stx_ino;
    return m;
}

Result<std::string> real_path(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (r == nullptr) return std::unexpected(Error::from_errno(errno));
    std::string out(r);
    // realpath allocated the buffer with malloc, so it has to go back through free.
    std::free(r);
    return out;
}

Result<void> rename_path(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(Error::from_errno(errno));
    return {};
}

Result<void> remove_file(const std::string& path) {
    // A file that is already gone counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(Error::from_errno(errno));
    }
    return {};
}

// Finds who owns the closest existing ancestor by cutting one name at a time: for "/a/b/c" it
// tries "/a/b/c", "/a/b", "/a" and "/". A relative path ends at ".", which also stands in for an
// empty one.
Result<FileOwner> owner_of_nearest(const std::string& path) {
    std::string_view at = path.empty() ? std::string_view(".") : std::string_view(path);
    for (;;) {
        struct stat st {};
        if (::stat(std::string(at).c_str(), &st) == 0) return FileOwner{st.st_uid, st.st_gid};
        // Only a missing path moves the search upward. Other errors, such as a denied search, end
        // it, and so does failing at "." or "/", where cutting would loop for ever.
        if ((errno != ENOENT && errno != ENOTDIR) || at == "." || at == "/") {
            return std::unexpected(Error::from_errno(errno));
        }
        while (at.size() > 1 && at.back() == '/') at.remove_suffix(1);
        const size_t slash = at.rfind('/');
        at = slash == std::string_view::npos ? std::string_view(".")
             : slash == 0                    ? std::string_view("/")
                                             : at.substr(0, slash);
    }
}

Result<void> give_to(int fd, const FileOwner& owner) {
    if (::fchown(fd, owner.uid, owner.gid) != 0) return std::unexpected(Error::from_errno(errno));
    return {};
}

Result<void> give_path_to(const std::string& path, const FileOwner& owner) {
    // lchown changes a final symbolic link itself, not the file it points to.
    if (::lchown(path.c_str(), owner.uid, owner.gid) != 0) {
        return std::unexpected(Error::from_errno(errno));
    }
    return {};
}

// Makes the missing folders from the top down: "/a/b" tries "/a", then "/a/b". The umask still
// narrows mode, and owner is applied only to folders made by this call, never to ones already
// there. A failure midway leaves the folders made so far.
Result<void> create_dirs(const std::string& path, unsigned mode,
                         const std::optional<FileOwner>& owner) {
    if (path.empty()) return {};
    std::string part;
    part.reserve(path.size());
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        part.assign(path, 0, next);
        pos = next + 1;
        // Skips the blank prefix before a leading slash. Doubled or trailing slashes just repeat a
        // folder that exists by then.
        if (part.empty() || part == "." || part == "..") continue;
        if (::mkdir(part.c_str(), mode) == 0) {
            if (owner && ::lchown(part.c_str(), owner->uid, owner->gid) != 0) {
                return std::unexpected(Error::from_errno(errno));
            }
        } else {
            int e = errno;
            if (e != EEXIST) return std::unexpected(Error::from_errno(e));
            // Only the last part needs the check: an earlier one that is not a folder makes the
            // next mkdir fail with ENOTDIR. stat follows links, so a link to a folder is accepted.
            if (next == path.size()) {
                struct stat st {};
                if (::stat(part.c_str(), &st) != 0)
                    return std::unexpected(Error::from_errno(errno));
                if (!S_ISDIR(st.st_mode)) return std::unexpected(Error::from_errno(ENOTDIR));
            }
        }
    }
    return {};
}

// Flushes the folder's own entries, which syncing a file does not promise; needed for a new or
// renamed name to survive a crash.
Result<void> sync_dir(const std::string& path) {
    int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(Error::from_errno(errno));
    int rc = ::fsync(fd);
    // Saved at once, since close may overwrite errno.
    int e = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(Error::from_errno(e));
    return {};
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        // Without this both objects would close the same number, which may by then belong to
        // another file.
        other.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

Result<File> File::open_read(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(Error::from_errno(errno));
    return File(fd);
}

Result<File> File::open_regular(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(Error::from_errno(errno));
    // Owned from here on, so the error returns below close it.
    File file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(Error::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error::invalid_data("not a regular file"));
    // O_NONBLOCK was only for the open; it is cleared so that later reads behave as on a normally
    // opened file.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(Error::from_errno(errno));
    }
    return file;
}

Result<File> File::open_or_create_private(const std::string& path) {
    // An existing file keeps its content and its mode; 0600 applies only when the file is created.
    // O_NOFOLLOW makes a final symbolic link fail.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(Error::from_errno(errno));
    return File(fd);
}

// Removes the old name first, then demands a new file with O_EXCL. Whoever has the old file open
// keeps the old content, and a name that reappears in between gives EEXIST rather than being
// reused.
Result<File> File::create_private(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(Error::from_errno(errno));
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(Error::from_errno(errno));
    return File(fd);
}

// Fills the whole range or fails; after a failure, data may hold part of it. Calls are capped at 1
// GiB, so a larger request takes several rounds.
Result<void> File::read_exact_at(void* data, size_t size, uint64_t offset) const {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n =
            ::pread(fd_, p, size > (1u << 30) ? (1u << 30) : size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::from_errno(errno));
        }
        // The file ended before size bytes were read, which is an error here and not a short
        // result.
        if (n == 0) return std::unexpected(Error::end_of_file());
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return {};
}

Result<void> File::write_all(const void* data, size_t size) {
    return write_fd(fd_, data, size);
}

Result<uint64_t> File::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(Error::from_errno(errno));
    return static_cast<uint64_t>(st.st_size);
}

Result<void> File::sync() {
    if (::fsync(fd_) != 0) return std::unexpected(Error::from_errno(errno));
    return {};
}

Result<bool> File::try_lock_exclusive() {
    for (;;) {
        // The lock belongs to the open file description, so a second open of the same file
        // conflicts even within one process. It goes when the last descriptor for that description
        // is closed.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return std::unexpected(Error::from_errno(errno));
    }
}

// Truncates first, then writes from offset 0, so a failure or crash midway leaves the file empty
// or cut short.
Result<void> File::replace_content(std::string_view text) {
    if (::ftruncate(fd_, 0) != 0) return std::unexpected(Error::from_errno(errno));
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::from_errno(errno));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

// Returns at most max bytes from the start; a shorter file gives a shorter string, an empty one an
// empty string.
Result<std::string> File::read_prefix(size_t max) const {
    std::string out(max, '\0');
    for (;;) {
        ssize_t n = ::pread(fd_, out.data(), max, 0);
        if (n >= 0) {
            out.resize(static_cast<size_t>(n));
            return out;
        }
        if (errno != EINTR) return std::unexpected(Error::from_errno(errno));
    }
}

Result<void> File::close() {
    int fd = fd_;
    // Cleared before closing, because Linux frees the number even when close reports an error, and
    // the destructor must not close it again. A second call does nothing and succeeds.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return std::unexpected(Error::from_errno(errno));
    return {};
}

}  // namespace os
