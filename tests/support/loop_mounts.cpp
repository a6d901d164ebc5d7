/*
 * Builds real file systems for tests by running the system's mkfs, mount and umount programs as
 * child processes. A test first asks unavailable() whether the machine can do it, then makes an
 * image and mounts it. Successful mounts are recorded in mounted_, which unmounting shortens and
 * the destructor works through backwards. Failures of these programs come back as false or an
 * empty path, with the program's output kept in error_.
 */
#include "support/loop_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace testing_support {
namespace {

// The text after the 8 characters of "Threads:" is a tab and the count, and stoi skips the tab. An
// unreadable status file counts as not single-threaded.
bool single_threaded() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8)) == 1;
    }
    return false;
}

// Mounts made from now on are this process's (and its children's) alone, and go with it.
void private_mounts_once() {
    // The static runs this once per process, at the first LoopMounts, and a failure is not tried
    // again. unshare moves only the calling thread, so with other threads running they would be
    // left in the old namespace; mounts then stay in the shared one and rely on the destructor.
    static bool done = [] {
        if (!single_threaded() || ::unshare(CLONE_NEWNS) != 0) return false;
        // A new namespace copies the old mounts with their propagation, so shared ones would still
        // pass mounts on to the host until made private.
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    (void)done;
}

// Lines read "nodev", tab, "overlay" or just tab, "ext4", so the name is what follows the tab. The
// modprobe call is a dry run and loads nothing.
bool kernel_has(const std::string& type) {
    std::ifstream list("/proc/filesystems");
    std::string line;
    while (std::getline(list, line)) {
        if (line.substr(line.find('\t') + 1) == type) return true;
    }
    // Not loaded yet: a module that the first mount would load counts.
    return run_command({"modprobe", "-n", type}).exit_code == 0;
}

}  // namespace

// Output goes to a file that is read after the child ends, so a child that prints much cannot
// block on a full pipe. argv must not be empty. The exit code stays -1 when the program cannot be
// started or a signal ends it.
CommandResult run_command(const std::vector<std::string>& argv) {
    TempDir io;
    const std::string out = io.file("out");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the open of descriptor 1: both then share one file offset and neither overwrites
    // the other.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    // raw points into the strings of args, so args must stay unchanged until the spawn.
    for (std::string& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = -1;
    CommandResult result;
    if (posix_spawnp(&pid, raw[0], &fa, nullptr, raw.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        result.output = "cannot start " + argv[0];
    }
    posix_spawn_file_actions_destroy(&fa);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    result.output += text.str();
    return result;
}

std::string LoopMounts::unavailable(const std::vector<std::string>& file_systems) {
    if (::geteuid() != 0) return "loop images are mounted as root only";
    if (::access("/dev/loop-control", F_OK) != 0) return "no loop devices here (/dev/loop-control)";
    for (const std::string& type : file_systems) {
        if (type == "overlay") {
            if (!kernel_has(type)) return "the kernel has no overlay file system";
            continue;
        }
        std::string image_type = type;
        if (type.ends_with("-fuse")) {
            // "exfat-fuse" becomes "exfat": mkfs.exfat makes the image, mount.exfat-fuse mounts
            // it.
            image_type = type.substr(0, type.size() - 5);
            if (run_command({"which", "mount." + type}).exit_code != 0) {
                return "no mount." + type + " (tools/deps.sh installs its package)";
            }
            if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse here";
            if (!kernel_has("fuseblk")) return "the kernel has no FUSE block file systems";
        } else if (!kernel_has(type)) {
            return "the kernel has no " + type + " file system";
        }
        if (run_command({"which", "mkfs." + image_type}).exit_code != 0) {
            return "no mkfs." + image_type + " (tools/deps.sh installs its package)";
        }
    }
    return {};
}

LoopMounts::LoopMounts() {
    private_mounts_once();
}

LoopMounts::~LoopMounts() {
    // Newest first, since a later mount may lie on or draw from an earlier one. dir_ is destroyed
    // only after this body.
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) {
        // A loop mount's device is detached with it (autoclear); a busy mount goes lazily.
        if (::umount2(it->c_str(), 0) != 0) ::umount2(it->c_str(), MNT_DETACH);
    }
}

bool LoopMounts::run(const std::vector<std::string>& argv) {
    CommandResult r = run_command(argv);
    if (r.exit_code == 0) return true;
    // Success does not clear error_, so it is meaningful only right after a failure.
    error_ = argv[0] + ": " + r.output;
    return false;
}

std::string LoopMounts::make_image(const std::string& name, const std::string& type,
                                   int megabytes) {
    const std::string image = path(name);
    { std::ofstream create(image); }
    // The cast comes before the shift because 2048 << 20 would overflow an int. Growing the empty
    // file gives it its size without writing data.
    std::filesystem::resize_file(image, uint64_t(megabytes) << 20);
    std::vector<std::string> mkfs{"mkfs." + type};
    if (type != "exfat") mkfs.push_back("-q");
    // Standard input is /dev/null, so mkfs could get no answer to a question; the force switches
    // keep it from asking.
    if (type == "ext4") mkfs.push_back("-F");
    if (type == "xfs" || type == "btrfs") mkfs.push_back("-f");
    mkfs.push_back(image);
    return run(mkfs) ? image : std::string();
}

bool LoopMounts::mount(const std::string& image, const std::string& folder,
                       const std::string& options, const std::string& type) {
    std::filesystem::create_directories(folder);
    std::vector<std::string> argv{"mount", "-o", options.empty() ? "loop" : "loop," + options};
    if (!type.empty()) argv.insert(argv.end(), {"-t", type});
    argv.insert(argv.end(), {image, folder});
    if (!run(argv)) return false;
    // Recorded only after success, so the destructor never unmounts a folder where this mount
    // failed.
    mounted_.push_back(folder);
    return true;
}

bool LoopMounts::mount_without_image(const std::string& type, const std::string& source,
                                     const std::string& folder, const std::string& options) {
    std::filesystem::create_directories(folder);
    std::vector<std::string> argv{"mount", "-t", type};
    if (!options.empty()) argv.insert(argv.end(), {"-o", options});
    argv.insert(argv.end(), {source, folder});
    if (!run(argv)) return false;
    mounted_.push_back(folder);
    return true;
}

bool LoopMounts::bind(const std::string& from, const std::string& folder) {
    std::filesystem::create_directories(folder);
    if (!run({"mount", "--bind", from, folder})) return false;
    mounted_.push_back(folder);
    return true;
}

bool LoopMounts::unmount(const std::string& folder) {
    auto it = std::find(mounted_.rbegin(), mounted_.rend(), folder);
    if (!run({"umount", folder})) return false;
    // A reverse iterator's base() lies one past its element, hence the next(). With {a, b, a},
    // unmounting a erases the last entry, which matches the topmost mount. A failed umount keeps
    // the entry for the destructor.
    if (it != mounted_.rend()) mounted_.erase(std::next(it).base());
    return true;
}

// The folder is free at once, but the file system lives on until its last user lets go.
bool LoopMounts::unmount_lazily(const std::string& folder) {
    auto it = std::find(mounted_.rbegin(), mounted_.rend(), folder);
    if (!run({"umount", "-l", folder})) return false;
    if (it != mounted_.rend()) mounted_.erase(std::next(it).base());
    return true;
}

}  // namespace testing_support
