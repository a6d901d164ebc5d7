// End to end: `tarn index` of an ntfs-3g mount reads the volume's $MFT, and the index it saves
// holds what ntfsls lists; a sub-folder of the same mount is walked.
#include <gtest/gtest.h>

#include "fixtures/ntfs_images.h"
#include "support/test_support.h"
#include "table/index_file.h"

namespace {

TEST(IndexByMft, MountOfAnNtfsImageIsReadFromItsMft) {
    const std::string why = ntfs_images::fuse_unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    testing_support::TempDir dir;
    const std::string image = dir.file("volume.img");
    ASSERT_EQ(ntfs_images::make_image(image, 32 * 1048576, 4096, "standard"), "");
    const std::string mount_point = dir.file("mnt");
    ntfs_images::FuseMount mount(image, mount_point);
    ASSERT_TRUE(mount.mounted()) << mount.error();
    const std::string index = dir.file("data/index.tarn");

    auto r =
        testing_support::run_tarn({"index", mount_point}, {"TARN_INDEX=" + index, "TARN_VERBOSE="});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("$MFT: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(mount_point + ": $MFT 0 MB read and parsed in "), std::string::npos)
        << r.err;
    auto table = tarn::load_index(index);
    ASSERT_TRUE(table) << table.error().text();
    ASSERT_EQ(table->root_records.size(), 1u);
    EXPECT_EQ(table->root_records[0], (tarn::RootRecord{"NTFS", "", 0, 0}));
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
