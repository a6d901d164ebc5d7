#include "drives/drives.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// A machine described by its mountinfo text, with the kind and file-system name of each source.
class FakeDrives : public tarn::DriveSource {
  public:
    FakeDrives(std::string mountinfo, std::map<std::string, os::DriveKind> kinds)
        : mountinfo_(std::move(mountinfo)), kinds_(std::move(kinds)) {}

    os::Result<std::vector<os::MountInfo>> mounts() override {
        if (fail_) return std::unexpected(os::Error::from_errno(EACCES));
        return os::parse_mountinfo(mountinfo_);
    }
    os::DriveKind drive_kind(const os::MountInfo& m) override {
        auto it = kinds_.find(m.source);
        return it == kinds_.end() ? os::DriveKind::none : it->second;
    }
    std::string file_system_name(const os::MountInfo& m) override {
        // The FUSE image holds NTFS, as its boot sector would say.
        if (m.fs_type == "fuse" && m.source.ends_with(".img")) return "NTFS";
        if (m.fs_type == "nameless") return "";
        return os::file_system_name(m);
    }
    bool fail_ = false;

  private:
    std::string mountinfo_;
    std::map<std::string, os::DriveKind> kinds_;
};

const char* kMachine =
    "22 28 0:21 / /proc rw - proc proc rw\n"
    "24 28 0:6 / /dev rw - devtmpfs devtmpfs rw\n"
    "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
    "40 28 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
    "41 28 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
    "42 28 0:50 / /net/share rw - nfs4 server:/export rw\n"
    "43 28 8:2 /srv/data /srv/bound rw - ext4 /dev/sda2 rw\n"
    "44 28 0:51 / /mnt/ntfs rw - fuse /tmp/disk.img rw\n"
    "45 28 253:0 / /mnt/zram rw - ext4 /dev/zram0 rw\n"
    "46 28 8:2 / /home rw - ext4 /dev/sda2 rw\n"
    "47 28 0:52 / /run/user/0 rw - tmpfs tmpfs rw\n"
    "48 28 8:3 / /mnt/odd rw - nameless /dev/sda3 rw\n"
    "49 28 8:4 / /mnt/twice rw - ext4 /dev/sda4 rw\n"
    "50 28 0:53 / /mnt/twice rw - tmpfs tmpfs rw\n"
    "51 28 8:5 / /Data rw - xfs /dev/sda5 rw\n";

const std::map<std::string, os::DriveKind> kKinds = {
    {"/dev/vda", os::DriveKind::fixed},      {"/dev/sdb1", os::DriveKind::removable},
    {"/dev/sr0", os::DriveKind::optical},    {"/dev/sda2", os::DriveKind::fixed},
    {"/tmp/disk.img", os::DriveKind::fixed}, {"/dev/zram0", os::DriveKind::ram},
    {"/dev/sda3", os::DriveKind::fixed},     {"/dev/sda4", os::DriveKind::fixed},
    {"/dev/sda5", os::DriveKind::fixed},
};

TEST(LocalDisks, DrivesAreLocalWholeFileSystemsInByteOrder) {
    FakeDrives source(kMachine, kKinds);
    tarn::LocalDisks disks = tarn::list_local_disks(source);
    std::vector<std::pair<std::string, std::string>> drives;
    for (const auto& d : disks.drives) drives.emplace_back(d.path, d.file_system);
    // Left out: proc and tmpfs (no storage), the CD, the network share, the bind mount of a
    // sub-folder, the RAM disk, a file system without a name, and /mnt/twice, whose ext4 is
    // hidden under a later tmpfs. Upper case sorts before lower case.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"/", "ext4"},         {"/Data", "xfs"}, {"/home", "ext4"}, {"/media/usb stick", "FAT32"},
        {"/mnt/ntfs", "NTFS"},
    };
    EXPECT_EQ(drives, expected);
}

TEST(LocalDisks, MountFolderSetHoldsEveryMountPointButTheRoot) {
    FakeDrives source(kMachine, kKinds);
    tarn::LocalDisks disks = tarn::list_local_disks(source);
    for (const char* folder :
         {"/proc", "/dev", "/media/usb stick", "/media/cd", "/net/share", "/srv/bound", "/mnt/ntfs",
          "/mnt/zram", "/home", "/run/user/0", "/mnt/odd", "/mnt/twice", "/Data"}) {
        EXPECT_TRUE(disks.mount_folders.contains(folder)) << folder;
    }
    EXPECT_FALSE(disks.mount_folders.contains("/"));
    EXPECT_FALSE(disks.mount_folders.contains("/data"));  // compared byte for byte
    EXPECT_EQ(disks.mount_folders.size(), 13u);
}

TEST(LocalDisks, TrailingSlashIsDroppedAndUnreadableMountsGiveNothing) {
    FakeDrives source("60 1 8:1 / /mnt/data/ rw - ext4 /dev/sdc1 rw\n",
                      {{"/dev/sdc1", os::DriveKind::fixed}});
    tarn::LocalDisks disks = tarn::list_local_disks(source);
    EXPECT_TRUE(disks.mount_folders.contains("/mnt/data"));
    EXPECT_EQ(disks.mount_folders.size(), 1u);

    source.fail_ = true;
    disks = tarn::list_local_disks(source);
    EXPECT_TRUE(disks.drives.empty());
    EXPECT_TRUE(disks.mount_folders.empty());
}

TEST(LocalDisks, SystemDriveKinds) {
    // Only what holds on any Linux machine: /proc has no storage behind it.
    os::MountInfo proc;
    proc.mount_point = "/proc";
    proc.fs_type = "proc";
    proc.source = "proc";
    EXPECT_EQ(os::drive_kind(proc), os::DriveKind::none);
    os::MountInfo missing;
    missing.fs_type = "ext4";
    missing.source = "/dev/no-such-device";
    EXPECT_EQ(os::drive_kind(missing), os::DriveKind::none);
}

}  // namespace
