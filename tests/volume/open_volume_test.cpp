// The Linux volume behind a mount: only the mount point of a whole NTFS file system opens,
// and the scan through it reads the image the mount serves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "fixtures/ntfs_images.h"
#include "os/mounts.h"
#include "support/test_support.h"
#include "table/table.h"
#include "volume/mft_scan.h"
#include "volume/volume.h"

namespace {

TEST(Mountinfo, KeepsTheSuperOptions) {
    auto m = os::parse_mountinfo(
        "46 28 0:41 / /tmp/m rw,relatime - fuse /tmp/img rw,user_id=0,group_id=0,allow_other\n"
        "47 28 0:42 / /tmp/n rw - fuse /tmp/img rw\n");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].super_options, "rw,user_id=0,group_id=0,allow_other");
    EXPECT_EQ(m[1].super_options, "rw");
}

TEST(OpenVolume, OnlyTheMountPointOfAWholeNtfsVolume) {
    const std::string why = ntfs_images::fuse_unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    testing_support::TempDir dir;
    const std::string image = dir.file("volume.img");
    ASSERT_EQ(ntfs_images::make_image(image, 32 * 1048576, 4096, "standard"), "");
    const std::string mount_point = dir.file("mnt");
    ntfs_images::FuseMount mount(image, mount_point);
    ASSERT_TRUE(mount.mounted()) << mount.error();

    tarn::VolumeHandle volume = tarn::open_volume(mount_point);
    ASSERT_TRUE(volume);
    auto data = tarn::query_volume_data(*volume);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->bytes_per_cluster, 4096u);
    EXPECT_EQ(data->bytes_per_record, 1024u);
    EXPECT_EQ(volume->size(), 32u * 1048576);
    EXPECT_FALSE(volume->query_journal());  // no Linux driver writes the change journal

    const std::string link = dir.file("link-to-mnt");
    std::filesystem::create_directory_symlink(mount_point, link);
    EXPECT_TRUE(tarn::open_volume(link));
    EXPECT_TRUE(tarn::open_volume(mount_point + "/"));
    EXPECT_FALSE(tarn::open_volume(mount_point + "/docs"));
    EXPECT_FALSE(tarn::open_volume(dir.path()));
    EXPECT_FALSE(tarn::open_volume("/"));
    EXPECT_FALSE(tarn::open_volume("/proc"));
    EXPECT_FALSE(tarn::open_volume(dir.file("missing")));
    EXPECT_FALSE(tarn::open_volume(""));

    // A bind mount of a sub-folder is not the volume's root.
    const std::string bound = dir.file("bound");
    std::filesystem::create_directory(bound);
    ASSERT_EQ(ntfs_images::run_command({"mount", "--bind", mount_point + "/docs", bound}).exit_code,
              0);
    EXPECT_FALSE(tarn::open_volume(bound));
    ntfs_images::run_command({"umount", bound});

    // The scan through the real volume lists what ntfsls lists.
    tarn::Table table;
    const uint32_t root = table.add_root(mount_point, "NTFS");
    ASSERT_TRUE(tarn::fill_from_mft(table, root));
    EXPECT_EQ(ntfs_images::table_listing(table, root), ntfs_images::ntfsls_listing(image));
}

}  // namespace
