/*
 * Checks how an index table is turned into bytes, saved, loaded and compacted, and what the loader
 * does with damaged input. Several tests start from sample_table, a small table of five entries,
 * and go through serialize_index or save_index and back through load_index or load_index_bytes.
 * Damage is made by overwriting bytes at fixed header positions or at those layout_of computes
 * from the table, so that function and the sample must keep step with the file format.
 * expect_consistent states what a table has to satisfy when the loader accepts changed bytes.
 */
#include "table/index_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "support/test_support.h"

namespace {

using tarn::kDead;
using tarn::kFolder;
using tarn::kNoEntry;
using tarn::kToFetch;
using tarn::Table;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// Holds every variable index_path reads, so each test says exactly what is set.
struct CleanEnv {
    ScopedEnv index{"TARN_INDEX", std::nullopt};
    ScopedEnv local{"LOCALAPPDATA", std::nullopt};
    ScopedEnv xdg{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv home{"HOME", std::nullopt};
    ScopedEnv profile{"USERPROFILE", std::nullopt};
    ScopedEnv verbose{"TARN_VERBOSE", std::nullopt};
};

// Entries by number: 0 /data, 1 Ärger, 2 x.TXT, 3 gone (dead) and 4 /other, the second root. Ä is
// two bytes in UTF-8, so with their 0 bytes the names take 6, 7, 6, 5 and 7 bytes and the offsets
// are 0, 6, 13, 19, 24 and 31. The damage tests rely on these numbers, so a changed name or order
// here shifts what they hit.
Table sample_table() {
    Table t;
    uint32_t r = t.push_entry(kNoEntry, "/data", kFolder, 0, 123);
    t.root_records.push_back({"NTFS", "00000000deadbeef", 987654321, r});
    uint32_t a = t.push_entry(r, "Ärger", kFolder, 0, -5);
    t.push_entry(a, "x.TXT", kToFetch, 77, 1);
    uint32_t d = t.push_entry(r, "gone", kDead, 5, 2);
    t.dead = 1;
    t.refs[d] = 0x0005000000000040ull;
    uint32_t r2 = t.push_entry(kNoEntry, "/other", kFolder, 0, 0);
    t.root_records.push_back({"ext4", "", 0, r2});
    return t;
}

// The children map is left out because a load does not bring it back. EXPECT rather than ASSERT
// lets one run show each column that differs.
void expect_same_saved_fields(const Table& a, const Table& b) {
    EXPECT_EQ(a.names, b.names);
    EXPECT_EQ(a.folded, b.folded);
    EXPECT_EQ(a.offsets, b.offsets);
    EXPECT_EQ(a.parents, b.parents);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.sizes, b.sizes);
    EXPECT_EQ(a.dates, b.dates);
    EXPECT_EQ(a.refs, b.refs);
    EXPECT_EQ(a.root_records, b.root_records);
    EXPECT_EQ(a.dead, b.dead);
}

TEST(IndexPath, TarnIndexElseTheDataFolder) {
    EXPECT_EQ(tarn::index_path("rel/any.name", {std::nullopt, std::nullopt, "/H", std::nullopt}),
              "rel/any.name");
    EXPECT_EQ(tarn::index_path(std::nullopt, {std::nullopt, std::nullopt, "/H", std::nullopt}),
              "/H/.local/share/Tarnwell/index.tarn");
}

TEST(IndexFile, SideFileReplacesTheExtension) {
    struct Case {
        const char* index;
        const char* side;
    } cases[] = {
        {"/x/index.tarn", "/x/index.tmp"}, {"/x/idx", "/x/idx.tmp"}, {"/x/.tarn", "/x/.tarn.tmp"},
        {"/x.y/idx", "/x.y/idx.tmp"},      {"a.b.c", "a.b.tmp"},     {"plain", "plain.tmp"},
    };
    // Only an extension of the last path part is replaced: the dot in /x.y/idx belongs to the
    // folder, and .tarn begins with its dot and so has no extension. Of a.b.c just .c goes.
    for (const auto& c : cases) EXPECT_EQ(tarn::side_file_path(c.index), c.side);
}

TEST(IndexFile, SaveAndLoadGiveBackEverySavedField) {
    TempDir dir;
    CleanEnv env;
    const tarn::Settings settings =
        testing_support::settings_for(dir.file("sub/deeper/index.tarn"));
    Table t = sample_table();
    auto shared = tarn::make_shared_index(t);
    ASSERT_TRUE(tarn::save_index(shared, settings));
    // One dead entry of five is more than a tenth, so the save compacts first.
    auto loaded = tarn::load_index(dir.file("sub/deeper/index.tarn"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    // Compared with shared->table and not with t, because the save compacts the shared table: it
    // has four entries where t still has five.
    expect_same_saved_fields(*loaded, shared->table);
    EXPECT_FALSE(loaded->children.has_value());
    EXPECT_EQ(::access(dir.file("sub/deeper/index.tmp").c_str(), F_OK), -1);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(dir.file("sub/deeper/index.tarn").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Without a save's compaction, dead entries and flag bit 2 come back as they were.
    auto raw = tarn::load_index_bytes(tarn::serialize_index(t));
    ASSERT_TRUE(raw.has_value());
    expect_same_saved_fields(*raw, t);
}

TEST(IndexFile, KeepsDeadEntriesUpToATenth) {
    TempDir dir;
    CleanEnv env;
    const tarn::Settings settings = testing_support::settings_for(dir.file("index.tarn"));
    // Entry 0 is the root and entries 1 to 9 are the files f1 to f9, of which the first ones are
    // dead. One of ten is exactly a tenth and stays; two of ten is over it, and the save leaves
    // eight entries.
    auto ten = [](int dead) {
        Table t;
        uint32_t r = t.push_entry(kNoEntry, "/", kFolder, 0, 0);
        t.root_records.push_back({"ext4", "", 0, r});
        for (int i = 1; i < 10; ++i) {
            t.push_entry(r, std::string("f").append(std::to_string(i)),
                         i <= dead ? kDead : kToFetch, i, i);
        }
        t.dead = dead;
        return t;
    };
    auto one = tarn::make_shared_index(ten(1));
    ASSERT_TRUE(tarn::save_index(one, settings));
    auto loaded = tarn::load_index(dir.file("index.tarn"));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->size(), 10u);
    EXPECT_EQ(loaded->dead, 1u);
    expect_same_saved_fields(*loaded, ten(1));

    const uint64_t before = tarn::compaction_count();
    auto two = tarn::make_shared_index(ten(2));
    ASSERT_TRUE(tarn::save_index(two, settings));
    EXPECT_EQ(tarn::compaction_count(), before + 1);
    loaded = tarn::load_index(dir.file("index.tarn"));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->size(), 8u);
    EXPECT_EQ(loaded->dead, 0u);
    // f1 and f2 are gone, so f3 moves from entry 3 to entry 1 and f9 from 9 to 7, while the root
    // stays 0 as their parent.
    EXPECT_EQ(loaded->entry_path(1), "/f3");
    EXPECT_EQ(loaded->parents[7], 0u);
    EXPECT_EQ(loaded->flags[1], kToFetch);
    // The live table was compacted too and keeps a children map from the save.
    EXPECT_EQ(two->table.size(), 8u);
    EXPECT_TRUE(two->table.children.has_value());
}

TEST(IndexFile, CompactionRenumbersParentsAndDropsDeadRoots) {
    Table t = sample_table();
    // Kill the first root's subtree: its record is written with all ones and dropped on load.
    for (uint32_t e = 0; e < 4; ++e) t.flags[e] |= kDead;
    // Entry 3 was dead already, so the count is 4. Only /other is left: it moves from entry 4 to
    // 0, and its record must follow.
    t.dead = 4;
    Table c = tarn::compact_table(t);
    ASSERT_EQ(c.size(), 1u);
    // Both records remain in the compacted table, the dead root's with kNoEntry; it is the load
    // that leaves that record out.
    EXPECT_EQ(c.root_records[0].root_entry, kNoEntry);
    EXPECT_EQ(c.root_records[1].root_entry, 0u);
    TempDir dir;
    testing_support::write_file(dir.file("i"), tarn::serialize_index(c));
    auto loaded = tarn::load_index(dir.file("i"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    ASSERT_EQ(loaded->root_records.size(), 1u);
    EXPECT_EQ(loaded->root_records[0].file_system, "ext4");
}

TEST(IndexFile, SaveReportsAFailureAndNeverFollowsALinkAtTheSideFile) {
    TempDir dir;
    CleanEnv env;
    // A plain file where a folder is needed fails for the superuser too, which missing write
    // permission would not.
    testing_support::write_file(dir.file("blocker"), "");
    {
        const tarn::Settings settings =
            testing_support::settings_for(dir.file("blocker/index.tarn"));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(tarn::save_index(tarn::make_shared_index(sample_table()), settings));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "cannot save the index: " + dir.file("blocker") +
                           ": Not a directory (os error 20)\n");
    }
    const tarn::Settings settings = testing_support::settings_for(dir.file("index.tarn"));
    testing_support::write_file(dir.file("target"), "keep");
    // An open that followed this link would write the index into target, and its text would no
    // longer be "keep".
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("index.tmp").c_str()), 0);
    EXPECT_TRUE(tarn::save_index(tarn::make_shared_index(sample_table()), settings));
    EXPECT_EQ(testing_support::read_file(dir.file("target")), "keep");
    EXPECT_TRUE(tarn::load_index(dir.file("index.tarn")).has_value());
}

TEST(IndexFile, LoadErrors) {
    TempDir dir;
    std::string good = tarn::serialize_index(sample_table());
    std::string bad_magic = good;
    bad_magic[7] = '1';
    std::string bad_text = good;
    // The first root's file-system text "NTFS" starts after the header and three numbers.
    bad_text[40 + 24] = '\xff';
    struct Case {
        std::string bytes;
        std::string error;
    } cases[] = {
        {good.substr(0, 7), "unexpected end of file"},
        {bad_magic, "not an index file of this version"},
        {bad_text, "bad text in index file"},
        {good.substr(0, good.size() - 1),
         "damaged index file: the columns are larger than the file"},
    };
    for (const auto& c : cases) {
        testing_support::write_file(dir.file("i"), c.bytes);
        auto r = tarn::load_index(dir.file("i"));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), c.error);
    }
    auto missing = tarn::load_index(dir.file("missing"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

// Byte offsets of the columns in the serialized sample table.
struct Layout {
    size_t names, folded, offsets, parents, flags;
};

// The header takes 40 bytes and each root record 32 bytes plus its two texts. For the sample that
// gives 40 + 52 + 36 = 128 for names, then 159 for folded, 190 for offsets, 214 for parents and
// 234 for flags. There is one offset more than there are entries, hence the + 1.
Layout layout_of(const Table& t) {
    size_t pos = 40;
    for (const auto& r : t.root_records) pos += 32 + r.file_system.size() + r.journal_id.size();
    Layout l{};
    l.names = pos;
    l.folded = l.names + t.names.size();
    l.offsets = l.folded + t.folded.size();
    l.parents = l.offsets + 4 * (t.size() + 1);
    l.flags = l.parents + 4 * t.size();
    return l;
}

// Copied as bytes because the place need not be aligned for the number: the sample's offsets start
// at 190. The value is written in the machine's own byte order.
void put_u32(std::string& s, size_t at, uint32_t v) {
    std::memcpy(s.data() + at, &v, 4);
}
void put_u64(std::string& s, size_t at, uint64_t v) {
    std::memcpy(s.data() + at, &v, 8);
}

TEST(IndexFile, RefusesDamagedColumnsBeforeReservingMemory) {
    TempDir dir;
    Table t = sample_table();
    const std::string good = tarn::serialize_index(t);
    const Layout l = layout_of(t);
    auto damaged = [&](auto change) {
        std::string s = good;
        change(s);
        return s;
    };
    // The numbers changed here lie at 8, 16 and 32 in the header and from 40 on in the root
    // records. "falling offsets" turns 13 into 2, below the 6 before it; "parent not below" makes
    // entry 1 its own parent; root entry 5 is one past the last entry, and entry 1 has a parent
    // and so is no root. A loader that believed 2^40 entries would need 4 TiB for the offsets
    // alone.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"huge N", damaged([](std::string& s) { put_u64(s, 8, 1ull << 40); })},
        {"huge L", damaged([](std::string& s) { put_u64(s, 16, 1ull << 33); })},
        {"huge R", damaged([](std::string& s) { put_u64(s, 32, 1ull << 60); })},
        {"huge text", damaged([](std::string& s) { put_u64(s, 56, ~0ull); })},
        {"N one more", damaged([](std::string& s) { put_u64(s, 8, 6); })},
        {"first offset", damaged([&](std::string& s) { put_u32(s, l.offsets, 1); })},
        {"falling offsets", damaged([&](std::string& s) { put_u32(s, l.offsets + 8, 2); })},
        {"last offset", damaged([&](std::string& s) { put_u32(s, l.offsets + 4 * 5, 3); })},
        {"name without 0", damaged([&](std::string& s) { s[l.names + 5] = 'x'; })},
        {"folded without 0", damaged([&](std::string& s) { s[l.folded + 5] = 'x'; })},
        {"extra 0 in name", damaged([&](std::string& s) { s[l.names + 1] = '\0'; })},
        {"parent not below", damaged([&](std::string& s) { put_u32(s, l.parents + 4, 1); })},
        {"parent above", damaged([&](std::string& s) { put_u32(s, l.parents + 8, 9); })},
        {"root entry", damaged([](std::string& s) { put_u64(s, 40, 5); })},
        {"root entry no root", damaged([](std::string& s) { put_u64(s, 40, 1); })},
        // The second record starts after the first one's 32 bytes and 20 bytes of texts.
        {"one root twice", damaged([](std::string& s) { put_u64(s, 40 + 52, 0); })},
    };
    for (const auto& c : cases) {
        testing_support::write_file(dir.file("i"), c.bytes);
        auto r = tarn::load_index(dir.file("i"));
        EXPECT_FALSE(r.has_value()) << c.what;
    }
    // A wrong dead count is mended from the flags.
    testing_support::write_file(dir.file("i"), damaged([](std::string& s) { put_u64(s, 24, 4); }));
    auto r = tarn::load_index(dir.file("i"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->dead, 1u);
    // A record whose root entry is dead is dropped, like one that a compaction wrote all ones.
    r = tarn::load_index_bytes(damaged([&](std::string& s) { s[l.flags + 4] = kFolder | kDead; }));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->root_records.size(), 1u);
    EXPECT_EQ(r->root_records[0].file_system, "NTFS");
}

TEST(IndexFile, RefusesAnOffsetPastTheNamesInAFileLargeEnoughToBeCheckedInParts) {
    // A long name makes the columns large enough to be checked by several threads; the part
    // that holds the bad offset sees it rise, and the part after it sees it fall.
    Table t;
    const uint32_t r = t.push_entry(kNoEntry, "/r", kFolder, 0, 0);
    t.root_records.push_back({"ext4", "", 0, r});
    t.push_entry(r, std::string(24u << 20, 'a'), 0, 0, 0);
    std::string bytes = tarn::serialize_index(t);
    // The offsets are 0, 3 and 25165828 (3 + 24 MiB + 1). The middle one becomes 4294967040, so
    // entry 0 seems huge and entry 1 would end before it starts.
    put_u32(bytes, layout_of(t).offsets + 4, 0xFFFFFF00u);
    auto loaded = tarn::load_index_bytes(bytes);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text(), "damaged index file: offsets do not rise");
}

// What every loaded table must satisfy for the search and the save to be safe on it.
void expect_consistent(const Table& t) {
    const uint32_t n = t.size();
    ASSERT_EQ(t.offsets.size(), n + 1u);
    ASSERT_EQ(t.names.size(), t.offsets[n]);
    ASSERT_EQ(t.folded.size(), t.names.size());
    ASSERT_EQ(t.flags.size(), n);
    ASSERT_EQ(t.sizes.size(), n);
    ASSERT_EQ(t.dates.size(), n);
    ASSERT_EQ(t.refs.size(), n);
    uint64_t dead = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // A strict rise gives each entry at least its 0 byte, so the - 1 below stays inside that
        // entry.
        ASSERT_LT(t.offsets[i], t.offsets[i + 1]);
        ASSERT_EQ(t.names[t.offsets[i + 1] - 1], '\0');
        ASSERT_EQ(t.folded[t.offsets[i + 1] - 1], '\0');
        // A parent numbered below its child means that a walk upwards ends at a root and cannot
        // circle.
        ASSERT_TRUE(t.parents[i] == kNoEntry || t.parents[i] < i);
        dead += (t.flags[i] & kDead) != 0;
        (void)t.entry_path(i, true);
    }
    ASSERT_EQ(dead, t.dead);
    std::set<uint32_t> roots;
    for (const auto& r : t.root_records) {
        ASSERT_LT(r.root_entry, n);
        ASSERT_EQ(t.parents[r.root_entry], kNoEntry);
        ASSERT_FALSE(t.is_dead(r.root_entry));
        ASSERT_TRUE(roots.insert(r.root_entry).second);
    }
}

TEST(IndexFile, EveryPrefixAndEverySingleByteChangeLoadsConsistentlyOrFails) {
    const std::string good = tarn::serialize_index(sample_table());
    size_t loaded = 0;
    for (size_t len = 0; len < good.size(); ++len) {
        EXPECT_FALSE(tarn::load_index_bytes(std::string_view(good).substr(0, len)).has_value())
            << len;
    }
    for (size_t pos = 0; pos < good.size(); ++pos) {
        for (int v = 0; v < 256; ++v) {
            if (static_cast<unsigned char>(good[pos]) == v) continue;
            std::string s = good;
            s[pos] = static_cast<char>(v);
            auto r = tarn::load_index_bytes(s);
            if (r) {
                ++loaded;
                expect_consistent(*r);
                // An ASSERT in expect_consistent returns only from that function, so the loop has
                // to look for the failure itself and stop.
                if (testing::Test::HasFatalFailure()) FAIL() << "at " << pos << " value " << v;
            }
        }
    }
    // Some changes must load, such as one in the dead count at byte 24, which is mended from the
    // flags; with none loaded, expect_consistent would have checked nothing.
    EXPECT_GT(loaded, 0u);
}

TEST(IndexFile, LoadOrReportSaysHowToBuildTheIndex) {
    TempDir dir;
    testing::internal::CaptureStderr();
    // A missing file is enough here: its error text is set in brackets between the path and the
    // hint.
    EXPECT_FALSE(tarn::load_index_or_report(dir.file("none.tarn")).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cannot read the index at " + dir.file("none.tarn") +
                  " (No such file or directory (os error 2)). Run: tarn index\n");
}

}  // namespace
