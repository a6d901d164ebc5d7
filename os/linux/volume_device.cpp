/*
 * Finds the mount at a path and reads raw bytes from a device or image file. open() checks the
 * type on a descriptor that grants no reading, then reopens that same object and records its size.
 * read_at() gives each read its own offset, so reads share no file position. whole_mount_at()
 * separately picks a mount from the kernel's list and checks who owns it if it is FUSE.
 */
#include "os/volume_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

namespace os {
namespace {

// The user_id option of a FUSE mount.
bool fuse_owner(std::string_view options, uint32_t& owner) {
    size_t pos = 0;
    // The bound includes size(), where substr still yields an empty option; after the last option
    // pos becomes size() + 1 and the loop ends.
    while (pos <= options.size()) {
        size_t comma = options.find(',', pos);
        if (comma == std::string_view::npos) comma = options.size();
        std::string_view option = options.substr(pos, comma - pos);
        if (option.starts_with("user_id=")) {
            std::string_view v = option.substr(8);
            auto r = std::from_chars(v.data(), v.data() + v.size(), owner);
            // The number must fill the whole value: "user_id=1000" gives 1000, while "user_id=10x"
            // and "user_id=" return false. The first user_id option decides.
            return r.ec == std::errc() && r.ptr == v.data() + v.size();
        }
        pos = comma + 1;
    }
    return false;
}

}  // namespace

Result<VolumeDevice> VolumeDevice::open(const std::string& path) {
    // The type is known before the object is opened for reading: opening some character
    // devices acts (a watchdog starts, a tape rewinds when closed), and a FIFO would wait.
    const int handle = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (handle < 0) return std::unexpected(Error::from_errno(errno));
    const File pinned(handle);
    struct stat st {};
    if (::fstat(handle, &st) != 0) return std::unexpected(Error::from_errno(errno));
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        return std::unexpected(Error::from_errno(ENODEV));
    }
    // The same object reopened for reading, whatever the path names by now.
    const std::string self = "/proc/self/fd/" + std::to_string(handle);
    const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(Error::from_errno(errno));
    VolumeDevice device;
    device.file_ = File(fd);
    // For a block device st_size does not hold the capacity, so the driver is asked for it in
    // bytes.
    if (S_ISREG(st.st_mode)) {
        device.size_ = static_cast<uint64_t>(st.st_size);
    } else if (::ioctl(fd, BLKGETSIZE64, &device.size_) != 0) {
        return std::unexpected(Error::from_errno(errno));
    }
    return device;
}

Result<MountInfo> whole_mount_at(const std::string& path) {
    auto real = real_path(path);
    if (!real) return std::unexpected(real.error());
    auto mounts = read_mountinfo();
    if (!mounts) return std::unexpected(mounts.error());
    const MountInfo* m = mount_holding(*mounts, *real);
    // mount_holding may answer with a mount above the path: for /mnt/a/b it can return /mnt/a,
    // which the comparison refuses. Sources that are not absolute paths, such as "tmpfs", are
    // refused too.
    if (m == nullptr || m->mount_point != *real || m->root != "/" || m->source.empty() ||
        m->source[0] != '/') {
        return std::unexpected(Error::from_errno(EINVAL));
    }
    if (is_fuse_type(m->fs_type)) {
        uint32_t owner = 0;
        // A missing or malformed user_id is refused just like another user's id.
        if (!fuse_owner(m->super_options, owner) || (owner != 0 && owner != ::geteuid())) {
            return std::unexpected(Error::from_errno(EACCES));
        }
    }
    return *m;
}

Result<size_t> VolumeDevice::read_at(uint64_t offset, void* data, size_t size) const {
    for (;;) {
        // A signal before any byte arrives only repeats the read; a short count goes back to the
        // caller as it is.
        ssize_t n = ::pread(file_.fd(), data, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return std::unexpected(Error::from_errno(errno));
    }
}

}  // namespace os
