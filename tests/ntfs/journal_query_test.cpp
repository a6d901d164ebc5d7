// The journal position a root's record keeps, asked through the volume interface.
#include <gtest/gtest.h>

#include "fixtures/ntfs_images.h"
#include "ntfs/image_volume.h"
#include "ntfs/journal_query.h"
#include "table/table.h"

namespace {

// An image with the system records and no user files, which is enough here because the journal
// position comes from the volume's journal field.
std::shared_ptr<const std::vector<uint8_t>> volume_bytes() {
    ntfs_images::SyntheticVolume v;
    v.put_system_records();
    return std::make_shared<const std::vector<uint8_t>>(v.image());
}

// The returned opener holds the bytes and the journal by value, so it can outlive this call and be
// used repeatedly. It ignores the path and gives a new volume over the same shared bytes each
// time.
tarn::VolumeOpener opener_with(std::optional<tarn::JournalData> journal) {
    auto bytes = volume_bytes();
    return [=](std::string_view) -> tarn::VolumeHandle {
        auto v = std::make_unique<tarn::MemoryVolume>(bytes);
        v->journal = journal;
        return v;
    };
}

TEST(JournalPosition, StoredForAnNtfsRootWithAnActiveJournal) {
    // The id is written as 16 lower-case hex digits, padded with zeros on the left.
    EXPECT_EQ(tarn::journal_id_text(0x1F), "000000000000001f");
    EXPECT_EQ(tarn::journal_id_text(0x01D7A3BC4E5F6071ull), "01d7a3bc4e5f6071");
    tarn::Table table;
    // A FAT32 root comes first, so the NTFS root is the second record; the last check proves that
    // the position went to that record and left this one alone.
    table.add_root("/a", "FAT32");
    // The odd spelling checks that the file-system name is matched without regard to case.
    const uint32_t root = table.add_root("/volume", "ntFS");
    tarn::record_journal_position_with(table, root,
                                       opener_with(tarn::JournalData{0x1F, 100, 123456}));
    EXPECT_EQ(table.root_records[1].journal_id, "000000000000001f");
    EXPECT_EQ(table.root_records[1].next_usn, 123456u);
    EXPECT_EQ(table.root_records[0], (tarn::RootRecord{"FAT32", "", 0, 0}));
}

TEST(JournalPosition, LeftAsItWasOtherwise) {
    struct Case {
        const char* what;
        std::string file_system;
        bool sub_folder;
        std::optional<tarn::JournalData> journal;
        bool opens;
    };
    const tarn::JournalData active{0x1F, 0, 99};
    // Each case departs in one respect from the situation in which a position is stored, so each
    // condition is tested by itself.
    Case cases[] = {{"no active journal (always so on Linux)", "NTFS", false, std::nullopt, true},
                    {"another file system", "exFAT", false, active, true},
                    {"NTFS-like but longer", "NTFS5", false, active, true},
                    {"a volume that does not open", "NTFS", false, active, false},
                    {"not a root entry", "NTFS", true, active, true}};
    for (const Case& c : cases) {
        tarn::Table table;
        uint32_t root = table.add_root("/volume", c.file_system);
        if (c.sub_folder) {
            // A record that names an entry below a root.
            uint32_t sub = table.push_entry(root, "sub", tarn::kFolder, 0, 0);
            // The record is added by hand so that the sub-folder has an NTFS record of its own: it
            // must be refused for not being a root, not for lacking a record.
            table.root_records.push_back({c.file_system, "", 0, sub});
            root = sub;
        }
        // An empty handle is how an opener reports that the volume did not open.
        tarn::VolumeOpener opener = c.opens ? opener_with(c.journal)
                                            : [](std::string_view) { return tarn::VolumeHandle(); };
        tarn::record_journal_position_with(table, root, opener);
        // Goes over all records, so a position written to the parent root by mistake would be
        // noticed too.
        for (const tarn::RootRecord& r : table.root_records) {
            EXPECT_EQ(r.journal_id, "") << c.what;
            EXPECT_EQ(r.next_usn, 0u) << c.what;
        }
    }
}

}  // namespace
