/*
 * Checks the table of entries: its columns, its paths, and the operations that add, join, kill and
 * merge entries. An entry is a number that indexes parallel columns, with its name in one packed
 * buffer, and a parent's number is lower than its children's. Most tests build the same six-entry
 * tree, change it and compare exact numbers. The map from a parent to its children is optional and
 * has to be built before the operations that walk down the tree or keep the map up to date.
 */
#include "table/table.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/test_support.h"
#include "table/index_file.h"

namespace {

using tarn::kFolder;
using tarn::kNoEntry;
using tarn::Table;

// A root with a small tree: root/{Docs/{a.txt, Sub/{b}}, c}.
Table small_tree(const std::string& root = "/home") {
    // The numbers that the tests use follow from the order of the calls: root 0, Docs 1, a.txt 2,
    // Sub 3, b 4, c 5. Each date equals its entry's number.
    Table t;
    uint32_t r = t.push_entry(kNoEntry, root, kFolder, 0, 0);
    t.root_records.push_back({"ext4", "", 0, r});
    uint32_t docs = t.push_entry(r, "Docs", kFolder, 0, 1);
    t.push_entry(docs, "a.txt", 0, 10, 2);
    uint32_t sub = t.push_entry(docs, "Sub", kFolder, 0, 3);
    t.push_entry(sub, "b", 0, 20, 4);
    t.push_entry(r, "c", 0, 30, 5);
    return t;
}

TEST(Table, PushEntryKeepsNameAndFoldedAtTheSameOffsets) {
    Table t;
    EXPECT_EQ(t.push_entry(kNoEntry, "ReadMe.TXT", 0, 5, -1), 0u);
    // The ten letters and their closing zero byte take 11 bytes. There is one offset more than
    // there are entries, and the last one marks the end of the buffer. One offsets column serves
    // both buffers, so folding must not change a name's length.
    EXPECT_EQ(t.offsets, (tarn::Column<uint32_t>{0, 11}));
    EXPECT_EQ(t.names, std::string("ReadMe.TXT\0", 11));
    EXPECT_EQ(t.folded, std::string("readme.txt\0", 11));
    EXPECT_EQ(t.name(0), "ReadMe.TXT");
    EXPECT_EQ(t.folded_name(0), "readme.txt");
    EXPECT_EQ(t.refs[0], 0u);
    EXPECT_EQ(t.dates[0], -1);
}

TEST(Table, EntryPathJoinsWithOneSeparator) {
    Table slash = small_tree("/");
    Table home = small_tree("/home");
    // The root "/" already ends in a separator, so none is added after it; "/home" needs one.
    EXPECT_EQ(slash.entry_path(2), "/Docs/a.txt");
    EXPECT_EQ(slash.entry_path(0), "/");
    EXPECT_EQ(home.entry_path(4), "/home/Docs/Sub/b");
    EXPECT_EQ(home.entry_path(4, /*folded=*/true), "/home/docs/sub/b");
    EXPECT_EQ(home.entry_path(kNoEntry), "");
    // The buffers are emptied and reused.
    std::string out = "junk";
    std::vector<uint32_t> scratch{7, 7};
    home.entry_path(5, false, out, scratch);
    EXPECT_EQ(out, "/home/c");
}

TEST(Table, AppendShiftsEverythingButRootParents) {
    Table base;
    // A chain of 100 folders, each the parent of the next, so the appended entries start at number
    // 100.
    uint32_t prev = kNoEntry;
    for (int i = 0; i < 100; ++i)
        prev = base.push_entry(prev, std::to_string(i) + ".n", kFolder, 0, 0);
    Table two = small_tree("/a");
    uint32_t r2 = two.push_entry(kNoEntry, "/b", kFolder, 0, 0);
    two.root_records.push_back({"vfat", "", 0, r2});
    // Entry 3 is Sub. Its path is still needed below: entry_path climbs through dead parents as
    // well.
    two.flags[3] |= tarn::kDead;
    two.dead = 1;
    const size_t names_before = base.names.size();
    base.append(std::move(two));
    ASSERT_EQ(base.size(), 107u);
    // kNoEntry is a marker and not a number, so adding 100 to it would make a root look like a
    // child. Ordinary parents do shift: a.txt was 2 under 1 and becomes 102 under 101.
    EXPECT_EQ(base.parents[100], kNoEntry);
    EXPECT_EQ(base.parents[106], kNoEntry);
    EXPECT_EQ(base.parents[102], 101u);
    EXPECT_EQ(base.root_records[0].root_entry, 100u);
    EXPECT_EQ(base.root_records[1].root_entry, 106u);
    EXPECT_EQ(base.offsets[100], names_before);
    EXPECT_EQ(base.offsets.back(), base.names.size());
    EXPECT_EQ(base.dead, 1u);
    EXPECT_EQ(base.entry_path(104), "/a/Docs/Sub/b");

    // Appending to an empty table must give the same columns as the appended table alone, without
    // a second starting offset. The unreadable counts are added: 3 + 0 = 3.
    Table empty;
    empty.unreadable = 3;
    empty.append(small_tree("/a"));
    Table expected = small_tree("/a");
    EXPECT_EQ(empty.names, expected.names);
    EXPECT_EQ(empty.offsets, expected.offsets);
    EXPECT_EQ(empty.parents, expected.parents);
    EXPECT_EQ(empty.root_records, expected.root_records);
    EXPECT_EQ(empty.unreadable, 3u);

    Table copy = base;
    base.append(Table{});
    EXPECT_EQ(base.names, copy.names);
    EXPECT_EQ(base.offsets, copy.offsets);
    EXPECT_EQ(base.root_records, copy.root_records);
}

TEST(Table, MarkDeadSubtreeCountsOnlyNewlyMarked) {
    Table t = small_tree();
    // The parents column leads upwards, so marking a subtree needs the map to find what lies below
    // an entry.
    t.children = t.build_children_map();
    t.mark_dead_subtree(3);  // Sub and b
    EXPECT_EQ(t.dead, 2u);
    t.mark_dead_subtree(3);
    EXPECT_EQ(t.dead, 2u);
    t.mark_dead_subtree(1);  // Docs and a.txt; Sub's list is gone already
    EXPECT_EQ(t.dead, 4u);
    EXPECT_TRUE(t.is_dead(2));
    EXPECT_FALSE(t.is_dead(5));
    EXPECT_FALSE(t.children->contains(1));
}

TEST(Table, RemoveEntryTakesItOutOfItsParentsList) {
    Table t = small_tree();
    t.children = t.build_children_map();
    t.remove_entry(2);
    EXPECT_EQ(t.children->at(1), (std::vector<uint32_t>{3}));
    EXPECT_EQ(t.dead, 1u);
    t.remove_entry(0);  // a root: only marks the subtree dead
    // The first removal counted a.txt; the other five entries, root included, bring it to 6. The
    // root has no parent whose list would need a change.
    EXPECT_EQ(t.dead, 6u);
}

TEST(Table, BuildChildrenMapSkipsDeadChildren) {
    Table t = small_tree();
    t.flags[2] |= tarn::kDead;
    auto map = t.build_children_map();
    EXPECT_EQ(map.at(0), (std::vector<uint32_t>{1, 5}));
    EXPECT_EQ(map.at(1), (std::vector<uint32_t>{3}));
    // Entries without children get no list at all, so look them up with contains before using at.
    EXPECT_FALSE(map.contains(2));
}

// Makes one folder's listing in walk ids: the parent's id, then consecutive ids from first for the
// items. Names are closed by a zero byte as in the table, each size is the length of the name, and
// flag 1 stands for a folder.
tarn::WalkBatch batch(uint32_t parent, uint32_t first,
                      std::vector<std::pair<std::string, uint8_t>> items) {
    tarn::WalkBatch b;
    b.parent_id = parent;
    b.first_id = first;
    for (auto& [name, flag] : items) {
        b.names += name;
        b.names.push_back('\0');
        b.flags.push_back(flag);
        b.sizes.push_back(name.size());
        b.dates.push_back(first);
    }
    return b;
}

TEST(Table, MergeBatchesNumbersEntriesInWalkIdOrder) {
    Table t = small_tree();
    t.children = t.build_children_map();
    tarn::WalkResult walk;
    // Listing of Sub's child folder "x" (id 2) arrived before the listing of "c" itself (ids 1-2).
    walk.batches.push_back(batch(2, 3, {{"deep.txt", 0}}));
    walk.batches.push_back(batch(0, 1, {{"file", 0}, {"x", 1}}));
    walk.unreadable = 2;
    walk.next_id = 4;
    // Walk id 0 is entry 5 itself and ids 1 to 3 become entries 6 to 8, that is the id plus 5. The
    // batches must be ordered by id first: deep.txt (id 3) has parent id 2, which is entry 7 and
    // has to exist before it.
    t.merge_batches(5, std::move(walk));
    ASSERT_EQ(t.size(), 9u);
    EXPECT_EQ(t.entry_path(6), "/home/c/file");
    EXPECT_EQ(t.entry_path(7), "/home/c/x");
    EXPECT_EQ(t.entry_path(8), "/home/c/x/deep.txt");
    EXPECT_EQ(t.flags[7], kFolder);
    EXPECT_EQ(t.sizes[8], 8u);
    EXPECT_EQ(t.unreadable, 2u);
    EXPECT_EQ(t.children->at(5), (std::vector<uint32_t>{6, 7}));
    EXPECT_EQ(t.children->at(7), (std::vector<uint32_t>{8}));

    tarn::WalkResult nothing;
    nothing.unreadable = 1;
    // A walk that found nothing adds no entries, but its unreadable count still has to arrive: 2 +
    // 1 = 3.
    t.merge_batches(0, std::move(nothing));
    EXPECT_EQ(t.size(), 9u);
    EXPECT_EQ(t.unreadable, 3u);
}

TEST(Table, ManySmallMergesOntoALoadedTableCopyItsColumnsOnlyAFewTimes) {
    // A loaded table's columns are full; a re-check that found many new folders merges one
    // walk each, and a column copied on every merge makes that quadratic under the write lock.
    auto loaded = tarn::load_index_bytes(tarn::serialize_index(small_tree()));
    ASSERT_TRUE(loaded.has_value());
    Table t = std::move(*loaded);
    t.children = t.build_children_map();
    int copies = 0;
    for (int k = 0; k < 200; ++k) {
        const uint32_t* before = t.parents.data();
        tarn::WalkResult walk;
        walk.batches.push_back(batch(0, 1, {{"new" + std::to_string(k), 1}}));
        walk.next_id = 2;
        t.merge_batches(1, std::move(walk));
        // A changed address means the column moved to new memory. Doubling from 6 entries passes
        // 206 after six moves (12, 24, 48, 96, 192, 384), while growth to the exact size could
        // move it on each merge.
        copies += t.parents.data() != before;
    }
    EXPECT_EQ(t.size(), 206u);
    EXPECT_LE(copies, 8);
}

TEST(Table, AddRootTakesTheFoldersDate) {
    testing_support::TempDir dir;
    Table t;
    uint32_t r = t.add_root(dir.path(), "ext4");
    EXPECT_EQ(t.name(r), dir.path());
    EXPECT_EQ(t.flags[r], kFolder);
    EXPECT_GT(t.dates[r], 1600000000LL * 1000000000LL);
    EXPECT_EQ(t.root_records.back(), (tarn::RootRecord{"ext4", "", 0, r}));
    // A folder whose date cannot be read still becomes a root, with date 0.
    uint32_t gone = t.add_root(dir.file("missing"), "");
    EXPECT_EQ(t.dates[gone], 0);
}

TEST(Table, EnsureChildrenMapFromTwoThreadsInstallsOne) {
    auto shared = tarn::make_shared_index(small_tree());
    std::thread a([&] { tarn::ensure_children_map(shared); });
    std::thread b([&] { tarn::ensure_children_map(shared); });
    a.join();
    b.join();
    ASSERT_TRUE(shared->table.children.has_value());
    // After both joins no thread writes any more, so the map can be read without a lock. A second
    // build added on top of the first would list children twice.
    EXPECT_EQ(shared->table.children->at(0), (std::vector<uint32_t>{1, 5}));
}

}  // namespace
