// The change journal replayed on a real NTFS image changed through an ntfs-3g mount: a journal
// scripted with the records Windows would write for each change, and the index after one pass
// of the change tracker compared with what ntfsls lists from the changed image.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <shared_mutex>

#include "base/settings.h"
#include "fixtures/ntfs_images.h"
#include "ntfs/journal_query.h"
#include "ntfs/mft_scan.h"
#include "ntfs/ntfs_layout.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/scripted_volume.h"
#include "support/test_support.h"
#include "track/watch_loop.h"

namespace {

namespace fs = std::filesystem;
using ntfs_images::Listing;
using testing_support::write_file;

// Reason bits of NTFS change journal records. A rename is written as two records, the old name
// with its old parent and then the new name with its new parent. The hard link bit stands for a
// link added as well as for one removed.
constexpr uint32_t kCreate = 0x100, kDelete = 0x200, kRenameOld = 0x1000, kRenameNew = 0x2000,
                   kHardLink = 0x10000, kClose = 0x80000000;

// The entries below "work/" of a listing.
Listing work_part(const Listing& all) {
    Listing out;
    for (const auto& [path, item] : all) {
        // The prefix has no slash, so the work folder itself is compared too. Whatever else the
        // image holds is left out.
        if (path.starts_with("work")) out[path] = item;
    }
    return out;
}

// On an ntfs-3g mount the inode number is the number of the file's record, so this has to be
// called while the image is mounted.
uint64_t inode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// Holds a real NTFS image as a file and presents it to the tracker as a drive at root_path.
// Nothing is mounted there: the mount line is scripted and disks are opened through the scripted
// drive. The image is mounted elsewhere, at mount_point, just to be changed.
class ReplayOnImage : public ::testing::Test {
  protected:
    void SetUp() override {
        // Where FUSE cannot be used the test is skipped and not failed.
        if (std::string why = ntfs_images::fuse_unavailable(); !why.empty()) GTEST_SKIP() << why;
        const std::string error = ntfs_images::make_image(image, 32 * 1048576, 4096, "standard");
        ASSERT_EQ(error, "");
        fs::create_directories(root_path);
    }

    // Changes the image through a read-write mount; unmounted (and so written) on return.
    void through_mount(const std::function<void(const std::string& mnt)>& change) {
        // The mount ends with this scope, so the image must be loaded after the function returns,
        // not inside change.
        ntfs_images::FuseMount mount(image, mount_point, /*read_only=*/false);
        ASSERT_TRUE(mount.mounted()) << mount.error();
        change(mount_point);
    }

    // The file reference a record has in the image as it is now.
    uint64_t reference_now(uint64_t record) {
        // A reference joins the record number with a sequence number that changes when a record is
        // reused. For a new file it can therefore not be derived from the inode alone and is read
        // from the image.
        tarn::MemoryVolume volume(ntfs_images::load_bytes(image));
        auto answer = volume.ntfs_file_record(record);
        EXPECT_TRUE(answer && tarn::reference_record(answer->reference) == record) << record;
        return answer ? answer->reference : 0;
    }

    testing_support::TempDir dir;
    // The members below are initialised in the order they are declared, each using ones above it,
    // so they cannot be reordered freely.
    std::string image = dir.file("volume.img"), mount_point = dir.file("mnt"),
                root_path = dir.file("drive");
    tarn::Settings settings = testing_support::settings_for(dir.file("index.tarn"));
    testing_support::FakeDrives drives{
        testing_support::mount_line(1, "/", "ext4", "/dev/sda1") +
        testing_support::mount_line(40, root_path, "NTFS", "/dev/sdx1")};
    tarn::DrivePresence presence{drives};
    // Shared with the opener, so the test can exchange the bytes and the journal while disks stays
    // as it is.
    std::shared_ptr<testing_support::ScriptedDrive> drive =
        std::make_shared<testing_support::ScriptedDrive>();
    tarn::DiskAccess disks{presence, testing_support::scripted_opener(drive)};
};

TEST_F(ReplayOnImage, ChangesMadeThroughTheMountAreReplayedFromTheJournal) {
    through_mount([](const std::string& m) {
        for (const char* d : {"work/dir1", "work/dir2/sub", "work/A/B/C"}) {
            fs::create_directories(m + "/" + d);
        }
        for (const char* f : {"a.txt", "b.txt", "Case.txt", "c.txt", "d.txt", "e.txt", "dir2/y.txt",
                              "dir2/sub/z.txt", "A/a1.txt", "A/B/b1.txt", "A/B/C/c1.txt"}) {
            write_file(m + "/work/" + std::string(f), f);
        }
        // One file with two names in two folders. Removing one of them later must leave the other
        // in the index.
        fs::create_hard_link(m + "/work/d.txt", m + "/work/dir1/d link");
    });

    // The journal, first seen order decides the replay order: once as the changes came, once
    // with a record of A first, so that A is replayed before the folder it moved into.
    for (bool a_first : {false, true}) {
        SCOPED_TRACE(a_first);
        // Both rounds start from the same image.
        const std::string pristine = dir.file("pristine.img");
        // The first round changes the image, so a copy is kept before that and put back for the
        // second round.
        if (!a_first) fs::copy_file(image, pristine, fs::copy_options::overwrite_existing);
        if (a_first) fs::copy_file(pristine, image, fs::copy_options::overwrite_existing);
        drive->bytes = ntfs_images::load_bytes(image);
        drive->journal = testing_support::FakeJournal();
        tarn::Table t;
        const uint32_t root = t.add_root(root_path, "NTFS");
        // The position is taken before the scan: a change made during the scan would then be
        // replayed, not missed. Here it marks the point from which the scripted records count as
        // new.
        tarn::record_journal_position_with(t, root, disks.opener);
        ASSERT_TRUE(tarn::fill_from_mft(t, root, false, disks.opener));
        tarn::SharedIndex shared = tarn::make_shared_index(std::move(t));

        // Every reference as the index has it before the changes.
        std::map<std::string, uint64_t> old_ref;
        // Starts at 1 because entry 0 is the root, whose path has nothing after root_path; substr
        // with a start beyond the end would throw.
        for (uint32_t e = 1; e < shared->table.size(); ++e) {
            old_ref[shared->table.entry_path(e).substr(root_path.size() + 1)] =
                shared->table.refs[e];
        }
        uint64_t fresh = 0;
        through_mount([&](const std::string& m) {
            const std::string w = m + "/work/";
            write_file(w + "new.txt", "new");
            // The record number is noted while mounted; the full reference is read from the image
            // after the unmount.
            fresh = inode(w + "new.txt");
            fs::rename(w + "a.txt", w + "renamed.txt");
            fs::rename(w + "b.txt", w + "dir1/b.txt");
            // Differs in case alone, so a comparison that ignores case would miss the change.
            fs::rename(w + "Case.txt", w + "case.txt");
            fs::create_hard_link(w + "c.txt", w + "dir2/c link");
            fs::remove(w + "dir1/d link");
            fs::remove(w + "e.txt");
            // Together with the next rename this turns parent and child around: work/A/B becomes
            // work/B, and work/A becomes work/B/A.
            fs::rename(w + "A/B", w + "B");
            fs::rename(w + "A", w + "B/A");
            // The files inside get no records of their own. Their paths have to follow from the
            // renamed folder.
            fs::rename(w + "dir2", w + "dir2 renamed");
        });
        // From here on the tracker sees the changed disk, while the index still has the state
        // before the changes.
        drive->bytes = ntfs_images::load_bytes(image);

        // Paths are those from before the changes, even for files that were moved, as the
        // references stay the same. A path that was not indexed throws.
        auto ref = [&](const char* path) { return old_ref.at(path); };
        testing_support::FakeJournal& j = drive->journal;
        const uint64_t work = ref("work");
        // Puts A first in the order of replay. Its new parent B is then still below A in the
        // index, so moving A at once would close a loop of parents.
        if (a_first) j.append(ref("work/A"), work, kClose, "A");
        j.append(reference_now(fresh), work, kCreate, "new.txt");
        j.append(ref("work/a.txt"), work, kRenameOld, "a.txt");
        j.append(ref("work/a.txt"), work, kRenameNew, "renamed.txt");
        j.append(ref("work/b.txt"), work, kRenameOld, "b.txt");
        j.append(ref("work/b.txt"), ref("work/dir1"), kRenameNew, "b.txt");
        j.append(ref("work/Case.txt"), work, kRenameOld, "Case.txt");
        j.append(ref("work/Case.txt"), work, kRenameNew, "case.txt");
        // The parent is given by its reference, so it does not matter that dir2 is renamed further
        // on.
        j.append(ref("work/c.txt"), ref("work/dir2"), kHardLink, "c link");
        j.append(ref("work/d.txt"), ref("work/dir1"), kHardLink, "d link");
        j.append(ref("work/e.txt"), work, kDelete, "e.txt");
        j.append(ref("work/A/B"), ref("work/A"), kRenameOld, "B");
        j.append(ref("work/A/B"), work, kRenameNew, "B");
        j.append(ref("work/A"), work, kRenameOld, "A");
        // The new parent is B, looked up under its old path work/A/B.
        j.append(ref("work/A"), ref("work/A/B"), kRenameNew, "A");
        j.append(ref("work/dir2"), work, kRenameOld, "dir2");
        j.append(ref("work/dir2"), work, kRenameNew, "dir2 renamed");

        testing_support::FakeClock clock;
        tarn::WatchEnv env{clock, disks};
        testing::internal::CaptureStderr();
        // With looping off a single pass is made and the call returns, so the output and the index
        // can be checked right after.
        tarn::watch_loop(shared, /*looping=*/false, "", settings, env);
        const std::string err =
            testing_support::mask_durations(testing::internal::GetCapturedStderr());
        // Sixteen records are scripted above, and the extra one for A makes 17. The number of
        // files stays 12, as that record names a file and a parent that occur in the others too.
        // The time taken varies and is masked as <d>.
        EXPECT_EQ(err, root_path + ": replayed " + std::to_string(a_first ? 17 : 16) +
                           " journal records (12 files) in <d>\n");
        std::shared_lock read(shared->mutex);
        // The expected side comes from ntfsls reading the image, independent of the code under
        // test.
        EXPECT_EQ(work_part(ntfs_images::table_listing(shared->table, 0)),
                  work_part(ntfs_images::ntfsls_listing(image)));
        // The stored position has to reach the end of the journal, or the next pass would replay
        // the same records.
        EXPECT_EQ(shared->table.root_records[0].next_usn,
                  static_cast<uint64_t>(j.query().next_usn));
    }
}

}  // namespace
