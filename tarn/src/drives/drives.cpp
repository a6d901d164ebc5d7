#include "drives/drives.h"

#include <algorithm>
#include <unordered_map>

namespace tarn {
namespace {

class SystemDriveSource : public DriveSource {
  public:
    os::Result<std::vector<os::MountInfo>> mounts() override { return os::read_mountinfo(); }
    os::DriveKind drive_kind(const os::MountInfo& m) override { return os::drive_kind(m); }
    std::string file_system_name(const os::MountInfo& m) override {
        return os::file_system_name(m);
    }
};

bool is_optical_file_system(const std::string& type) {
    return type == "iso9660" || type == "udf";
}

}  // namespace

DriveSource& system_drive_source() {
    static SystemDriveSource source;
    return source;
}

LocalDisks list_local_disks(DriveSource& source) {
    LocalDisks disks;
    auto mounts = source.mounts();
    if (!mounts) return disks;

    // A later mount on the same folder hides the earlier ones.
    std::unordered_map<std::string_view, const os::MountInfo*, os::SeededHash> visible;
    for (const os::MountInfo& m : *mounts) {
        visible[m.mount_point] = &m;
        std::string folder = m.mount_point;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (folder != "/" && !folder.empty()) disks.mount_folders.insert(std::move(folder));
    }
    for (const os::MountInfo& m : *mounts) {
        if (visible[m.mount_point] != &m) continue;
        // A bind mount of a sub-folder is not a drive of its own.
        if (m.root != "/" || is_optical_file_system(m.fs_type)) continue;
        os::DriveKind kind = source.drive_kind(m);
        if (kind != os::DriveKind::removable && kind != os::DriveKind::fixed) continue;
        std::string name = source.file_system_name(m);
        if (name.empty()) continue;
        disks.drives.push_back(RootSpec{m.mount_point, std::move(name)});
    }
    std::sort(disks.drives.begin(), disks.drives.end(),
              [](const RootSpec& a, const RootSpec& b) { return a.path < b.path; });
    return disks;
}

}  // namespace tarn
