// Whether the disk a root was read from is there: a root read as a drive is there only while a
// file system of the same identity is mounted at its path, a folder root only while the file
// system holding it is that one, so that the empty folder an unmounted disk leaves behind, or
// another disk mounted in its place, never reads as the old disk emptied.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "drives/drives.h"
#include "os/random.h"

namespace tarn {

class DrivePresence {
  public:
    explicit DrivePresence(DriveSource& source) : source_(source) {}

    // The identity of the file system that holds the root now when it is the one the root was
    // read from (`recorded`); nullopt when that disk is away. A root whose identity was never
    // recorded (an index saved before disks were told apart) is judged by the mount first seen
    // holding it in this process, and at first sight by its file system (`file_system`, empty
    // when unknown). When the mounts cannot be read the disk counts as there, with an unknown
    // identity.
    std::optional<RootIdentity> find(const std::string& root, const std::string& file_system,
                                     const RootIdentity& recorded);

    bool there(const std::string& root, const std::string& file_system,
               const RootIdentity& recorded) {
        return find(root, file_system, recorded).has_value();
    }

    DriveSource& source() { return source_; }

  private:
    DriveSource& source_;
    std::mutex mutex_;
    // Root path -> the file system first seen holding it in this process, for roots without a
    // recorded identity.
    std::unordered_map<std::string, RootIdentity, os::SeededHash, std::equal_to<>> seen_;
};

// The process's presence check over the system's mounts.
DrivePresence& drive_presence();

}  // namespace tarn
