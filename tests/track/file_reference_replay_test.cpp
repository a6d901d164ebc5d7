// The replay of single file references against volumes whose records a test writes: after the
// replay the index must be what a fresh read of the changed volume gives.
#include "track/file_reference_replay.h"

#include <gtest/gtest.h>

#include <map>

#include "fixtures/ntfs_images.h"
#include "ntfs/image_volume.h"
#include "ntfs/mft_scan.h"
#include "support/table_paths.h"

namespace {

using ntfs_images::SyntheticVolume;
using ntfs_writer::reference;

// A reference joins a record number with a sequence number. The sequence tells the present user of
// a record from an earlier one, so (20, 1) and (20, 2) are different files. Record 5 is the root
// folder on NTFS.
const uint64_t kRoot = reference(5, 5);
const uint64_t kDocs = reference(16, 1);
const uint64_t kSub = reference(18, 1);

// What two tables are compared by. Entry numbers are left out on purpose: a replay appends and
// kills entries, so its numbers differ from those of a fresh read even when the content is the
// same.
struct Row {
    uint64_t ref = 0;
    uint64_t size = 0;
    int64_t date = 0;
    bool folder = false;
    bool operator==(const Row&) const = default;
};

// Lets a failed comparison print its values in readable form; the stream is set back to decimal
// after the reference.
std::ostream& operator<<(std::ostream& o, const Row& r) {
    return o << "{ref " << std::hex << r.ref << std::dec << ", size " << r.size << ", date "
             << r.date << (r.folder ? ", folder}" : "}");
}

// Live entries below the root by path, with a check that the children map lists each of them
// once under its parent.
std::map<std::string, Row> rows(const tarn::Table& t, uint32_t root) {
    std::map<std::string, Row> out;
    // Counts how often the children map lists each live entry. An entry that no list holds reads
    // as 0 below and fails the check for exactly one.
    std::map<uint32_t, int> listed;
    if (t.children) {
        for (const auto& [parent, list] : *t.children) {
            for (uint32_t c : list) {
                // Checked for dead entries as well: one may stay in a list for a while, but never
                // under a wrong parent.
                EXPECT_EQ(t.parents[c], parent);
                if (!t.is_dead(c)) ++listed[c];
            }
        }
    }
    for (uint32_t e = 0; e < t.size(); ++e) {
        if (t.is_dead(e) || e == root) continue;
        // Climbs to the topmost parent, so that entries of other roots are left out.
        uint32_t top = e;
        while (t.parents[top] != tarn::kNoEntry) top = t.parents[top];
        if (top != root) continue;
        // A parent has the lower number. Code that goes through the columns once in order relies
        // on having seen the parent first, and a loop of parents is impossible while this holds.
        EXPECT_LT(t.parents[e], e);
        if (t.children) {
            EXPECT_EQ(listed[e], 1) << t.entry_path(e);
        }
        // Drops the five characters of "/vol/", so "/vol/docs/a.txt" becomes "docs/a.txt".
        out[t.entry_path(e).substr(5)] = Row{t.refs[e], t.sizes[e], t.dates[e], t.is_folder(e)};
    }
    return out;
}

// A record that is not in use.
void put_free(SyntheticVolume& v, uint64_t number) {
    ntfs_writer::Record free;
    // Bit 0 of a record's flags says that it is in use, so zero makes it a deleted one.
    free.flags = 0;
    v.put(number, free);
}

// The starting volume: docs/ with a.txt and sub/b.txt, and top.txt.
SyntheticVolume starting_volume() {
    SyntheticVolume v;
    // Leaves room for the records that the tests add; the highest is 123, at the end of the chain
    // of 64 folders.
    v.record_count = 160;
    v.put_system_records();
    v.put_entry(16, true, {{kRoot, "docs"}});
    v.put_entry(17, false, {{kDocs, "a.txt"}}, 10);
    v.put_entry(18, true, {{kDocs, "sub"}});
    v.put_entry(19, false, {{reference(18, 1), "b.txt"}}, 20);
    v.put_entry(20, false, {{kRoot, "top.txt"}}, 30);
    return v;
}

// The fresh read that replays are measured against. It works on a copy of the volume's bytes as
// they are at the call, with the root as entry 0.
tarn::Table scan(const SyntheticVolume& v) {
    tarn::Table t;
    const uint32_t root = t.add_root("/vol", "NTFS");
    auto bytes = std::make_shared<const std::vector<uint8_t>>(v.image());
    EXPECT_TRUE(tarn::fill_from_mft(t, root, false, ntfs_images::memory_opener(bytes)));
    return t;
}

// Holds one volume and its index. A test calls index(), changes v, and then replays references,
// which sees the changed records against the old table. expect_like_fresh_read() then scans the
// same volume from nothing and compares. Changing v before index() would leave the replay nothing
// to do.
class Replay : public ::testing::Test {
  protected:
    // Indexes the volume as it is now; later changes go into `v` and are seen by `replay`.
    void index() {
        table = scan(v);
        table.children = table.build_children_map();
        // Some tests index several times. The reference maps of the round before hold entry
        // numbers of a table that is gone, so the state starts anew.
        volumes.clear();
        volumes.emplace_back();
        // No real volume is opened here, so the sizes of records and clusters have to be copied
        // from the synthetic one.
        volumes[0].bytes_per_record = v.record_bytes;
        volumes[0].bytes_per_cluster = v.cluster_bytes;
        // Comes last, because the maps hold entry numbers of the finished table.
        tarn::rebuild_reference_maps(table, volumes);
    }
    std::optional<uint32_t> replay(std::initializer_list<uint64_t> references) {
        // A new image for each call, since the last one does not see changes made to v after it
        // was built.
        volumes[0].volume = std::make_unique<tarn::MemoryVolume>(
            std::make_shared<const std::vector<uint8_t>>(v.image()));
        std::optional<uint32_t> last;
        // References are handled in the given order and just the last result is returned. The
        // final argument is the depth, 0 for a call that does not come from a child looking for
        // its parent.
        for (uint64_t r : references) last = tarn::refresh_file_reference(volumes[0], table, r, 0);
        return last;
    }
    // The index below the root equals a fresh read of the volume as it is now.
    void expect_like_fresh_read() { EXPECT_EQ(rows(table, 0), rows(scan(v), 0)); }
    // Gives kNoEntry when no live entry has the path, which the tests use to show that a name is
    // gone.
    uint32_t entry(const std::string& path) const {
        return testing_support::live_entry_at(table, "/vol/" + path);
    }

    SyntheticVolume v = starting_volume();
    tarn::Table table;
    std::vector<tarn::VolumeState> volumes;
};

TEST_F(Replay, RootAndSystemRecordsChangeNothing) {
    index();
    const int64_t root_date = table.dates[0];
    v.put_entry(5, true, {{kRoot, "."}}, 0, 5, 133000000000000000);  // a new date for the root
    v.put_entry(9, false, {{kRoot, "$Secure"}}, 99, 9);
    // The root's own reference finds entry 0, yet its new date is not taken over.
    EXPECT_EQ(replay({kRoot}), 0u);
    EXPECT_EQ(replay({reference(9, 9), reference(3, 3)}), std::nullopt);
    EXPECT_EQ(table.dates[0], root_date);
    // The six are the root, docs, a.txt, sub, b.txt and top.txt. A seventh would be the system
    // file from record 9, whose own result is not returned above.
    EXPECT_EQ(table.size(), 6u);
}

TEST_F(Replay, ChangesMatchAFreshRead) {
    struct Case {
        const char* what;
        std::function<void(SyntheticVolume&)> change;
        std::vector<uint64_t> references;  // as the journal would name them
    };
    const uint64_t a = reference(17, 1), sub = kSub, top = reference(20, 1);
    const std::vector<Case> cases = {
        {"file created",
         [](auto& v) {
             // The parent's reference comes along because a new name changes the folder too. By
             // then the file is already in, and the second call must not add it again.
             v.put_entry(30, false, {{kDocs, "new.txt"}}, 5);
         },
         {reference(30, 1), kDocs}},
        {"file written",
         [](auto& v) {
             v.put_entry(17, false, {{kDocs, "a.txt"}}, 77, 1, 133100000000000000);
         },
         {a}},
        {"file renamed",
         [](auto& v) {
             v.put_entry(17, false, {{kDocs, "renamed.txt"}}, 10);
         },
         {a, kDocs}},
        {"only the letter case changed",
         [](auto& v) {
             // Both names fold to "a.txt", so a comparison of folded names would see no change and
             // keep the old spelling.
             v.put_entry(17, false, {{kDocs, "A.txt"}}, 10);
         },
         {a, kDocs}},
        {"file moved",
         [](auto& v) {
             v.put_entry(17, false, {{kSub, "a.txt"}}, 10);
         },
         {a, kDocs, sub}},
        {"folder renamed with its content",
         [](auto& v) {
             // The references name the folder but not a.txt, sub or b.txt, so their paths must
             // follow without calls of their own.
             v.put_entry(16, true, {{kRoot, "papers"}}, 0, 1, 133200000000000000);
         },
         {kDocs, kRoot}},
        {"folder moved into another",
         [](auto& v) {
             v.put_entry(21, true, {{kRoot, "archive"}});
             v.put_entry(18, true, {{reference(21, 1), "sub"}});
         },
         {reference(21, 1), kRoot, sub, kDocs}},
        {"hard link added",
         [](auto& v) {
             // One record with two names gives two entries that share a reference and a size.
             v.put_entry(20, false, {{kRoot, "top.txt"}, {kSub, "top link"}}, 30);
         },
         {top, sub}},
        {"file deleted", [](auto& v) { put_free(v, 17); }, {a, kDocs}},
        {"folder deleted with its content",
         [](auto& v) {
             // The child's reference comes first, so sub is handled when b.txt is already dead,
             // and nothing may be counted twice.
             put_free(v, 18);
             put_free(v, 19);
         },
         {reference(19, 1), sub, kDocs}},
        {"name moved into a system folder",
         [](auto& v) {
             // Record 11 is one of NTFS's own folders and is not in the index. The new parent
             // leads nowhere below the root, so the old entry has to go without a new one.
             v.put_entry(20, false, {{reference(11, 11), "top.txt"}}, 30);
         },
         {top}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The order matters: the old volume back, then the index of it, then the change. Without
        // the reset a case would start from the leftovers of the one before.
        v = starting_volume();
        index();
        c.change(v);
        volumes[0].volume = std::make_unique<tarn::MemoryVolume>(
            std::make_shared<const std::vector<uint8_t>>(v.image()));
        for (uint64_t r : c.references) tarn::refresh_file_reference(volumes[0], table, r, 0);
        expect_like_fresh_read();
    }
}

TEST_F(Replay, EntriesThatStillMatchKeepTheirNumbers) {
    index();
    const uint32_t a = entry("docs/a.txt");
    v.put_entry(17, false, {{kDocs, "a.txt"}}, 77, 1, 133100000000000000);
    replay({reference(17, 1)});
    // The name and parent still match, so size and date are written into the existing entry.
    // Anything that holds its number stays valid.
    EXPECT_EQ(entry("docs/a.txt"), a);
    EXPECT_EQ(table.sizes[a], 77u);

    // A second name keeps the first entry; removing that name again removes just its entry.
    v.put_entry(17, false, {{kDocs, "a.txt"}, {kRoot, "a again"}}, 77);
    replay({reference(17, 1)});
    EXPECT_EQ(entry("docs/a.txt"), a);
    EXPECT_NE(entry("a again"), tarn::kNoEntry);
    // Both entries carry the same reference, so the one to remove must be found by parent and
    // name, not by reference alone.
    v.put_entry(17, false, {{kRoot, "a again"}}, 77);
    replay({reference(17, 1)});
    EXPECT_EQ(entry("docs/a.txt"), tarn::kNoEntry);
    EXPECT_NE(entry("a again"), tarn::kNoEntry);
}

TEST_F(Replay, MovedFolderIsCopiedWithItsLiveSubtreeAndTheOldOneDies) {
    index();
    table.remove_entry(entry("docs/sub/b.txt"));  // already dead: not copied
    const uint32_t old_docs = entry("docs");
    const uint64_t dead_before = table.dead;
    v.put_entry(16, true, {{kRoot, "papers"}}, 0, 1, 133200000000000000);
    const std::optional<uint32_t> papers = replay({kDocs});
    EXPECT_EQ(papers, entry("papers"));
    EXPECT_TRUE(table.is_dead(old_docs));
    // b.txt was counted in dead_before, so killing the old tree adds 3 and not 4.
    EXPECT_EQ(table.dead, dead_before + 3);  // docs, a.txt and sub
    const auto r = rows(table, 0);
    EXPECT_EQ(r.count("papers/sub/b.txt"), 0u);
    // The copy keeps reference, size and date. The expected date is borrowed from top.txt, since
    // both files were made with the default one.
    EXPECT_EQ(r.at("papers/a.txt"), (Row{reference(17, 1), 10, r.at("top.txt").date, false}));
    // NTFS counts steps of 100 ns from 1601 and the table counts ns from 1970. The difference of
    // the epochs is 116444736000000000 steps, so this date becomes 16755264000000000 * 100 ns, or
    // 1675526400 s.
    EXPECT_EQ(r.at("papers").date, (133200000000000000ll - 116444736000000000ll) * 100);
    // The reference must lead to the copy alone. If the dead entry were still listed, later
    // changes to sub could reach the wrong one.
    EXPECT_EQ(volumes[0].entries_of_ref(table, reference(18, 1)),
              (std::vector<uint32_t>{entry("papers/sub")}));
}

TEST_F(Replay, FileInANewFolderInEitherOrder) {
    for (bool folder_first : {true, false}) {
        SCOPED_TRACE(folder_first);
        v = starting_volume();
        index();
        v.put_entry(40, true, {{kDocs, "fresh"}});
        v.put_entry(41, false, {{reference(40, 1), "inside.txt"}}, 3);
        if (folder_first) {
            replay({reference(40, 1), reference(41, 1)});
        } else {
            // With the file first, its parent is missing and has to be made from the parent
            // reference in the file's name. The folder's own reference then finds it there and
            // must not make a second one.
            replay({reference(41, 1), reference(40, 1)});
        }
        expect_like_fresh_read();
    }
}

TEST_F(Replay, DeletedFileWhoseRecordWasReused) {
    index();
    // top.txt (record 20, sequence 1) was deleted and its record given to a new file.
    v.put_entry(20, false, {{kDocs, "newcomer.txt"}}, 4, 2);
    // The record now has sequence 2, so the reference with sequence 1 says just that the old file
    // is gone. What the record holds now belongs to another reference.
    replay({reference(20, 1)});
    EXPECT_EQ(entry("top.txt"), tarn::kNoEntry);
    EXPECT_EQ(entry("docs/newcomer.txt"), tarn::kNoEntry);  // added by its own reference
    replay({reference(20, 2)});
    expect_like_fresh_read();
}

TEST_F(Replay, MissingParentsAreMadeUpToSixtyFourLevels) {
    for (uint64_t levels : {62u, 63u, 64u}) {
        SCOPED_TRACE(levels);
        v = starting_volume();
        index();
        uint64_t parent = kDocs;
        for (uint64_t i = 0; i < levels; ++i) {
            std::string name = "d";
            name += std::to_string(i);
            v.put_entry(60 + i, true, {{parent, name}});
            parent = reference(60 + i, 1);
        }
        v.put_entry(59, false, {{parent, "deep.txt"}}, 1);
        // The file's reference alone is given, so the whole chain of folders has to be found by
        // climbing from parent to parent until docs, which is known.
        replay({reference(59, 1)});
        // The file's call is depth 0 and its parents take depths 1 to `levels`; at depth 64 a
        // name is dropped, so 63 missing levels are the most that can be made.
        const bool made = levels <= 63;
        // Five rows are there before, so 62 levels give 68 rows and 63 give 69. With 64 levels d0
        // would need depth 64 and is dropped; everything below it then has no parent, and no part
        // of the chain may remain.
        EXPECT_EQ(rows(table, 0).size(), made ? 5 + levels + 1 : 5u);
    }
}

TEST_F(Replay, FolderThatBecameAJunctionKeepsItsEntryAndNewNamesAreNotFolders) {
    index();
    const uint32_t sub = entry("docs/sub");
    // 0xA0000003 is the reparse tag of a junction. The record still says folder, so the tag
    // decides for the new name.
    v.put_entry(18, true, {{kDocs, "sub"}, {kRoot, "sub link"}}, 0, 1, 133000000000000000,
                0xA0000003);
    replay({reference(18, 1)});
    EXPECT_EQ(entry("docs/sub"), sub);
    // The old name still matches, so its entry stays a folder and what lies below it keeps a
    // folder as its parent.
    EXPECT_TRUE(table.is_folder(sub));
    const uint32_t link = entry("sub link");
    ASSERT_NE(link, tarn::kNoEntry);
    EXPECT_FALSE(table.is_folder(link));
}

TEST_F(Replay, NamesInExtensionRecordsCountUnlessTheListIsTooLong) {
    using namespace ntfs_writer;
    index();
    // Writes the base record 50 and its extension 51 anew on each call, so the two halves of the
    // test differ in the attribute list alone.
    auto base_with_list = [&](const Buffer& list_attribute) {
        Record base;
        base.attributes.push_back(
            resident_attribute(0x10, standard_information(132000000000000000)));
        base.attributes.push_back(list_attribute);
        base.attributes.push_back(
            resident_attribute(0x30, file_name({.parent = kRoot, .name = utf16("in base")})));
        v.put(50, base);
        Record ext;
        // The link back to the base record marks this one as a part of file 50 and not as a file
        // of its own.
        ext.base = reference(50, 1);
        ext.attributes.push_back(
            resident_attribute(0x30, file_name({.parent = kDocs, .name = utf16("in extension")})));
        v.put(51, ext);
    };
    // The list names the base for type 0x10 and record 51 for the file name, type 0x30. It has no
    // line for the name in the base itself, which has to count all the same.
    Buffer list = attribute_list_entry(0x10, 0, reference(50, 1));
    Buffer more = attribute_list_entry(0x30, 0, reference(51, 1));
    list.insert(list.end(), more.begin(), more.end());
    base_with_list(resident_attribute(0x20, list));
    replay({reference(50, 1)});
    EXPECT_NE(entry("in base"), tarn::kNoEntry);
    EXPECT_NE(entry("docs/in extension"), tarn::kNoEntry);

    // A non-resident list that claims more than NTFS allows is unreadable: only the base
    // record's names count, and the entry of the other name goes.
    base_with_list(
        nonresident_attribute({.type = 0x20, .runs = {{100, 80}}, .data_size = 256 * 1024 + 1}));
    replay({reference(50, 1)});
    EXPECT_NE(entry("in base"), tarn::kNoEntry);
    // The first replay had added this entry, and record 51 still holds the name. It goes because,
    // without a readable list, nothing leads to that record.
    EXPECT_EQ(entry("docs/in extension"), tarn::kNoEntry);
}

// A folder moved below one of its own former sub-folders: docs/sub moved out to the root, then
// docs moved into it. Replayed in any order, nothing loops and nothing is lost.
TEST_F(Replay, FolderMovedIntoItsOwnFormerSubFolder) {
    const uint64_t sub = reference(18, 1);
    // In the old index sub lies below docs, so hanging docs under sub's old entry would close a
    // loop. The last order names docs alone: sub's move must then be noticed while looking for the
    // parent of docs.
    for (const std::vector<uint64_t>& order :
         {std::vector<uint64_t>{kDocs, sub, kRoot}, std::vector<uint64_t>{sub, kDocs, kRoot},
          std::vector<uint64_t>{kDocs}}) {
        v = starting_volume();
        index();
        v.put_entry(18, true, {{kRoot, "sub"}});
        v.put_entry(16, true, {{sub, "docs"}});
        volumes[0].volume = std::make_unique<tarn::MemoryVolume>(
            std::make_shared<const std::vector<uint8_t>>(v.image()));
        for (uint64_t r : order) tarn::refresh_file_reference(volumes[0], table, r, 0);
        // The case must be solved from the records themselves, without falling back on a whole
        // read of the volume.
        EXPECT_FALSE(volumes[0].reread_needed);
        expect_like_fresh_read();
        EXPECT_NE(entry("sub/docs/a.txt"), tarn::kNoEntry);
        EXPECT_NE(entry("sub/b.txt"), tarn::kNoEntry);
    }
}

TEST_F(Replay, FolderThatNamesItselfAsItsParentIsKeptForAWholeRead) {
    index();
    v.put_entry(16, true, {{kDocs, "docs"}});  // damaged: its own parent
    // Taken from the table, which has not seen the damaged record yet, so this is the state that
    // must survive.
    const auto before = rows(table, 0);
    replay({kDocs});
    // Climbing from such a folder never reaches the root, so no new place for it can be worked
    // out. The entries are left as they were and the flag asks for a whole read instead.
    EXPECT_TRUE(volumes[0].reread_needed);
    EXPECT_EQ(rows(table, 0), before);
}

}  // namespace
