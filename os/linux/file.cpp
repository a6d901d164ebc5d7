#include "os/file.h"
#include "os/print.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace os {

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
    m.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                   (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    m.size = sx.stx_size;
    m.mtime_ns = timestamp_ns(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    m.dev = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    m.ino = sx.stx_ino;
    return m;
}

Result<std::string> real_path(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (r == nullptr) return std::unexpected(Error::from_errno(errno));
    std::string out(r);
    std::free(r);
    return out;
}

Result<void> rename_path(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(Error::from_errno(errno));
    return {};
}

Result<void> create_dirs(const std::string& path, unsigned mode) {
    if (path.empty()) return {};
    std::string part;
    part.reserve(path.size());
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        part.assign(path, 0, next);
        pos = next + 1;
        if (part.empty() || part == "." || part == "..") continue;
        if (::mkdir(part.c_str(), mode) != 0) {
            int e = errno;
            if (e != EEXIST) return std::unexpected(Error::from_errno(e));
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

Result<void> sync_dir(const std::string& path) {
    int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(Error::from_errno(errno));
    int rc = ::fsync(fd);
    int e = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(Error::from_errno(e));
    return {};
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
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

Result<File> File::create_private(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(Error::from_errno(errno));
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(Error::from_errno(errno));
    return File(fd);
}

Result<void> File::read_exact_at(void* data, size_t size, uint64_t offset) const {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n =
            ::pread(fd_, p, size > (1u << 30) ? (1u << 30) : size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::from_errno(errno));
        }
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

Result<void> File::close() {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return std::unexpected(Error::from_errno(errno));
    return {};
}

}  // namespace os
