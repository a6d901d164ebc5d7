// The Linux volume behind an ntfs-3g mount: only the mount point of a whole NTFS file system
// opens, the scan through it reads the image the mount serves, and `tarn index` of the mount
// reads its $MFT and saves what ntfsls lists.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "fixtures/ntfs_images.h"
#include "ntfs/mft_scan.h"
#include "ntfs/volume.h"
#include "os/mounts.h"
#include "support/test_support.h"
#include "table/index_file.h"
#include "table/table.h"

namespace {

TEST(Mountinfo, KeepsTheSuperOptions) {
    auto m = os::parse_mountinfo(
        "46 28 0:41 / /tmp/m rw,relatime - fuse /tmp/img rw,user_id=0,group_id=0,allow_other\n"
        "47 28 0:42 / /tmp/n rw - fuse /tmp/img rw\n");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].super_options, "rw,user_id=0,group_id=0,allow_other");
    EXPECT_EQ(m[1].super_options, "rw");
}

// A standard image mounted through ntfs-3g, where root and /dev/fuse are there.
class NtfsMount : public testing::Test {
  protected:
    void SetUp() override {
        const std::string why = ntfs_images::fuse_unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        mounted_ = std::make_unique<ntfs_images::MountedImage>("standard");
        ASSERT_EQ(mounted_->error(), "");
    }
    const std::string& image() const { return mounted_->image; }
    const std::string& mount_point() const { return mounted_->mount_point; }
    std::string file(const std::string& name) const { return mounted_->file(name); }

  private:
    std::unique_ptr<ntfs_images::MountedImage> mounted_;
};

TEST_F(NtfsMount, OnlyTheMountPointOfAWholeNtfsVolumeOpens) {
    const std::string& image = this->image();
    const std::string& mount_point = this->mount_point();
    testing_support::TempDir dir;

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
    ASSERT_TRUE(tarn::fill_from_mft(table, root, false));
    EXPECT_EQ(ntfs_images::table_listing(table, root), ntfs_images::ntfsls_listing(image));
}

// End to end: the real binary on the mount.
TEST_F(NtfsMount, TarnIndexReadsTheMftOfTheMount) {
    const std::string& image = this->image();
    const std::string& mount_point = this->mount_point();
    const std::string index = file("data/index.tarn");

    auto r =
        testing_support::run_tarn({"index", mount_point}, {"TARN_INDEX=" + index, "TARN_VERBOSE="});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("$MFT: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(mount_point + ": $MFT 0 MB read and parsed in "), std::string::npos)
        << r.err;
    auto table = tarn::load_index(index);
    ASSERT_TRUE(table) << table.error().text();
    ASSERT_EQ(table->root_records.size(), 1u);
    tarn::RootRecord record = table->root_records[0];
    // The image's file system, told again by its serial number after a remount.
    EXPECT_TRUE(record.identity.drive);
    EXPECT_EQ(record.identity.uuid.size(), 16u) << record.identity.uuid;
    EXPECT_TRUE(record.identity.device.starts_with("f:")) << record.identity.device;
    EXPECT_EQ(record.identity.source, image);
    record.identity = {};
    EXPECT_EQ(record, (tarn::RootRecord{"NTFS", "", 0, 0}));
    EXPECT_EQ(table->name(0), mount_point);
    EXPECT_EQ(table->refs[0], 5 | (uint64_t{5} << 48));
    EXPECT_EQ(ntfs_images::table_listing(*table, 0), ntfs_images::ntfsls_listing(image));

    // A folder inside the volume is walked: no $MFT line, no file references.
    auto walked = testing_support::run_tarn({"index", mount_point + "/docs"},
                                            {"TARN_INDEX=" + index, "TARN_VERBOSE="});
    ASSERT_EQ(walked.exit_code, 0) << walked.err;
    EXPECT_EQ(walked.err.find("$MFT"), std::string::npos) << walked.err;
    auto sub = tarn::load_index(index);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->refs[0], 0u);
    EXPECT_EQ(sub->size(), 7u);  // docs, readme.txt, shared.txt, a, a/b, a/b/c, deep.txt
}

}  // namespace
