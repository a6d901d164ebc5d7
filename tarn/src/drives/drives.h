// The local drives that `tarn index` reads when it is given no folder, and the folders where a
// file system is mounted, which no folder walk may enter.
#pragma once

#include <string>
#include <vector>

#include "os/drive_kind.h"
#include "os/mounts.h"
#include "table/table.h"

namespace tarn {

// One root to read: a drive's mount point or a resolved FOLDER, its file-system name, and which
// file system it is read from.
struct RootSpec {
    std::string path;
    std::string file_system;  // empty when the volume of a FOLDER root does not answer
    RootIdentity identity{};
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
    // Which file system is mounted (`drive` left false). By default what mountinfo says: its
    // numbers, source, type and root, without a UUID.
    virtual RootIdentity identity(const os::MountInfo& mount);
    // The part of the file system a walk stays within: a btrfs sub-volume, else all of it.
    virtual std::string subvolume(const os::MountInfo& mount);
};

// /proc/self/mountinfo, /sys/block, superblocks and the boot sectors of FUSE sources.
DriveSource& system_drive_source();

// Never fails: a mount that cannot be asked is left out. Mounts are told apart by their device
// and the folder of the file system they show: a mount is a drive unless a drive of the same
// device (and sub-volume) already shows that folder or one above it, so a bind mount is never
// read twice; of the same folder mounted at several paths, the one mounted first (listed first)
// is the drive.
LocalDisks list_local_disks(DriveSource& source = system_drive_source());

// The identity of the file system that `holding` mounts, as seen at `path` inside it: `drive`
// when `path` is the mount point, and the folder of the file system that `path` shows.
RootIdentity identity_in(DriveSource& source, const os::MountInfo& holding,
                         const std::string& path);

// The same for the mount holding `path` among `mounts`; unknown when no mount holds it.
RootIdentity identity_at(DriveSource& source, const std::vector<os::MountInfo>& mounts,
                         const std::string& path);

}  // namespace tarn
