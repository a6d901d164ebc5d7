// A followed NTFS drive read again whole: the volume is asked again, through a handle opened
// anew when the old one went stale, and no lock of the index is held while that reads the disk.
#include "track/volume_reread.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <future>

#include "fixtures/ntfs_images.h"
#include "ntfs/journal_query.h"
#include "ntfs/mft_scan.h"
#include "support/fake_drives.h"
#include "support/scripted_volume.h"
#include "support/table_paths.h"
#include "support/test_support.h"

namespace {

using ntfs_writer::reference;

TEST(VolumeReread, AStaleHandleIsReplacedWithoutHoldingTheLock) {
    testing_support::TempDir dir;
    const std::string root = dir.file("drive");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    testing_support::FakeDrives drives{testing_support::mount_line(1, "/", "ext4", "/dev/sda1") +
                                       testing_support::mount_line(40, root, "NTFS", "/dev/sdx1")};
    tarn::DrivePresence presence{drives};

    ntfs_images::SyntheticVolume image;
    image.put_system_records();
    image.put_entry(16, false, {{reference(5, 5), "a.txt"}}, 3);
    auto drive = std::make_shared<testing_support::ScriptedDrive>();
    drive->bytes = std::make_shared<const std::vector<uint8_t>>(image.image());

    tarn::SharedIndex shared = tarn::make_shared_index();
    // Whether another thread could take the write lock at each open of the volume.
    std::atomic<int> opens_under_lock{0};
    tarn::DiskAccess disks{presence, [&](std::string_view r) {
                               auto free = std::async(std::launch::async, [&] {
                                   if (!shared->mutex.try_lock()) return false;
                                   shared->mutex.unlock();
                                   return true;
                               });
                               if (!free.get()) ++opens_under_lock;
                               return testing_support::scripted_opener(drive)(r);
                           }};
    {
        tarn::Table& t = shared->table;
        const uint32_t entry = t.add_root(root, "NTFS");
        ASSERT_TRUE(tarn::fill_from_mft(t, entry, false, disks.opener));
        t.children = t.build_children_map();
    }
    std::vector<tarn::VolumeState> volumes(1);
    volumes[0].volume = disks.opener(root);
    volumes[0].bytes_per_record = 1024;
    volumes[0].bytes_per_cluster = 4096;

    // The drive went away and came back with another journal: the old handle answers no more.
    drive->unplug();
    drive->plug_in();
    drive->journal = testing_support::FakeJournal(0x2A);
    EXPECT_TRUE(tarn::refresh_volume_after_reread(shared, 0, volumes, tarn::Settings{}, disks));
    EXPECT_EQ(opens_under_lock.load(), 0);
    EXPECT_EQ(volumes[0].usn_journal_id, 0x2Au);
    ASSERT_TRUE(volumes[0].volume);
    EXPECT_TRUE(volumes[0].volume->query_journal());
    // The maps name the new entries.
    const tarn::Table& t = shared->table;
    const uint32_t a = testing_support::live_entry_at(t, root + "/a.txt");
    ASSERT_NE(a, tarn::kNoEntry);
    EXPECT_EQ(volumes[0].entries_of_ref(t, t.refs[a]), std::vector<uint32_t>{a});
}

}  // namespace
