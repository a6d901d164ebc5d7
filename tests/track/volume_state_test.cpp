#include "track/volume_state.h"

#include <gtest/gtest.h>

#include "table/index_file.h"

namespace {

using tarn::kFolder;
using tarn::VolumeState;

TEST(VolumeState, AnEntryIsRecordedOncePerReference) {
    VolumeState v;
    v.insert_ref(0x1000000000020, 7);
    v.insert_ref(0x1000000000020, 7);  // again as first entry: nothing
    v.insert_ref(0x1000000000020, 9);
    v.insert_ref(0x1000000000020, 9);  // not twice in the list
    v.insert_ref(0x1000000000020, 4);
    v.insert_ref(0x2000000000020, 9);  // the same record with another sequence is another file
    EXPECT_EQ(v.first_entry.at(0x1000000000020), 7u);
    EXPECT_EQ(v.more_entries.at(0x1000000000020), (std::vector<uint32_t>{9, 4}));
    EXPECT_EQ(v.first_entry.at(0x2000000000020), 9u);
    EXPECT_EQ(v.more_entries.count(0x2000000000020), 0u);
}

// A root with entries that carry references, one walked entry, and a second root.
struct Fixture {
    tarn::Table t;
    std::vector<VolumeState> volumes = std::vector<VolumeState>(1);

    Fixture() {
        const uint32_t root = t.add_root("/vol", "NTFS");  // 0
        t.refs[root] = 0x5000000000005;
        add(root, "a", 0x1000000000010, kFolder);             // 1
        add(1, "f", 0x1000000000011, 0);                      // 2
        add(root, "link", 0x1000000000011, 0);                // 3: a second name of f
        t.push_entry(root, "walked", 0, 0, 0);                // 4: no reference
        const uint32_t other = t.add_root("/other", "NTFS");  // 5
        add(other, "f", 0x1000000000011, 0);                  // 6: on another volume
        add(1, "gone", 0x1000000000012, 0);                   // 7
        t.flags[7] |= tarn::kDead;
        ++t.dead;
        t.children = t.build_children_map();
    }
    uint32_t add(uint32_t parent, const char* name, uint64_t ref, uint8_t flags) {
        uint32_t e = t.push_entry(parent, name, flags, 0, 0);
        t.refs[e] = ref;
        return e;
    }
};

TEST(VolumeState, RebuildRecordsLiveEntriesBelowFollowedRootsSmallestFirst) {
    Fixture f;
    f.volumes[0].first_entry[0x9999] = 1;  // stale content is dropped
    tarn::rebuild_reference_maps(f.t, f.volumes);
    const VolumeState& v = f.volumes[0];
    EXPECT_EQ(v.first_entry.size(), 3u);  // the root, a and f; not the walked or dead entries
    EXPECT_EQ(v.first_entry.at(0x5000000000005), 0u);
    EXPECT_EQ(v.first_entry.at(0x1000000000011), 2u);
    EXPECT_EQ(v.more_entries.at(0x1000000000011), (std::vector<uint32_t>{3}));  // not 6
    EXPECT_EQ(v.entries_of_ref(f.t, 0x1000000000012), (std::vector<uint32_t>{}));
    EXPECT_EQ(v.entries_of_ref(f.t, 0x1000000000011), (std::vector<uint32_t>{2, 3}));

    // Entries that died or were given another reference since are left out of lookups.
    f.t.mark_dead_subtree(2);
    f.t.refs[3] = 0x2000000000011;
    EXPECT_EQ(v.entries_of_ref(f.t, 0x1000000000011), (std::vector<uint32_t>{}));
}

TEST(VolumeState, TwoVolumesOnOneRootLeaveItToTheLater) {
    Fixture f;
    f.volumes.resize(2);
    f.volumes[1].root_slot = 0;
    tarn::rebuild_reference_maps(f.t, f.volumes);
    EXPECT_TRUE(f.volumes[0].first_entry.empty());
    EXPECT_EQ(f.volumes[1].first_entry.size(), 3u);
    f.volumes[1].root_slot = 1;
    tarn::rebuild_reference_maps(f.t, f.volumes);
    EXPECT_EQ(f.volumes[1].first_entry.size(), 1u);  // f on /other
    EXPECT_EQ(f.volumes[1].first_entry.at(0x1000000000011), 6u);
}

TEST(VolumeState, AfterACompactionTheRebuiltMapsNameTheNewNumbers) {
    Fixture f;
    f.t.mark_dead_subtree(1);  // a and f
    tarn::Table compacted = tarn::compact_table(f.t);
    compacted.children = compacted.build_children_map();
    tarn::rebuild_reference_maps(compacted, f.volumes);
    const VolumeState& v = f.volumes[0];
    ASSERT_EQ(v.entries_of_ref(compacted, 0x1000000000011).size(), 1u);
    EXPECT_EQ(compacted.name(v.entries_of_ref(compacted, 0x1000000000011)[0]), "link");
    EXPECT_EQ(v.first_entry.count(0x1000000000010), 0u);  // all its entries were dead
}

TEST(VolumeState, AddEntryWithRefListsAndRecordsIt) {
    Fixture f;
    tarn::rebuild_reference_maps(f.t, f.volumes);
    const uint32_t e = add_entry_with_ref(f.t, f.volumes[0], 1, "new", 0, 12, 34, 0x1000000000011);
    EXPECT_EQ(f.t.refs[e], 0x1000000000011u);
    EXPECT_EQ(f.t.children->at(1).back(), e);
    EXPECT_EQ(f.volumes[0].entries_of_ref(f.t, 0x1000000000011), (std::vector<uint32_t>{2, 3, e}));
}

}  // namespace
