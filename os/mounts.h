// The mounted file systems as /proc/self/mountinfo lists them, and the file-system name a
// mount reports (NTFS behind a FUSE driver is told by its boot sector).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"

namespace os {

struct MountInfo {
    uint64_t mount_id = 0;
    uint64_t parent_id = 0;
    uint32_t dev_major = 0;
    uint32_t dev_minor = 0;
    std::string root;           // the folder of the file system mounted here ("/" for all of it)
    std::string mount_point;    // escapes undone
    std::string fs_type;        // as the kernel names it: ext4, vfat, fuseblk, ...
    std::string source;         // the device or image file, escapes undone
    std::string super_options;  // the file system's own options ("rw,user_id=0,...")
};

// Parses mountinfo text; malformed lines are skipped.
std::vector<MountInfo> parse_mountinfo(std::string_view text);

// This process's mounts, in the kernel's order (a later mount on the same point hides earlier).
Result<std::vector<MountInfo>> read_mountinfo();

// The mount that holds `path` (an absolute, canonical path): the one with the longest mount
// point that is `path` or a folder above it, the last listed among equals. nullptr when none.
const MountInfo* mount_holding(const std::vector<MountInfo>& mounts, std::string_view path);

// Whether a file-system type is one that FUSE serves: "fuse", "fuseblk" or "fuse.NAME".
bool is_fuse_type(std::string_view type);

// "NTFS" for ntfs, ntfs3 and a FUSE mount whose source starts with an NTFS boot sector;
// "FAT32" for vfat, "FAT" for msdos, "exFAT" for exfat (also through FUSE); else the kernel's
// type name.
std::string file_system_name(const MountInfo& mount);

// The file-system name told by a boot sector's signature ("NTFS", "exFAT"), or empty.
std::string boot_sector_file_system(std::string_view first_sector);

}  // namespace os
