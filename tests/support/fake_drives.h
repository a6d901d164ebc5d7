// A drive list described by mountinfo lines that a test may change between calls; every source
// under /dev is a fixed disk, every file system is named as the kernel names it and reports the
// UUID the test gives its source, if any.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "drives/drives.h"
#include "os/mounts.h"

namespace testing_support {

class FakeDrives : public tarn::DriveSource {
  public:
    explicit FakeDrives(std::string mountinfo = {}) : mountinfo_(std::move(mountinfo)) {}

    void set_mountinfo(std::string mountinfo) {
        std::lock_guard lock(mutex_);
        mountinfo_ = std::move(mountinfo);
    }

    os::Result<std::vector<os::MountInfo>> mounts() override {
        std::lock_guard lock(mutex_);
        return os::parse_mountinfo(mountinfo_);
    }
    os::DriveKind drive_kind(const os::MountInfo& m) override {
        return m.source.starts_with("/dev/") ? os::DriveKind::fixed : os::DriveKind::none;
    }
    std::string file_system_name(const os::MountInfo& m) override { return m.fs_type; }

    // The UUID that the file system from `source` reports.
    void set_uuid(const std::string& source, std::string uuid) {
        std::lock_guard lock(mutex_);
        uuids_[source] = std::move(uuid);
    }
    tarn::RootIdentity identity(const os::MountInfo& m) override {
        tarn::RootIdentity id = DriveSource::identity(m);
        std::lock_guard lock(mutex_);
        if (auto it = uuids_.find(m.source); it != uuids_.end()) id.uuid = it->second;
        return id;
    }

    // The identity the index command records for a root at `path` with the mounts as they are.
    tarn::RootIdentity identity_at(const std::string& path) {
        return tarn::identity_at(*this, mounts().value(), path);
    }

  private:
    std::mutex mutex_;
    std::string mountinfo_;
    std::map<std::string, std::string> uuids_;
};

// One mountinfo line: the whole file system `fs_type` from `source` mounted at `mount_point`.
inline std::string mount_line(int id, const std::string& mount_point, const std::string& fs_type,
                              const std::string& source) {
    return std::to_string(id) + " 1 8:" + std::to_string(id) + " / " + mount_point + " rw - " +
           fs_type + " " + source + " rw\n";
}

}  // namespace testing_support
