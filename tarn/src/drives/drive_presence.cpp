#include "drives/drive_presence.h"

namespace tarn {

std::optional<RootIdentity> DrivePresence::find(const std::string& root,
                                                const std::string& file_system,
                                                const RootIdentity& recorded) {
    auto mounts = source_.mounts();
    if (!mounts) return RootIdentity{};
    // The mount at the root itself when it is a mount point, else the one above it: a folder
    // given by path is away as well once the disk that holds it is unmounted.
    const os::MountInfo* holding = os::mount_holding(*mounts, root);
    if (holding == nullptr) return RootIdentity{};
    RootIdentity now = identity_in(source_, *holding, root);
    if (recorded.known()) {
        // A drive root whose mount is gone is held by the disk above it now.
        if (recorded.drive && !now.drive) return std::nullopt;
        if (!now.same_file_system(recorded)) return std::nullopt;
        return now;
    }
    std::lock_guard lock(mutex_);
    if (auto seen = seen_.find(root); seen != seen_.end()) {
        if (!now.same_file_system(seen->second) || seen->second.drive != now.drive) {
            return std::nullopt;
        }
        return now;
    }
    if (!file_system.empty() && source_.file_system_name(*holding) != file_system) {
        return std::nullopt;
    }
    seen_.emplace(root, now);
    return now;
}

DrivePresence& drive_presence() {
    static DrivePresence presence(system_drive_source());
    return presence;
}

}  // namespace tarn
