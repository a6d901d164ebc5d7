// The local drives that `tarn index` reads when it is given no folder, and the folders where a
// file system is mounted, which no folder walk may enter.
#pragma once

#include <string>
#include <vector>

#include "os/drive_kind.h"
#include "os/mounts.h"
#include "table/table.h"

namespace tarn {

// One root to read: a drive's mount point or a resolved FOLDER, and its file-system name.
struct RootSpec {
    std::string path;
    std::string file_system;  // empty when the volume of a FOLDER root does not answer
};

struct LocalDisks {
    std::vector<RootSpec> drives;  // in byte-wise order of their paths
    PathSet mount_folders;         // every mount point but "/", drives included
};

// What the drive list is made from; tests hand in their own.
class DriveSource {
  public:
    virtual ~DriveSource() = default;
    virtual os::Result<std::vector<os::MountInfo>> mounts() = 0;
    virtual os::DriveKind drive_kind(const os::MountInfo& mount) = 0;
    virtual std::string file_system_name(const os::MountInfo& mount) = 0;
};

// /proc/self/mountinfo, /sys/block and the boot sectors of FUSE sources.
DriveSource& system_drive_source();

// Never fails: a mount that cannot be asked is left out.
LocalDisks list_local_disks(DriveSource& source = system_drive_source());

}  // namespace tarn
