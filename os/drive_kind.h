// What kind of storage holds a mounted file system: the block device as /sys/block describes
// it, or the image file behind a FUSE mount.
#pragma once

#include "os/mounts.h"

namespace os {

enum class DriveKind {
    none,       // no local storage: proc, tmpfs, network file systems, ...
    removable,  // the disk says it is removable
    fixed,
    optical,  // CD and DVD drives (sr*)
    ram,      // RAM disks (ram*, zram*)
};

DriveKind drive_kind(const MountInfo& mount);

}  // namespace os
