// Which file system a root was read from, so that a disk that was unmounted, or replaced by
// another at the same folder, is never taken for the old disk emptied.
#pragma once

#include <string>

namespace tarn {

struct RootIdentity {
    bool drive = false;   // the root's path was the file system's mount point itself
    std::string uuid;     // the file system's UUID; empty when it has none or none was read
    std::string device;   // the device it lives on; empty when nothing was recorded
    std::string source;   // the mount's source
    std::string fs_type;  // the kernel's name for the file system
    std::string fs_root;  // the folder of the file system the root path shows ("/" for all)

    bool known() const { return !device.empty() || !uuid.empty(); }

    // The same file system, and the same part of it: by UUID where both have one (a disk keeps
    // it when it comes back under another device name), else by device, source and type.
    bool same_file_system(const RootIdentity& other) const;

    bool operator==(const RootIdentity&) const = default;
};

}  // namespace tarn
