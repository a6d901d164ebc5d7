// The block device or image file behind a mounted file system, opened read-only for positioned
// reads of its raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/error.h"
#include "os/file.h"
#include "os/mounts.h"

namespace os {

class VolumeDevice {
  public:
    // Opens a block device or a regular file for reading; anything else (a FIFO, a character
    // device, a folder) fails with ENODEV without being opened for reading.
    static Result<VolumeDevice> open(const std::string& path);

    uint64_t size() const { return size_; }
    int fd() const { return file_.fd(); }
    // Reads up to `size` bytes at `offset`; 0 at the end of the device.
    Result<size_t> read_at(uint64_t offset, void* data, size_t size) const;

  private:
    File file_;
    uint64_t size_ = 0;
};

// The mount whose mount point is the real path of `path` itself and which holds its whole file
// system (mountinfo root "/"). A FUSE mount counts only when it belongs to root or to this
// process's user, since anybody may name any device as a FUSE mount's source. Fails with
// EINVAL for a path that is no such mount point, EACCES for a FUSE mount of another user.
Result<MountInfo> whole_mount_at(const std::string& path);

}  // namespace os
