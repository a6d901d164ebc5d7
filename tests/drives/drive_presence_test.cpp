/*
 * Checks how a recorded root is judged to be there or not from the mounts of the moment.
 * FakeDrives supplies the mount table and the UUIDs; identity_at gives the identity to record, and
 * DrivePresence compares it with what holds the path now. there() gives a yes or no, while find()
 * also hands back the identity found. A DrivePresence remembers the mount it first saw for a root
 * without an identity, so the order of calls on one object matters.
 */
#include "drives/drive_presence.h"

#include <gtest/gtest.h>

#include "support/fake_drives.h"

namespace {

using testing_support::FakeDrives;
using testing_support::mount_line;

// The root file system is in each table, so a path whose disk is unmounted still lies on some file
// system, just not the recorded one.
const std::string kRoot = mount_line(1, "/", "ext4", "/dev/sda1");

// A disk recorded when it was mounted at /mnt/disk is there only while the same file system is
// mounted there; a folder root on it only while that file system holds the folder.
TEST(DrivePresence, RecordedDiskIsThereOnlyWhileTheSameFileSystemIsMountedThere) {
    FakeDrives drives(kRoot + mount_line(40, "/mnt/disk", "ext4", "/dev/sdx1"));
    drives.set_uuid("/dev/sdx1", "uuid-x");
    const tarn::RootIdentity drive = drives.identity_at("/mnt/disk");
    const tarn::RootIdentity folder = drives.identity_at("/mnt/disk/docs");
    ASSERT_TRUE(drive.drive);
    ASSERT_FALSE(folder.drive);
    // fs_root is the path inside the file system, not in the folder tree: with the disk mounted at
    // /mnt/disk, /mnt/disk/docs is /docs.
    EXPECT_EQ(drive.fs_root, "/");
    EXPECT_EQ(folder.fs_root, "/docs");

    struct Case {
        const char* what;
        std::string mountinfo;
        bool there;
    };
    // The last two cases keep device and UUID and differ only in fs_root. Mounted at /mnt, the
    // path /mnt/disk is /disk on the file system; with /docs bound there it is /docs. Neither is
    // the recorded /.
    const Case cases[] = {
        {"mounted as it was", kRoot + mount_line(40, "/mnt/disk", "ext4", "/dev/sdx1"), true},
        {"unmounted: the folder lies on the disk above", kRoot, false},
        {"back under another device name, known by its UUID",
         kRoot + mount_line(41, "/mnt/disk", "ext4", "/dev/sdy1"), true},
        {"another file system of the same type at the path",
         kRoot + mount_line(42, "/mnt/disk", "ext4", "/dev/sdz1"), false},
        {"another file system mounted on top of it",
         kRoot + mount_line(40, "/mnt/disk", "ext4", "/dev/sdx1") +
             mount_line(43, "/mnt/disk", "tmpfs", "tmpfs"),
         false},
        {"mounted one folder higher up", kRoot + mount_line(40, "/mnt", "ext4", "/dev/sdx1"),
         false},
        {"a sub-folder of it bound at the path",
         kRoot + "40 1 8:40 /docs /mnt/disk rw - ext4 /dev/sdx1 rw\n", false},
    };
    for (const Case& c : cases) {
        // Each case gets its own drives and presence, so nothing remembered from one can sway the
        // next. sdx1 and sdy1 share a UUID, which is what makes the renamed disk the same one.
        FakeDrives now(c.mountinfo);
        now.set_uuid("/dev/sdx1", "uuid-x");
        now.set_uuid("/dev/sdy1", "uuid-x");
        now.set_uuid("/dev/sdz1", "uuid-z");
        tarn::DrivePresence presence(now);
        EXPECT_EQ(presence.there("/mnt/disk", "ext4", drive), c.there) << c.what;
        EXPECT_EQ(presence.there("/mnt/disk/docs", "ext4", folder), c.there) << c.what;
    }
}

// No UUID is set here, so a new device name makes it another disk, whereas the test above accepts
// the same change because the UUID agrees.
TEST(DrivePresence, WithoutAUuidTheDeviceAndSourceTellDisksApart) {
    FakeDrives drives(kRoot + mount_line(40, "/mnt/disk", "ext4", "/dev/sdx1"));
    const tarn::RootIdentity drive = drives.identity_at("/mnt/disk");
    tarn::DrivePresence presence(drives);
    EXPECT_TRUE(presence.there("/mnt/disk", "ext4", drive));
    drives.set_mountinfo(kRoot + mount_line(41, "/mnt/disk", "ext4", "/dev/sdy1"));
    EXPECT_FALSE(presence.there("/mnt/disk", "ext4", drive));
    // The identity the check gives is the one to record from now on.
    drives.set_mountinfo(kRoot + mount_line(40, "/mnt/disk", "ext4", "/dev/sdx1"));
    // Having been judged absent a moment ago does not stick: the disk is found again as soon as
    // its mount is back.
    EXPECT_EQ(presence.find("/mnt/disk", "ext4", drive), drive);
}

TEST(DrivePresence, RootSavedWithoutItsIdentityIsJudgedByTheMountFirstSeen) {
    FakeDrives drives(kRoot);
    tarn::DrivePresence presence(drives);
    // At first sight by the file system recorded: another one holds the path now.
    EXPECT_FALSE(presence.there("/mnt/disk", "vfat", {}));
    drives.set_mountinfo(kRoot + mount_line(40, "/mnt/disk", "vfat", "/dev/sdx1"));
    std::optional<tarn::RootIdentity> seen = presence.find("/mnt/disk", "vfat", {});
    ASSERT_TRUE(seen.has_value());
    EXPECT_TRUE(seen->drive);
    EXPECT_EQ(seen->source, "/dev/sdx1");
    // From then on by that mount.
    drives.set_mountinfo(kRoot + mount_line(41, "/mnt/disk", "vfat", "/dev/sdy1"));
    // Same type and same empty identity as the call that succeeded; only the remembered /dev/sdx1
    // tells the two disks apart.
    EXPECT_FALSE(presence.there("/mnt/disk", "vfat", {}));
    drives.set_mountinfo(kRoot);
    EXPECT_FALSE(presence.there("/mnt/disk", "vfat", {}));
}

TEST(DrivePresence, UnreadableMountsCountAsThere) {
    // A mount table that can't be read says nothing about the disk, so the root is not reported as
    // gone.
    class Unreadable : public FakeDrives {
      public:
        os::Result<std::vector<os::MountInfo>> mounts() override {
            return std::unexpected(os::Error::from_errno(EACCES));
        }
    } drives;
    tarn::DrivePresence presence(drives);
    tarn::RootIdentity recorded{true, "u", "m:8:1", "/dev/sdx1", "ext4", "/"};
    auto found = presence.find("/mnt/disk", "ext4", recorded);
    ASSERT_TRUE(found.has_value());
    // The identity handed back is not a known one, which lets a caller tell this answer from a
    // disk that was really recognised.
    EXPECT_FALSE(found->known());
}

}  // namespace
