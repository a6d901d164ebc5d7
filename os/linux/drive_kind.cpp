#include "os/drive_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

namespace os {
namespace {

std::string read_small_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

DriveKind block_device_kind(dev_t dev) {
    std::string sys =
        "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    char target[4096];
    ssize_t n = ::readlink(sys.c_str(), target, sizeof target - 1);
    if (n <= 0) return DriveKind::fixed;  // no sysfs to ask: a plain disk
    std::string link(target, static_cast<size_t>(n));
    std::string name = link.substr(link.rfind('/') + 1);
    if (name.starts_with("sr")) return DriveKind::optical;
    if (name.starts_with("ram") || name.starts_with("zram")) return DriveKind::ram;
    // A partition's "removable" is its disk's, one folder up.
    struct stat st {};
    std::string disk = ::stat((sys + "/partition").c_str(), &st) == 0 ? sys + "/.." : sys;
    return read_small_file(disk + "/removable").starts_with("1") ? DriveKind::removable
                                                                 : DriveKind::fixed;
}

}  // namespace

DriveKind drive_kind(const MountInfo& m) {
    struct stat st {};
    if (m.source.starts_with("/dev/")) {
        if (::stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
            return block_device_kind(st.st_rdev);
        }
        // A source name without a node, such as /dev/root: the mount's own device numbers.
        if (m.dev_major != 0) return block_device_kind(makedev(m.dev_major, m.dev_minor));
        return DriveKind::none;
    }
    if (is_fuse_type(m.fs_type) && m.source.starts_with("/") &&
        ::stat(m.source.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        return DriveKind::fixed;  // an image file mounted through FUSE
    }
    return DriveKind::none;
}

}  // namespace os
