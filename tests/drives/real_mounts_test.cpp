// The drive list and `tarn index` over real mounts: an ext4 disk inside an ext4 disk, bound
// whole at a path that sorts before its own, an xfs bound whole at a second path and a
// sub-folder of it at a third, and a btrfs whose two sub-volumes are mounted only by subvol=.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "drives/drives.h"
#include "read/index_command.h"
#include "support/loop_mounts.h"
#include "support/table_paths.h"

namespace {

using testing_support::LoopMounts;
using testing_support::run_command;
namespace fs = std::filesystem;

// The system's own mounts, but only those inside the test's folder: the real mountinfo,
// sources, superblocks and kinds, without the rest of the machine.
class MountsInside : public tarn::DriveSource {
  public:
    explicit MountsInside(std::string base) : base_(std::move(base)) {}
    // A failed read of the system's table is passed on unchanged. The slash added to the base
    // keeps out neighbours that merely begin alike: with base /tmp/a, a mount at /tmp/ab is
    // dropped and /tmp/a/x stays.
    os::Result<std::vector<os::MountInfo>> mounts() override {
        auto all = system().mounts();
        if (!all) return all;
        std::erase_if(
            *all, [&](const os::MountInfo& m) { return !m.mount_point.starts_with(base_ + "/"); });
        return all;
    }
    os::DriveKind drive_kind(const os::MountInfo& m) override { return system().drive_kind(m); }
    std::string file_system_name(const os::MountInfo& m) override {
        return system().file_system_name(m);
    }
    // Handed to the system source as well, so that the UUIDs and device texts checked below are
    // those of the real loop disks.
    tarn::RootIdentity identity(const os::MountInfo& m) override { return system().identity(m); }

  private:
    static tarn::DriveSource& system() { return tarn::system_drive_source(); }
    std::string base_;
};

class RealMounts : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (std::string why = LoopMounts::unavailable({"ext4", "xfs", "btrfs"}); !why.empty()) {
            skipped_ = why;
            return;
        }
        mounts_ = new LoopMounts;
        LoopMounts& m = *mounts_;
        const std::string outer = m.make_image("outer.img", "ext4", 16);
        const std::string inner = m.make_image("inner.img", "ext4", 16);
        const std::string xfs =
            m.make_image("xfs.img", "xfs", 300);  // sparse: the least mkfs.xfs takes
        const std::string btrfs = m.make_image("btrfs.img", "btrfs", 120);
        bool ok = !outer.empty() && !inner.empty() && !xfs.empty() && !btrfs.empty() &&
                  m.mount(outer, m.path("outer")) && m.mount(inner, m.path("outer/disk")) &&
                  m.mount(xfs, m.path("xfs")) && m.mount(btrfs, m.path("top"));
        if (ok) {
            fs::create_directories(m.path("outer/disk/docs"));
            fs::create_directories(m.path("xfs/sub"));
            for (const char* f :
                 {"outer/o.txt", "outer/disk/docs/d.txt", "xfs/x.txt", "xfs/sub/s.txt"}) {
                testing_support::write_file(m.path(f), f);
            }
            for (const char* volume : {"@a", "@b"}) {
                ok = ok &&
                     run_command({"btrfs", "-q", "subvolume", "create", m.path("top/") + volume})
                             .exit_code == 0;
                testing_support::write_file(m.path("top/") + volume + "/in " + volume, "");
            }
            ok = ok && m.unmount(m.path("top")) && m.mount(btrfs, m.path("sub_a"), "subvol=@a") &&
                 m.mount(btrfs, m.path("sub_b"), "subvol=@b") &&
                 m.bind(m.path("xfs"), m.path("xfs_bind")) &&
                 m.bind(m.path("xfs/sub"), m.path("xfs_sub")) &&
                 m.bind(m.path("outer"), m.path("abind"));
        }
        if (!ok) skipped_ = "cannot set up the mounts: " + m.error();
    }
    static void TearDownTestSuite() {
        delete mounts_;
        mounts_ = nullptr;
    }
    void SetUp() override {
        if (!skipped_.empty()) GTEST_SKIP() << skipped_;
    }

    // Needs mounts_ to be set, so it may be called only from a test that SetUp let through.
    static std::string at(const std::string& name) { return mounts_->path(name); }

    static inline LoopMounts* mounts_ = nullptr;
    static inline std::string skipped_;
};

// A disk bound whole elsewhere is read at the path it was mounted at first, its own mount
// point, whichever sorts first.
TEST_F(RealMounts, DriveListReadsSubVolumesAndABindMountOnce) {
    MountsInside source(mounts_->base());
    tarn::LocalDisks disks = tarn::list_local_disks(source);
    std::map<std::string, tarn::RootIdentity> drives;
    for (const tarn::RootSpec& d : disks.drives) drives[d.path] = d.identity;
    std::set<std::string> paths;
    for (const auto& [path, identity] : drives) paths.insert(path);
    EXPECT_EQ(paths, (std::set<std::string>{at("outer"), at("outer/disk"), at("sub_a"), at("sub_b"),
                                            at("xfs")}));
    for (const char* folder : {"xfs_bind", "xfs_sub", "sub_a", "outer/disk", "abind"}) {
        EXPECT_TRUE(disks.mount_folders.contains(at(folder))) << folder;
    }

    // Each disk by the UUID its superblock holds; the sub-volumes share it and differ by folder.
    auto blkid = run_command({"blkid", "-p", "-s", "UUID", "-o", "value", at("outer.img")});
    ASSERT_EQ(blkid.exit_code, 0) << blkid.output;
    EXPECT_EQ(drives[at("outer")].uuid + "\n", blkid.output);
    EXPECT_NE(drives[at("outer/disk")].uuid, drives[at("outer")].uuid);
    EXPECT_FALSE(drives[at("sub_a")].uuid.empty());
    EXPECT_EQ(drives[at("sub_a")].uuid, drives[at("sub_b")].uuid);
    EXPECT_EQ(drives[at("sub_a")].fs_root, "/@a");
    EXPECT_EQ(drives[at("sub_b")].fs_root, "/@b");
    EXPECT_TRUE(drives[at("xfs")].device.starts_with("b:7:")) << drives[at("xfs")].device;
}

TEST_F(RealMounts, IndexOfTheDrivesListsNoPathTwice) {
    MountsInside source(mounts_->base());
    auto shared = tarn::make_shared_index();
    testing::internal::CaptureStderr();
    const tarn::Settings settings = testing_support::settings_for(mounts_->path("index.tarn"));
    ASSERT_TRUE(tarn::index_command({}, shared, settings, source).has_value());
    testing::internal::GetCapturedStderr();
    const tarn::Table& t = shared->table;
    std::map<std::string, int> seen;
    for (uint32_t e = 0; e < t.size(); ++e) {
        if (!t.is_dead(e)) ++seen[t.entry_path(e)];
    }
    for (const auto& [path, n] : seen) EXPECT_EQ(n, 1) << path;
    for (const char* f : {"outer/o.txt", "outer/disk/docs/d.txt", "xfs/x.txt", "xfs/sub/s.txt",
                          "sub_a/in @a", "sub_b/in @b"}) {
        EXPECT_EQ(seen.count(at(f)), 1u) << f;
    }
    EXPECT_EQ(seen.count(at("xfs_bind/x.txt")), 0u);
    EXPECT_EQ(seen.count(at("xfs_sub/s.txt")), 0u);
    EXPECT_EQ(seen.count(at("abind/o.txt")), 0u);
    // The inner disk is a root, not also a size-0 entry of the outer walk.
    const uint32_t disk = testing_support::live_entry_at(t, at("outer/disk"));
    ASSERT_NE(disk, tarn::kNoEntry);
    EXPECT_EQ(t.parents[disk], tarn::kNoEntry);
    EXPECT_EQ(t.root_records.size(), 5u);
}

}  // namespace
