#include "drives/drives.h"

#include <algorithm>
#include <unordered_map>

#include "os/file_system_id.h"

namespace tarn {
namespace {

class SystemDriveSource : public DriveSource {
  public:
    os::Result<std::vector<os::MountInfo>> mounts() override { return os::read_mountinfo(); }
    os::DriveKind drive_kind(const os::MountInfo& m) override { return os::drive_kind(m); }
    std::string file_system_name(const os::MountInfo& m) override {
        return os::file_system_name(m);
    }
    RootIdentity identity(const os::MountInfo& m) override {
        RootIdentity id = DriveSource::identity(m);
        id.uuid = os::file_system_uuid(m);
        id.device = os::mount_device(m);
        // An overlay's source is whatever name its mount gave; its layers say which it is.
        if (!os::overlay_layers(m).empty()) id.source.clear();
        return id;
    }
};

bool is_optical_file_system(const std::string& type) {
    return type == "iso9660" || type == "udf";
}

// Whether folder `above` of a file system is `folder` or lies above it.
bool covers(std::string_view above, std::string_view folder) {
    if (above == "/" || above == folder) return true;
    // The slash test keeps siblings apart: /home covers /home/a but not /home2.
    return folder.size() > above.size() && folder.starts_with(above) && folder[above.size()] == '/';
}

struct Candidate {
    const os::MountInfo* mount;
    std::string name;
    RootIdentity identity;
    std::string part;  // device and sub-volume
};

}  // namespace

RootIdentity DriveSource::identity(const os::MountInfo& m) {
    RootIdentity id;
    id.device = "m:" + std::to_string(m.dev_major) + ":" + std::to_string(m.dev_minor);
    id.source = m.source;
    id.fs_type = m.fs_type;
    id.fs_root = m.root;
    return id;
}

std::string DriveSource::subvolume(const os::MountInfo& m) {
    return os::mount_subvolume(m);
}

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
    std::vector<Candidate> candidates;
    for (const os::MountInfo& m : *mounts) {
        if (visible[m.mount_point] != &m || is_optical_file_system(m.fs_type)) continue;
        os::DriveKind kind = source.drive_kind(m);
        if (kind != os::DriveKind::removable && kind != os::DriveKind::fixed) continue;
        std::string name = source.file_system_name(m);
        if (name.empty()) continue;
        RootIdentity identity = source.identity(m);
        identity.drive = true;
        std::string part = identity.device + '\n' + source.subvolume(m);
        candidates.push_back(Candidate{&m, std::move(name), std::move(identity), std::move(part)});
    }
    // A folder of a file system sorts before the folders below it, and of one folder mounted
    // at several paths the one mounted first comes first: the disk's own mount point, not a
    // bind made of it later. The kernel lists mounts in the order they were made (mount IDs
    // are handed out again after an unmount, so they do not tell it).
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.part != b.part) return a.part < b.part;
        if (a.mount->root != b.mount->root) return a.mount->root < b.mount->root;
        return a.mount < b.mount;
    });
    std::unordered_map<std::string_view, std::vector<std::string_view>, os::SeededHash> shown;
    for (Candidate& c : candidates) {
        std::vector<std::string_view>& roots = shown[c.part];
        if (std::any_of(roots.begin(), roots.end(),
                        [&](std::string_view r) { return covers(r, c.mount->root); })) {
            continue;
        }
        roots.push_back(c.mount->root);
        disks.drives.push_back(
            RootSpec{c.mount->mount_point, std::move(c.name), std::move(c.identity)});
    }
    std::sort(disks.drives.begin(), disks.drives.end(),
              [](const RootSpec& a, const RootSpec& b) { return a.path < b.path; });
    return disks;
}

RootIdentity identity_in(DriveSource& source, const os::MountInfo& holding,
                         const std::string& path) {
    RootIdentity id = source.identity(holding);
    // An exact text match: a path spelled with an extra trailing slash does not count as the mount
    // point.
    id.drive = holding.mount_point == path;
    // The folder of the file system that the path shows, so that the same file system
    // mounted one folder higher up does not pass for it.
    std::string_view below = std::string_view(path).substr(
        holding.mount_point == "/" ? 0 : std::min(path.size(), holding.mount_point.size()));
    if (!below.empty() && below != "/") {
        // If /mnt/d shows / of its file system, the path /mnt/d/a leaves /a below the mount, and
        // fs_root becomes /a; without clearing the lone slash it would be //a. If the mount shows
        // /sub instead, the result is /sub/a.
        if (id.fs_root == "/") id.fs_root.clear();
        id.fs_root.append(below);
    }
    return id;
}

RootIdentity identity_at(DriveSource& source, const std::vector<os::MountInfo>& mounts,
                         const std::string& path) {
    const os::MountInfo* holding = os::mount_holding(mounts, path);
    if (holding == nullptr) return {};
    return identity_in(source, *holding, path);
}

}  // namespace tarn
