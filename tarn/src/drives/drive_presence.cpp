#include "drives/drive_presence.h"

namespace tarn {

bool DrivePresence::there(const std::string& root, const std::string& file_system) {
    auto mounts = source_.mounts();
    if (!mounts) return true;
    // The mount at the root itself when it is a mount point, else the one above it: a folder
    // given by path is gone as well once the drive that holds it is unmounted.
    const os::MountInfo* holding = os::mount_holding(*mounts, root);
    if (holding == nullptr) return true;
    Identity now{holding->mount_point, holding->source, holding->fs_type};
    std::lock_guard lock(mutex_);
    if (auto seen = seen_.find(root); seen != seen_.end()) return seen->second == now;
    if (!file_system.empty() && source_.file_system_name(*holding) != file_system) return false;
    seen_.emplace(root, std::move(now));
    return true;
}

DrivePresence& drive_presence() {
    static DrivePresence presence(system_drive_source());
    return presence;
}

}  // namespace tarn
