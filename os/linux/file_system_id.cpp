/*
 * Works out, from a mount's source, type, device numbers and super options, strings that identify
 * its file system. The UUID path first picks a node to read, probes its superblock through
 * libblkid, and turns to udev's links only when the probe yields nothing and a block device number
 * is known. The device string tries overlay layers first, then the source's own node or image
 * file, then the mount's numbers. Failures along the way become empty strings or the next
 * fallback, so callers get no error to handle. The functions share no state and can be called in
 * any order.
 */
#include "os/file_system_id.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "os/volume_device.h"

namespace os {
namespace {

// The device node to read a mount's superblock from, and its device number when it is a block
// device: the source itself, or for a source without a node of its own (/dev/root) the node
// sysfs names for the mount's numbers.
struct DeviceNode {
    std::string path;
    // Stays empty for a FUSE image file, which has no block number to match against udev's links.
    std::optional<dev_t> block;
};

// Turns a device number into a node path through the DEVNAME line of its uevent file: for 8:1, a
// line "DEVNAME=sda1" gives "/dev/sda1". Any failure gives an empty string.
std::string sysfs_device_name(dev_t dev) {
    const std::string uevent = "/sys/dev/block/" + std::to_string(major(dev)) + ":" +
                               std::to_string(minor(dev)) + "/uevent";
    const int fd = ::open(uevent.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return {};
    std::string_view text(buf, static_cast<size_t>(n));
    const size_t at = text.find("DEVNAME=");
    if (at == std::string_view::npos) return {};
    std::string_view name = text.substr(at + 8);
    name = name.substr(0, name.find('\n'));
    // A name with a ".." part could lead out of /dev.
    if (name.empty() || name.find("..") != std::string_view::npos) return {};
    return "/dev/" + std::string(name);
}

// A source that exists but is neither a block device nor a FUSE image ends the search; the mount's
// numbers are used only when stat fails or the source is no absolute path.
std::optional<DeviceNode> device_node(const MountInfo& m) {
    struct stat st {};
    if (m.source.starts_with("/") && ::stat(m.source.c_str(), &st) == 0) {
        if (S_ISBLK(st.st_mode)) return DeviceNode{m.source, st.st_rdev};
        if (S_ISREG(st.st_mode) && is_fuse_type(m.fs_type)) return DeviceNode{m.source, {}};
        return std::nullopt;
    }
    // Major 0 marks an anonymous device, as tmpfs has, with no block device behind it.
    if (m.dev_major == 0) return std::nullopt;
    const dev_t dev = makedev(m.dev_major, m.dev_minor);
    // The path may be empty here; the number alone still lets udev_uuid answer.
    return DeviceNode{sysfs_device_name(dev), dev};
}

std::string probed_uuid(const std::string& path) {
    if (path.empty()) return {};
    // Opened as a block device or regular file only: a FIFO named as a source would wait.
    auto device = VolumeDevice::open(path);
    if (!device) return {};
    // Declared after `device`, so the probe is freed before the descriptor it reads from is
    // closed.
    std::unique_ptr<blkid_struct_probe, decltype(&blkid_free_probe)> probe(blkid_new_probe(),
                                                                           blkid_free_probe);
    if (!probe || blkid_probe_set_device(probe.get(), device->fd(), 0, 0) != 0) return {};
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_UUID);
    blkid_probe_enable_partitions(probe.get(), 0);
    // Only 0 means one clear result; nothing found, conflicting signatures and read errors are all
    // nonzero.
    if (blkid_do_safeprobe(probe.get()) != 0) return {};
    const char* value = nullptr;
    size_t length = 0;
    if (blkid_probe_lookup_value(probe.get(), "UUID", &value, &length) != 0 || value == nullptr) {
        return {};
    }
    // `value` points into the probe's memory, so it is copied before the probe goes. The length
    // can count a closing NUL, which would make the text differ from udev's spelling.
    std::string uuid(value, length);
    while (!uuid.empty() && uuid.back() == '\0') uuid.pop_back();
    return uuid;
}

std::string udev_uuid(dev_t dev) {
    DIR* dir = ::opendir("/dev/disk/by-uuid");
    if (dir == nullptr) return {};
    std::string found;
    while (dirent* d = ::readdir(dir)) {
        if (d->d_name[0] == '.') continue;
        struct stat st {};
        // Flag 0 follows the link, so st_rdev is the target device's number, while the link's name
        // is the UUID.
        if (::fstatat(::dirfd(dir), d->d_name, &st, 0) == 0 && S_ISBLK(st.st_mode) &&
            st.st_rdev == dev) {
            found = d->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

std::string file_system_uuid(const MountInfo& m) {
    std::optional<DeviceNode> node = device_node(m);
    if (!node) return {};
    std::string uuid = probed_uuid(node->path);
    if (uuid.empty() && node->block) uuid = udev_uuid(*node->block);
    return uuid;
}

std::string overlay_layers(const MountInfo& m) {
    if (m.fs_type != "overlay") return {};
    // The folder a layer path names, links and ".." resolved; a relative one (counted from
    // where the mount was made, which is not known here) as it stands.
    auto resolved = [](std::string_view path) {
        std::string text(path);
        if (!text.starts_with("/")) return text;
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(text.c_str(), nullptr),
                                                         &std::free);
        return real ? std::string(real.get()) : text;
    };
    std::string layers;
    std::string_view options = m.super_options;
    // With no comma left, `comma` becomes the size and `pos` passes it, which ends the loop.
    for (size_t pos = 0; pos <= options.size();) {
        size_t comma = options.find(',', pos);
        if (comma == std::string_view::npos) comma = options.size();
        const std::string_view option = options.substr(pos, comma - pos);
        pos = comma + 1;
        const size_t equals = option.find('=');
        const std::string_view key = option.substr(0, equals);
        if (equals == std::string_view::npos ||
            (key != "lowerdir" && key != "lowerdir+" && key != "datadir+" && key != "upperdir" &&
             key != "workdir")) {
            continue;
        }
        if (!layers.empty()) layers.push_back(',');
        layers.append(key).push_back('=');
        // Lower layers are joined by ':'; a '\' keeps a ':' that is part of a path.
        const std::string_view value = option.substr(equals + 1);
        size_t start = 0;
        // Runs one step past the end so that the last path, which no ':' follows, is added too.
        // "/a:/b" is cut at i = 2 and at i = 5.
        for (size_t i = 0; i <= value.size(); ++i) {
            if (i < value.size() && value[i] == '\\') {
                ++i;
                continue;
            }
            if (i < value.size() && value[i] != ':') continue;
            if (start > 0) layers.push_back(':');
            layers.append(resolved(value.substr(start, i - start)));
            start = i + 1;
        }
    }
    return layers;
}

std::string mount_device(const MountInfo& m) {
    // An overlay that names no layers falls through to the numbers below.
    if (std::string layers = overlay_layers(m); !layers.empty()) return "o:" + layers;
    struct stat st {};
    if (m.source.starts_with("/") && ::stat(m.source.c_str(), &st) == 0) {
        if (S_ISBLK(st.st_mode)) {
            return "b:" + std::to_string(major(st.st_rdev)) + ":" +
                   std::to_string(minor(st.st_rdev));
        }
        if (S_ISREG(st.st_mode) && is_fuse_type(m.fs_type)) {
            return "f:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        }
    }
    return "m:" + std::to_string(m.dev_major) + ":" + std::to_string(m.dev_minor);
}

std::string mount_subvolume(const MountInfo& m) {
    if (m.fs_type != "btrfs") return {};
    std::string_view options = m.super_options;
    size_t pos = 0;
    while (pos <= options.size()) {
        size_t comma = options.find(',', pos);
        if (comma == std::string_view::npos) comma = options.size();
        std::string_view option = options.substr(pos, comma - pos);
        // "rw,subvolid=256,subvol=/@" gives "256"; the 9 skips "subvolid=", and "subvol=" does not
        // match that prefix.
        if (option.starts_with("subvolid=")) return std::string(option.substr(9));
        pos = comma + 1;
    }
    return {};
}

}  // namespace os
