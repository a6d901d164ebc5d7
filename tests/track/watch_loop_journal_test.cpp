// The change tracker on NTFS drives it follows through their change journals: volumes held in
// memory, journals of real USN_RECORD_V2 bytes, a fake clock and a fake mount table.
#include <gtest/gtest.h>

#include <filesystem>
#include <shared_mutex>

#include "base/settings.h"
#include "fixtures/ntfs_images.h"
#include "ntfs/journal_query.h"
#include "ntfs/mft_scan.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/scripted_volume.h"
#include "support/table_paths.h"
#include "support/test_support.h"
#include "table/index_file.h"
#include "track/watch_loop.h"

namespace {

using namespace std::chrono_literals;
using ntfs_images::SyntheticVolume;
using ntfs_writer::reference;
using testing_support::FakeClock;
using testing_support::FakeDrives;
using testing_support::mask_durations;
using testing_support::mount_line;
using testing_support::ScopedEnv;
using testing_support::ScriptedDrive;
using testing_support::TempDir;

// An NTFS file reference holds the record number in its low 48 bits and a sequence number in the
// high 16. Record 5 is the root folder of a volume; 16 and 17 are the records that
// starting_volume() fills.
const uint64_t kRoot = reference(5, 5);
const uint64_t kDocs = reference(16, 1);
const uint64_t kA = reference(17, 1);
constexpr uint32_t kCreate = 0x100, kDataExtend = 0x2, kRenameNew = 0x2000;

// Tests copy this volume and put a record number again to move, resize or damage that file, or a
// new number to add one.
SyntheticVolume starting_volume() {
    SyntheticVolume v;
    v.put_system_records();
    v.put_entry(16, true, {{kRoot, "docs"}});
    v.put_entry(17, false, {{kDocs, "a.txt"}}, 10);
    v.put_entry(18, false, {{kRoot, "top.txt"}}, 30);
    return v;
}

// One NTFS drive held in memory, indexed from its file records with the journal position noted. A
// change takes two steps: changed() swaps the bytes of the volume, and a record appended to the
// journal leads the loop to them. run() then works through it on the test's own thread.
class FollowedDrive : public ::testing::Test {
  protected:
    void SetUp() override {
        drive->bytes = std::make_shared<const std::vector<uint8_t>>(v.image());
        drive->journal.append(kA, kDocs, kDataExtend);  // before the index: not replayed
        index();
    }

    // The drive read as tarn index reads it, with its journal position recorded.
    void index() {
        tarn::Table t;
        const uint32_t root = t.add_root(root_path, "NTFS");
        // The position is noted before the records are read: a change made during the read then
        // lies behind the position and is replayed, where the other order would lose it.
        tarn::record_journal_position_with(t, root, disks.opener);
        EXPECT_TRUE(tarn::fill_from_mft(t, root, false, disks.opener));
        shared = tarn::make_shared_index(std::move(t));
    }
    // The volume as it is after a change made on it.
    void changed(const SyntheticVolume& now) {
        drive->bytes = std::make_shared<const std::vector<uint8_t>>(now.image());
    }
    // With looping false this is a single pass. With true it returns only after
    // settings.request_stop(), so the test must set clock.on_sleep to call it.
    std::string run(bool looping, const std::string& index_folder = "") {
        testing::internal::CaptureStderr();
        tarn::WatchEnv env{clock, disks};
        tarn::watch_loop(shared, looping, index_folder, settings, env);
        return mask_durations(testing::internal::GetCapturedStderr());
    }
    size_t entries_named(const std::string& path) const {
        // Also called from on_sleep in the middle of a run, so the loop must not hold the write
        // lock while it sleeps.
        std::shared_lock read(shared->mutex);
        return testing_support::live_entries_at(shared->table, path).size();
    }
    // Refers into the live table, and a whole read of the drive changes root_entry, so a test
    // copies that value before a run to compare it.
    const tarn::RootRecord& record() const { return shared->table.root_records.at(0); }

    TempDir dir;
    std::string root_path = dir.file("ntfs");
    // Initialising this member makes the folder that the fake mount table below names as the
    // drive's mount point.
    bool made = std::filesystem::create_directories(root_path);
    tarn::Settings settings = testing_support::settings_for(dir.file("data/index.tarn"));
    FakeDrives drives{mount_line(1, "/", "ext4", "/dev/sda1") +
                      mount_line(40, root_path, "NTFS", "/dev/sdx1")};
    tarn::DrivePresence presence{drives};
    std::shared_ptr<ScriptedDrive> drive = std::make_shared<ScriptedDrive>();
    tarn::DiskAccess disks{presence, testing_support::scripted_opener(drive)};
    SyntheticVolume v = starting_volume();
    FakeClock clock;
    tarn::SharedIndex shared;
};

TEST_F(FollowedDrive, OnePassReplaysTheRecordsSinceTheSavedPosition) {
    SyntheticVolume now = v;
    now.put_entry(20, false, {{kDocs, "new.txt"}}, 5);
    now.put_entry(17, false, {{kRoot, "a moved.txt"}}, 10);
    changed(now);
    drive->journal.append(reference(20, 1), kDocs, kCreate, "new.txt");
    drive->journal.append(kA, kRoot, kRenameNew, "a moved.txt");
    drive->journal.append(kA, kRoot, kDataExtend, "a moved.txt");
    // Files are the distinct references in the records, parents included: 20, docs, 17 and the
    // root make 4, although 17 and the root each occur twice.
    EXPECT_EQ(run(false), root_path + ": replayed 3 journal records (4 files) in <d>\n");
    EXPECT_EQ(entries_named(root_path + "/docs/new.txt"), 1u);
    EXPECT_EQ(entries_named(root_path + "/a moved.txt"), 1u);
    EXPECT_EQ(entries_named(root_path + "/docs/a.txt"), 0u);
    // The pass moves the saved position to the end of the journal, which is why the second run
    // finds 0 records.
    EXPECT_EQ(record().next_usn, static_cast<uint64_t>(drive->journal.query().next_usn));
    EXPECT_EQ(record().journal_id, tarn::journal_id_text(drive->journal.query().journal_id));

    // Nothing new: the line says so.
    EXPECT_EQ(run(false), root_path + ": replayed 0 journal records (0 files) in <d>\n");
}

TEST_F(FollowedDrive, SavedPositionMustLieInTheJournalAndTheJournalBeTheSame) {
    // SetUp appended one record, so the two ends differ. Both are valid positions: NextUsn means
    // that nothing is left to replay.
    const int64_t first = drive->journal.query().first_usn, next = drive->journal.query().next_usn;
    const std::string id = record().journal_id;
    struct Case {
        const char* what;
        int64_t position;
        std::string journal_id;
        bool walked;
        bool usable;
    };
    std::string short_id = id;
    while (short_id.size() > 1 && short_id[0] == '0') short_id.erase(0, 1);
    std::string upper = id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Without a letter in the id, upper would equal it and the upper case would be a valid id.
    ASSERT_NE(upper, id);
    for (const Case& c :
         {Case{"at FirstUsn", first, id, false, true}, Case{"at NextUsn", next, id, false, true},
          Case{"below FirstUsn", first - 1, id, false, false},
          Case{"above NextUsn", next + 1, id, false, false},
          Case{"id without its leading zeros", next, short_id, false, false},
          Case{"id in upper case", next, upper, false, false},
          Case{"root read by walking", next, id, true, false}}) {
        SCOPED_TRACE(c.what);
        // A fresh index for each case, as the one before may have read the drive again or altered
        // the record.
        index();
        shared->table.root_records[0].next_usn = static_cast<uint64_t>(c.position);
        shared->table.root_records[0].journal_id = c.journal_id;
        // A root entry without a reference marks a drive read by walking; journal records name
        // files by reference and could not be matched. The root is entry 0, as index() has just
        // built the table.
        if (c.walked) shared->table.refs[0] = 0;
        const uint32_t root_before = record().root_entry;
        const std::string err = run(false);
        const std::string replayed = root_path + ": replayed ";
        if (c.usable) {
            EXPECT_TRUE(err.starts_with(replayed)) << err;
            // The same root entry shows that the drive was not read again, since that would have
            // given the root a new number.
            EXPECT_EQ(record().root_entry, root_before);
        } else {
            // After the whole read the position is noted anew at the journal's end, so the same
            // pass goes on to replay 0 records.
            EXPECT_EQ(err, root_path +
                               ": change journal unusable (replaced or overwritten), read the "
                               "drive again in <d>\n" +
                               replayed + "0 journal records (0 files) in <d>\n");
            EXPECT_NE(record().root_entry, root_before);
            EXPECT_EQ(record().journal_id, id);
            EXPECT_EQ(record().next_usn, static_cast<uint64_t>(next));
            EXPECT_NE(shared->table.refs[record().root_entry], 0u);
        }
    }
}

TEST_F(FollowedDrive, RecordsInTheIndexFolderAreReplayedButNotCounted) {
    const std::string docs = root_path + "/docs";
    drive->journal.append(reference(21, 1), kDocs, kCreate, "index.tmp");
    drive->journal.append(reference(21, 1), kDocs, kRenameNew, "index.tarn");
    // The 2 files are record 21 and its parent docs. Both records lie in the index folder, so they
    // count as 0 changes; otherwise each save would give a reason for the next.
    EXPECT_EQ(run(false, docs), root_path + ": replayed 0 journal records (2 files) in <d>\n");
}

TEST_F(FollowedDrive, IndexFolderIsFoundAfterTheStartReReadAndItsSavesCauseNoSave) {
    // Read by walking: the folder's reference is known only once the drive was read again.
    shared->table.refs[0] = 0;
    SyntheticVolume now = v;
    now.put_entry(21, false, {{kDocs, "index.tarn"}}, 100);
    bool replayed = false, saved_early = false;
    // At 100 ms the journal gets the records a save of the index leaves. By 15 s they must have
    // been replayed, yet neither they nor the whole read at the start may have caused a save. The
    // change to top.txt is the first that does.
    clock.on_sleep = [&](os::Duration t) {
        if (t == 100ms) {
            changed(now);
            drive->journal.append(reference(21, 1), kDocs, kCreate, "index.tmp");
            drive->journal.append(reference(21, 1), kDocs, kRenameNew, "index.tarn");
        }
        if (t == 15s) {
            replayed = entries_named(root_path + "/docs/index.tarn") == 1;
            saved_early = std::filesystem::exists(dir.file("data/index.tarn"));
            drive->journal.append(reference(18, 1), kRoot, kDataExtend, "top.txt");
        }
        if (t >= 17s) settings.request_stop();
    };
    run(true, root_path + "/docs");
    EXPECT_TRUE(replayed);
    EXPECT_FALSE(saved_early);
    EXPECT_TRUE(std::filesystem::exists(dir.file("data/index.tarn")));  // top.txt counted
}

TEST_F(FollowedDrive, TooManyChangesReadTheDriveAgainWhole) {
    // The limit is on distinct references, not records, and 200000 is still within it.
    for (uint64_t references : {200000u, 200001u}) {
        SCOPED_TRACE(references);
        drive->journal = testing_support::FakeJournal();
        index();
        // System records with many sequence numbers: distinct references, cheap to replay.
        for (uint64_t i = 0; i < references; ++i) {
            // The sequence number has 16 bits and wraps after 65536 values, so the rest of i goes
            // into the record number from bit 32 up. For i = 200000 that is sequence 3392 with 3
            // added at bit 32, a reference no other i gives. Parent 0 is not counted as a file.
            drive->journal.append(reference(3, static_cast<uint16_t>(i)) + (i >> 16 << 32), 0, 0);
        }
        const std::string err = run(false);
        if (references == 200000) {
            EXPECT_EQ(err, root_path + ": replayed 200000 journal records (200000 files) in <d>\n");
        } else {
            EXPECT_EQ(err, root_path + ": 200001 files changed, read the drive again in <d>\n");
        }
    }
}

TEST_F(FollowedDrive, FailedReadReadsTheDriveAgainAndAFolderBelowItselfToo) {
    // The saved position itself is still valid; it is the read from there that fails, and the
    // drive is read whole instead.
    drive->journal.fail = os::Error::from_errno(EIO);
    EXPECT_EQ(run(false),
              root_path +
                  ": change journal lost the saved position (Input/output error (os error 5)), "
                  "read the drive again in <d>\n");
    drive->journal.fail.reset();

    SyntheticVolume now = v;
    now.put_entry(16, true, {{kDocs, "docs"}});  // damaged: its own parent
    changed(now);
    drive->journal.append(kDocs, kDocs, kRenameNew, "docs");
    // The file and its parent are the same reference here, hence 1 file. The replay is reported
    // first, and the folder found inside itself then leads to the whole read.
    EXPECT_EQ(run(false), root_path + ": replayed 1 journal records (1 files) in <d>\n" +
                              root_path +
                              ": a folder was moved into its own sub-folder, read the drive "
                              "again in <d>\n");
}

TEST_F(FollowedDrive, DriveThatIsAwayIsSaidOnceKeepsItsEntriesAndComesBackWithoutARead) {
    const uint32_t entries = shared->table.size();
    SyntheticVolume now = v;
    now.put_entry(20, false, {{kDocs, "while away.txt"}}, 5);
    bool saved_while_away = true;
    clock.on_sleep = [&](os::Duration t) {
        if (t == 1s) {
            // The old handle and the mount table are separate: unplug() makes the handle answer
            // with error 19, and the missing mount line tells that the drive is not there.
            drive->unplug();
            drives.set_mountinfo(mount_line(1, "/", "ext4", "/dev/sda1"));
        }
        if (t == 19s) saved_while_away = std::filesystem::exists(dir.file("data/index.tarn"));
        if (t == 20s) {
            changed(now);
            // Journal and volume change before the drive is back. The journal is still the same
            // one and reaches back to the saved position, so the record can be replayed on return.
            drive->journal.append(reference(20, 1), kDocs, kCreate, "while away.txt");
            drive->plug_in();
            drives.set_mountinfo(mount_line(1, "/", "ext4", "/dev/sda1") +
                                 mount_line(40, root_path, "NTFS", "/dev/sdx1"));
        }
        if (t >= 40s) settings.request_stop();
    };
    const std::string err = run(true);
    // Said once, although the drive is away from 1 s to 20 s.
    EXPECT_EQ(err, root_path +
                       ": change journal lost the saved position (No such device (os "
                       "error 19)), not there, kept as it was\n");
    EXPECT_FALSE(saved_while_away);  // nothing changed
    // Back: followed on through a new handle, no whole re-read; the change was saved.
    EXPECT_EQ(entries_named(root_path + "/docs/while away.txt"), 1u);
    // A whole read would have left the old entries dead and appended all of them again; only the
    // one new file was added.
    EXPECT_EQ(shared->table.dead, 0u);
    EXPECT_EQ(shared->table.size(), entries + 1);
    auto saved = tarn::load_index(dir.file("data/index.tarn"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->size(), entries + 1);
}

TEST_F(FollowedDrive, StartReReadOfADriveThatIsAwayWaitsForItBeforeAnyReplay) {
    shared->table.root_records[0].journal_id.clear();  // unusable: the drive must be read again
    drives.set_mountinfo(mount_line(1, "/", "ext4", "/dev/sda1"));  // its folder is not a mount
    // Stays -1 if the callback never gets to 2 s, so the 0 expected below can only come from the
    // drive's own count.
    int reads_while_away = -1;
    clock.on_sleep = [&](os::Duration t) {
        if (t == 2s) {
            // The drive was never unplugged and would still answer through its handle; 0 reads
            // show that the mount table alone keeps the loop off the journal.
            reads_while_away = drive->journal.reads;
            drives.set_mountinfo(mount_line(1, "/", "ext4", "/dev/sda1") +
                                 mount_line(40, root_path, "NTFS", "/dev/sdx1"));
        }
        if (t >= 3s) settings.request_stop();
    };
    const std::string unusable = root_path + ": change journal unusable (replaced or overwritten)";
    // The reason is given twice: once when the drive is found away, and again when it is back and
    // really read.
    EXPECT_EQ(run(true), unusable + ", not there, kept as it was\n" + unusable +
                             ", read the drive again in <d>\n");
    EXPECT_EQ(reads_while_away, 0);
    EXPECT_EQ(record().journal_id, tarn::journal_id_text(drive->journal.query().journal_id));
}

TEST_F(FollowedDrive, MapsAreRebuiltAfterASaveCompactsTheTable) {
    // Dead entries enough for the first save to compact.
    {
        std::unique_lock write(shared->mutex);
        tarn::Table& t = shared->table;
        t.children = t.build_children_map();
        for (int i = 0; i < 10; ++i) t.remove_entry(t.push_entry(0, "gone", 0, 0, 0));
    }
    SyntheticVolume first = v, second = v;
    first.put_entry(18, false, {{kRoot, "top.txt"}}, 31);
    second.put_entry(18, false, {{kRoot, "top.txt"}}, 31);
    // An image is the whole volume, so the second one repeats the new size of top.txt beside that
    // of a.txt.
    second.put_entry(17, false, {{kDocs, "a.txt"}}, 11);
    changed(first);
    // In the journal before the loop starts, so that the save it causes, and the compaction with
    // it, come before the next change at 12 s.
    drive->journal.append(reference(18, 1), kRoot, kDataExtend);
    // The count runs on across tests in the process, so only the difference is compared.
    const uint64_t compactions = tarn::compaction_count();
    clock.on_sleep = [&](os::Duration t) {
        if (t == 12s) {
            changed(second);
            // Carries no name, only references: a.txt has to be found through the maps, after the
            // table has been compacted.
            drive->journal.append(kA, kDocs, kDataExtend);
        }
        if (t >= 13s) settings.request_stop();
    };
    run(true);
    EXPECT_EQ(tarn::compaction_count(), compactions + 1);
    EXPECT_EQ(entries_named(root_path + "/docs/a.txt"), 1u);
    std::shared_lock read(shared->mutex);
    const tarn::Table& t = shared->table;
    EXPECT_EQ(t.dead, 0u);
    for (uint32_t e = 0; e < t.size(); ++e) {
        if (t.entry_path(e) == root_path + "/docs/a.txt") {
            // The size was 10 at the start; 11 shows that the record at 12 s reached the live
            // entry.
            EXPECT_EQ(t.sizes[e], 11u);
        }
    }
}

}  // namespace
