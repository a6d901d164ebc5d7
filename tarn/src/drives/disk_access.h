// How the change tracker and the whole re-read reach the disks: whether a root's drive is
// there, and how a root's volume is opened. Tests hand in fakes of both.
#pragma once

#include "drives/drive_presence.h"
#include "ntfs/volume.h"

namespace tarn {

struct DiskAccess {
    DrivePresence& presence = drive_presence();
    VolumeOpener opener = open_volume;
};

// The system's mounts and volumes.
DiskAccess& system_disk_access();

}  // namespace tarn
