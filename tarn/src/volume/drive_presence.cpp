#include "volume/drive_presence.h"

namespace tarn {

bool DrivePresence::there(const std::string& root, const std::string& file_system) {
    auto mounts = source_.mounts();
    if (!mounts) return true;
    // The last mount listed at a folder hides the earlier ones.
    const os::MountInfo* at_root = nullptr;
    for (const os::MountInfo& m : *mounts) {
        if (m.mount_point == root) at_root = &m;
    }
    std::lock_guard lock(mutex_);
    auto seen = seen_.find(root);
    if (at_root == nullptr) {
        if (seen != seen_.end()) return false;  // unmounted since
        const os::MountInfo* holding = os::mount_holding(*mounts, root);
        return file_system.empty() || holding == nullptr ||
               source_.file_system_name(*holding) == file_system;
    }
    Identity now{at_root->source, at_root->fs_type};
    if (seen != seen_.end()) return seen->second == now;
    if (!file_system.empty() && source_.file_system_name(*at_root) != file_system) return false;
    // Only a whole file system is a drive whose source is worth remembering.
    if (at_root->root == "/") seen_.emplace(root, std::move(now));
    return true;
}

DrivePresence& drive_presence() {
    static DrivePresence presence(system_drive_source());
    return presence;
}

}  // namespace tarn
