// Which file system a mount is, so that a disk is known again after it was unmounted: the file
// system's UUID and the device it lives on.
#pragma once

#include <string>

#include "os/mounts.h"

namespace os {

// The UUID as blkid spells it: read from the superblock when the device (or a FUSE mount's
// image file) may be read, else from udev's /dev/disk/by-uuid links. Empty when the file system
// has none or neither answers.
std::string file_system_uuid(const MountInfo& mount);

// The device the file system lives on: "b:MAJ:MIN" for a block device, "f:DEV:INO" for the
// image file behind a FUSE mount, "o:" and its layers for an overlay (overlay_layers), else
// "m:MAJ:MIN" as mountinfo numbers it.
std::string mount_device(const MountInfo& mount);

// An overlay's layers, as its lowerdir, upperdir and workdir options name them, absolute paths
// resolved: what the overlay is, since each mount of it gets a new device number. Empty for
// any other file system.
std::string overlay_layers(const MountInfo& mount);

// The sub-volume a btrfs mount shows (its subvolid option), empty for other file systems: the
// parts of one btrfs that a walk of another part does not enter.
std::string mount_subvolume(const MountInfo& mount);

}  // namespace os
