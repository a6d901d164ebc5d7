/*
 * Builds mount descriptions by hand and checks what identity the code derives from each: a UUID, a
 * device string, overlay layers or a sub-volume number. No file system is mounted, so the tests
 * need no root. The device string has a prefix for its origin: `f:` for an image file, `o:` for
 * overlay layers, `m:` for the bare device numbers.
 */
#include "os/file_system_id.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/loop_mounts.h"
#include "support/test_support.h"

namespace {

using testing_support::run_command;
using testing_support::TempDir;

// The fixed numbers 0 and 61 come back in the fallback identity `m:0:61`.
os::MountInfo mount_of(const std::string& type, const std::string& source) {
    os::MountInfo m;
    m.fs_type = type;
    m.source = source;
    m.dev_major = 0;
    m.dev_minor = 61;
    return m;
}

TEST(FileSystemId, UuidOfTheImageBehindAFuseMountFromItsSuperblock) {
    TempDir dir;
    const std::string image = dir.file("disk.img");
    std::ofstream(image).close();
    // Growing the empty file to 8 << 20 = 8,388,608 bytes gives mkfs.ext4 a disk to format without
    // writing its content first.
    std::filesystem::resize_file(image, 8 << 20);
    const char* uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    auto mkfs = run_command({"mkfs.ext4", "-q", "-F", "-U", uuid, image});
    if (mkfs.exit_code != 0) GTEST_SKIP() << "no mkfs.ext4 here: " << mkfs.output;

    EXPECT_EQ(os::file_system_uuid(mount_of("fuseblk", image)), uuid);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(os::mount_device(mount_of("fuseblk", image)),
              "f:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    // Only a FUSE mount names an image file as its source; a FIFO is never opened to be read.
    EXPECT_EQ(os::file_system_uuid(mount_of("ext4", image)), "");
    // Nobody writes to this FIFO, so a blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(os::file_system_uuid(mount_of("fuse", dir.file("fifo"))), "");
    // Nothing to read: the numbers mountinfo gives.
    EXPECT_EQ(os::file_system_uuid(mount_of("tmpfs", "tmpfs")), "");
    EXPECT_EQ(os::mount_device(mount_of("tmpfs", "tmpfs")), "m:0:61");
}

TEST(FileSystemId, AnOverlayIsItsLayersWithTheirPathsResolved) {
    TempDir dir;
    for (const char* folder : {"lower", "upper", "work"}) {
        std::filesystem::create_directories(dir.file(folder));
    }
    std::filesystem::create_directory_symlink(dir.file("lower"), dir.file("link"));
    // The temporary folder may itself lie behind a link, so the expected paths start from its
    // canonical form.
    const std::string real = std::filesystem::canonical(dir.path());
    os::MountInfo m = mount_of("overlay", "overlay");
    // The link and `upper/../lower` both resolve to the same lower folder, which stays listed
    // twice. `relative` and `/gone` stay as written, while `rw` and `uuid=on` drop out.
    m.super_options = "rw,lowerdir=" + dir.file("link") + ":" + dir.file("upper/../lower") +
                      ":relative:/gone,upperdir=" + dir.file("upper") +
                      ",workdir=" + dir.file("work") + ",uuid=on";
    const std::string layers = "lowerdir=" + real + "/lower:" + real + "/lower:relative:/gone," +
                               "upperdir=" + real + "/upper,workdir=" + real + "/work";
    EXPECT_EQ(os::overlay_layers(m), layers);
    // Another mount of the same layers, with another name and device number, is the same.
    m.source = "other";
    m.dev_minor = 99;
    EXPECT_EQ(os::mount_device(m), "o:" + layers);
    m.fs_type = "tmpfs";
    EXPECT_EQ(os::overlay_layers(m), "");
}

TEST(FileSystemId, SubVolumeOfABtrfsMount) {
    os::MountInfo m = mount_of("btrfs", "/dev/sdb2");
    m.super_options = "rw,relatime,space_cache=v2,subvolid=257,subvol=/@home";
    EXPECT_EQ(os::mount_subvolume(m), "257");
    m.super_options = "rw,subvolid=5";
    EXPECT_EQ(os::mount_subvolume(m), "5");
    m.super_options = "rw";
    EXPECT_EQ(os::mount_subvolume(m), "");
    m.fs_type = "ext4";
    // The option alone is not enough: a subvolid on another type of file system gives an empty
    // answer.
    m.super_options = "rw,subvolid=9";
    EXPECT_EQ(os::mount_subvolume(m), "");
}

}  // namespace
