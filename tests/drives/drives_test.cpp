/*
 * Tests which mounts list_local_disks() takes as drives and which folders it records as mount
 * points, using made-up machines. FakeDrives parses mountinfo text with the real parser and
 * answers the kind of each source from a map, so the choice of drives runs without any real disk.
 * The large sample covers what is left out, the order and the identity; a table of small samples
 * covers several mounts of one device. The last test asks the real os::drive_kind() instead.
 */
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
        // Makes the mount table unreadable, as when the file may not be opened.
        if (fail_) return std::unexpected(os::Error::from_errno(EACCES));
        return os::parse_mountinfo(mountinfo_);
    }
    os::DriveKind drive_kind(const os::MountInfo& m) override {
        auto it = kinds_.find(m.source);
        // A source missing from the map has no storage behind it. proc, tmpfs and the network
        // share in the sample are left out of the map for this reason.
        return it == kinds_.end() ? os::DriveKind::none : it->second;
    }
    std::string file_system_name(const os::MountInfo& m) override {
        // The FUSE image holds NTFS, as its boot sector would say.
        if (m.fs_type == "fuse" && m.source.ends_with(".img")) return "NTFS";
        // An invented type, for a disk whose file system cannot be named. Other types get their
        // name from the real function.
        if (m.fs_type == "nameless") return "";
        return os::file_system_name(m);
    }
    bool fail_ = false;

  private:
    std::string mountinfo_;
    std::map<std::string, os::DriveKind> kinds_;
};

// The fields used here are the device numbers, the folder of the file system shown, the mount
// point and, after the dash, the type and source. \040 is mountinfo's way of writing a space.
// Device 8:2 appears twice, once by a sub-folder and once whole, and /mnt/twice is mounted twice.
// The order of the lines matters.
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

// Says which sources are disks, and of what kind. A removable one still counts as a local drive,
// while optical and RAM ones are passed over.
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
    // The sample has 15 lines. Without the root there are 14, and /mnt/twice counts once, which
    // leaves 13.
    EXPECT_EQ(disks.mount_folders.size(), 13u);
}

TEST(LocalDisks, TrailingSlashIsDroppedAndUnreadableMountsGiveNothing) {
    FakeDrives source("60 1 8:1 / /mnt/data/ rw - ext4 /dev/sdc1 rw\n",
                      {{"/dev/sdc1", os::DriveKind::fixed}});
    tarn::LocalDisks disks = tarn::list_local_disks(source);
    EXPECT_TRUE(disks.mount_folders.contains("/mnt/data"));
    EXPECT_EQ(disks.mount_folders.size(), 1u);

    // The same source now fails, and the result is an empty list and an empty set rather than the
    // earlier values.
    source.fail_ = true;
    disks = tarn::list_local_disks(source);
    EXPECT_TRUE(disks.drives.empty());
    EXPECT_TRUE(disks.mount_folders.empty());
}

// Mounts of one device are told apart by the folder of the file system they show (and, on
// btrfs, the sub-volume): each part of a disk is read once, where it was mounted first (listed
// first in mountinfo, whatever the mount IDs and the paths' byte order say).
TEST(LocalDisks, SubVolumesAndBindMountsAreEachReadOnce) {
    struct Case {
        const char* what;
        std::string mountinfo;
        std::vector<std::string> drives;
    };
    const std::string root = "28 1 254:0 / / rw - ext4 /dev/vda rw\n";
    // Builds one btrfs line. All of them share device 0:40 and the source, so only the folder and
    // the sub-volume number tell the mounts apart. The folder is given twice, as the mount's root
    // and as subvol=.
    auto btrfs = [](int id, const char* folder, const char* at, int subvolume) {
        return std::to_string(id) + " 28 0:40 " + folder + " " + at + " rw - btrfs /dev/sdb2 " +
               "rw,space_cache=v2,subvolid=" + std::to_string(subvolume) + ",subvol=" + folder +
               "\n";
    };
    // In the case bound at a second path, ID 41 at /srv/data is listed before ID 40 at /data. The
    // first line wins, although both the lower ID and the path order favour /data. In the case of
    // similar names, /export begins with /ex but is not inside it, so both are kept.
    const Case cases[] = {
        {"sub-volumes mounted only by subvol=",
         btrfs(40, "/@", "/", 256) + btrfs(41, "/@home", "/home", 257),
         {"/", "/home"}},
        {"the top level does not cover the sub-volumes a walk of it does not enter",
         root + btrfs(40, "/", "/mnt/pool", 5) + btrfs(41, "/@home", "/home", 257),
         {"/", "/home", "/mnt/pool"}},
        {"a bind of a folder inside a sub-volume is covered by it",
         root + btrfs(40, "/@home", "/home", 257) + btrfs(41, "/@home/u/music", "/srv/music", 257),
         {"/", "/home"}},
        {"a whole file system bound at a second path is read where it was mounted first",
         root + "41 28 8:17 / /srv/data rw - ext4 /dev/sdc1 rw\n" +
             "40 28 8:17 / /data rw - ext4 /dev/sdc1 rw\n",
         {"/", "/srv/data"}},
        {"a bind of a sub-folder alone is a drive of its own",
         root + "40 28 8:17 /export /srv/export rw - ext4 /dev/sdc1 rw\n",
         {"/", "/srv/export"}},
        {"a bind of a sub-folder that sorts first is still covered by the whole",
         root + "40 28 8:17 /export /a rw - ext4 /dev/sdc1 rw\n" +
             "41 28 8:17 / /srv/data rw - ext4 /dev/sdc1 rw\n",
         {"/", "/srv/data"}},
        {"a folder whose name only begins like the bound one is not below it",
         root + "40 28 8:17 /ex /a rw - ext4 /dev/sdc1 rw\n" +
             "41 28 8:17 /export /b rw - ext4 /dev/sdc1 rw\n",
         {"/", "/a", "/b"}},
        {"the root bound into a container folder stays the root",
         root + "40 28 254:0 / /var/lib/box/root rw - ext4 /dev/vda rw\n",
         {"/"}},
    };
    for (const Case& c : cases) {
        // All three sources are fixed disks, so a mount missing from the result was dropped
        // because another one covers it and not for its kind.
        std::map<std::string, os::DriveKind> kinds = {{"/dev/vda", os::DriveKind::fixed},
                                                      {"/dev/sdb2", os::DriveKind::fixed},
                                                      {"/dev/sdc1", os::DriveKind::fixed}};
        FakeDrives source(c.mountinfo, kinds);
        std::vector<std::string> drives;
        for (const auto& d : tarn::list_local_disks(source).drives) {
            drives.push_back(d.path);
            EXPECT_TRUE(d.identity.drive) << c.what;
        }
        EXPECT_EQ(drives, c.drives) << c.what;
    }
}

TEST(LocalDisks, EachDriveCarriesTheIdentityOfItsMount) {
    FakeDrives source(kMachine, kKinds);
    tarn::LocalDisks disks = tarn::list_local_disks(source);
    ASSERT_EQ(disks.drives.size(), 5u);
    // Byte order puts / and /Data first, so /home is at index 2. The path is asserted too, in case
    // the order changes.
    const tarn::RootSpec& home = disks.drives[2];
    ASSERT_EQ(home.path, "/home");
    // FakeDrives does not override identity(), so the base class fills it in. There is no UUID
    // here; the device is m: and the numbers 8:2 from mountinfo, and the last field is the folder
    // of the file system that is mounted.
    EXPECT_EQ(home.identity, (tarn::RootIdentity{true, "", "m:8:2", "/dev/sda2", "ext4", "/"}));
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
    // The type alone does not make a drive: ext4 on a device that does not exist still has no
    // kind.
    EXPECT_EQ(os::drive_kind(missing), os::DriveKind::none);
}

}  // namespace
