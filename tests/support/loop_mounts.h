// Real file systems on small loop images, made and mounted for a test as root and always
// unmounted, with their loop devices detached, when dropped (in a mount namespace of the test
// process's own where it can have one, so that not even a crash leaves a mount behind).
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

namespace testing_support {

// Runs a program (found on PATH) with its arguments; its exit code, and its standard output
// and error together.
struct CommandResult {
    int exit_code = -1;
    std::string output;
};
CommandResult run_command(const std::vector<std::string>& argv);

class LoopMounts {
  public:
    LoopMounts();
    ~LoopMounts();
    LoopMounts(const LoopMounts&) = delete;
    LoopMounts& operator=(const LoopMounts&) = delete;

    // Why images of these file systems cannot be made and mounted here, "" when they can: not
    // root, no loop devices, a mkfs program or the kernel's support missing. A name that ends
    // in "-fuse" (exfat-fuse) is the file system before it mounted through that FUSE driver;
    // "overlay" needs no image, only the kernel's support.
    static std::string unavailable(const std::vector<std::string>& file_systems);

    // A folder of the test's own, and a path in it.
    const std::string& base() const { return dir_.path(); }
    std::string path(const std::string& name) const { return dir_.file(name); }

    // A sparse image file of `megabytes` with a fresh file system of `type`; its path, or ""
    // with the reason in `error()`.
    std::string make_image(const std::string& name, const std::string& type, int megabytes);

    // Mounts through a loop device (`options` added to "loop"; `type`, such as exfat-fuse,
    // when the image's own is not meant), or binds a folder; the folder is made when missing.
    // False with the reason in `error()`.
    bool mount(const std::string& image, const std::string& folder, const std::string& options = "",
               const std::string& type = "");
    bool bind(const std::string& from, const std::string& folder);
    // Mounts a file system without an image (overlay, fusectl) from `source` with `options`.
    bool mount_without_image(const std::string& type, const std::string& source,
                             const std::string& folder, const std::string& options = "");
    // Unmounts the topmost mount at `folder`; lazily: at once, even while it is in use.
    bool unmount(const std::string& folder);
    bool unmount_lazily(const std::string& folder);

    const std::string& error() const { return error_; }

  private:
    bool run(const std::vector<std::string>& argv);

    TempDir dir_;
    std::vector<std::string> mounted_;  // in the order mounted
    std::string error_;
};

}  // namespace testing_support
