// Whether a root's drive is there: a root whose path was the mount point of a disk counts as
// gone once that disk is unmounted or another one is mounted there, so that the empty folder an
// unmounted disk leaves behind never reads as an empty drive.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "drives/drives.h"
#include "os/random.h"

namespace tarn {

class DrivePresence {
  public:
    explicit DrivePresence(DriveSource& source) : source_(source) {}

    // False when the root's drive is gone: the mount that holds the path (the one at the path
    // itself for a drive's root) is not the one first seen holding it, or at first sight its
    // file system is not the one the index recorded (`file_system`, empty when unknown). True
    // when the mounts cannot be read.
    bool there(const std::string& root, const std::string& file_system);

    DriveSource& source() { return source_; }

  private:
    struct Identity {
        std::string mount_point;
        std::string source;
        std::string fs_type;
        bool operator==(const Identity&) const = default;
    };

    DriveSource& source_;
    std::mutex mutex_;
    // Root path -> the mount first seen holding it in this process.
    std::unordered_map<std::string, Identity, os::SeededHash, std::equal_to<>> seen_;
};

// The process's presence check over the system's mounts.
DrivePresence& drive_presence();

}  // namespace tarn
