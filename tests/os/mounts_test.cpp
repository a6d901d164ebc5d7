/*
 * Checks the reading of /proc/self/mountinfo text, the choice of the mount that holds a path, and
 * the file system names shown for a mount or a boot sector. Fixed text and sectors built in memory
 * stand in for the machine's own mounts.
 */
#include "os/mounts.h"

#include <gtest/gtest.h>

namespace {

// Before the " - " a line may have no optional fields, one or two. Blanks and backslashes in paths
// are written in octal, \040 and \134.
const char* kMountinfo =
    "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "46 22 0:41 / /tmp/nt/m rw,relatime - fuse /tmp/nt/img rw,user_id=0\n"
    "47 22 8:17 /sub /mnt/with\\040blank rw master:3 shared:7 - vfat /dev/sdb1 rw\n"
    "garbage line\n"
    "48 22 8:18 / /mnt rw - ext4 /dev/sdc\\134x rw\n"
    "49 48 8:19 / /mnt rw - xfs /dev/sdd rw\n";

TEST(Mountinfo, ParsesFieldsAndUndoesEscapes) {
    auto m = os::parse_mountinfo(kMountinfo);
    // Six lines give five mounts: the garbage line is skipped and does not fail the rest.
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0].mount_point, "/");
    EXPECT_EQ(m[0].fs_type, "ext4");
    EXPECT_EQ(m[0].dev_major, 254u);
    EXPECT_EQ(m[1].source, "/tmp/nt/img");
    EXPECT_EQ(m[2].mount_point, "/mnt/with blank");
    EXPECT_EQ(m[2].root, "/sub");
    EXPECT_EQ(m[2].fs_type, "vfat");
    EXPECT_EQ(m[3].source, "/dev/sdc\\x");
}

TEST(Mountinfo, MountHoldingTakesTheDeepestAndLastMount) {
    auto m = os::parse_mountinfo(kMountinfo);
    EXPECT_EQ(os::mount_holding(m, "/home/x")->mount_point, "/");
    EXPECT_EQ(os::mount_holding(m, "/tmp/nt/m")->fs_type, "fuse");
    EXPECT_EQ(os::mount_holding(m, "/tmp/nt/m/a/b")->fs_type, "fuse");
    // A mount matches whole path components, so /tmp/nt/mm is not under /tmp/nt/m and falls to the
    // root mount.
    EXPECT_EQ(os::mount_holding(m, "/tmp/nt/mm")->fs_type, "ext4");
    // Two mounts on /mnt: the later hides the earlier.
    EXPECT_EQ(os::mount_holding(m, "/mnt/y")->fs_type, "xfs");
}

TEST(Mountinfo, FileSystemNames) {
    struct Case {
        const char* type;
        const char* name;
    } cases[] = {{"ntfs3", "NTFS"}, {"ntfs", "NTFS"},   {"vfat", "FAT32"},
                 {"msdos", "FAT"},  {"exfat", "exFAT"}, {"btrfs", "btrfs"}};
    for (const auto& c : cases) {
        os::MountInfo m;
        m.fs_type = c.type;
        EXPECT_EQ(os::file_system_name(m), c.name) << c.type;
    }
    std::string sector(512, '\0');
    // The 8-byte OEM name starts at byte 3 of a boot sector, padded with blanks.
    sector.replace(3, 8, "NTFS    ");
    EXPECT_EQ(os::boot_sector_file_system(sector), "NTFS");
    sector.replace(3, 8, "EXFAT   ");
    EXPECT_EQ(os::boot_sector_file_system(sector), "exFAT");
    sector.replace(3, 8, "MSDOS5.0");
    EXPECT_EQ(os::boot_sector_file_system(sector), "");
}

}  // namespace
