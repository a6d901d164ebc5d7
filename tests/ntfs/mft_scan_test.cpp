// The master-file-table scan on volumes that hold exactly the records a test writes: which
// names become entries, how the tree is built, the $MFT's own attribute list, the verbose
// lines, and every way back to the walk.
#include <gtest/gtest.h>

#include "fixtures/ntfs_images.h"
#include "ntfs/image_volume.h"
#include "ntfs/mft_scan.h"
#include "support/test_support.h"
#include "table/table.h"

namespace {

using ntfs_images::Listing;
using ntfs_images::SyntheticVolume;
using ntfs_writer::reference;

const uint64_t kRoot = reference(5, 5);

struct Scan {
    tarn::Table table;
    bool filled = false;
    std::string why;  // why the volume is walked, when it is
    std::shared_ptr<int> opens = std::make_shared<int>(0);
};

Scan scan(std::vector<uint8_t> image, std::function<bool(uint64_t, uint64_t)> fail_read = nullptr,
          bool verbose = false) {
    auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(image));
    Scan s;
    const uint32_t root = s.table.add_root("/volume", "NTFS");
    auto opens = s.opens;
    os::Result<void> r =
        tarn::fill_from_mft(s.table, root, verbose, [=](std::string_view) -> tarn::VolumeHandle {
            ++*opens;
            auto v = std::make_unique<tarn::MemoryVolume>(bytes);
            v->fail_read = fail_read;
            return v;
        });
    s.filled = r.has_value();
    if (!r) s.why = r.error().full_text();
    return s;
}

std::vector<std::string> paths_in_order(const tarn::Table& table) {
    std::vector<std::string> out;
    for (uint32_t e = 1; e < table.size(); ++e) out.push_back(table.entry_path(e).substr(8));
    return out;
}

SyntheticVolume small_tree() {
    SyntheticVolume v;
    v.put_system_records();
    v.put_entry(16, true, {{kRoot, "docs"}});
    v.put_entry(17, false, {{reference(16, 1), "a.txt"}}, 10);
    v.put_entry(18, false, {{kRoot, "linked"}, {reference(16, 1), "linked too"}}, 20, 4);
    return v;
}

TEST(MftScan, BuildsTheTreeDepthFirstWithReferences) {
    SyntheticVolume v = small_tree();
    // A Win32 name with its DOS pair gives one entry.
    ntfs_writer::Record pair;
    pair.attributes.push_back(ntfs_writer::resident_attribute(
        0x30, ntfs_writer::file_name(
                  {.parent = kRoot, .name = ntfs_writer::utf16("PAIR~1.TXT"), .name_space = 2})));
    pair.attributes.push_back(ntfs_writer::resident_attribute(
        0x30,
        ntfs_writer::file_name(
            {.parent = kRoot, .name = ntfs_writer::utf16("pair name.txt"), .name_space = 1})));
    v.put(19, pair);
    Scan s = scan(v.image());
    ASSERT_TRUE(s.filled);
    EXPECT_EQ(paths_in_order(s.table),
              (std::vector<std::string>{"docs", "docs/a.txt", "docs/linked too", "linked",
                                        "pair name.txt"}));
    EXPECT_EQ(s.table.refs[0], kRoot);
    const tarn::Table& t = s.table;
    EXPECT_EQ(t.flags[1], tarn::kFolder);
    EXPECT_EQ(t.refs[1], reference(16, 1));
    EXPECT_EQ(t.sizes[2], 10u);
    EXPECT_EQ(t.flags[2], 0);
    // Both names of the hard link carry the file's reference and size.
    EXPECT_EQ(t.refs[3], reference(18, 4));
    EXPECT_EQ(t.refs[4], reference(18, 4));
    EXPECT_EQ(t.sizes[4], 20u);
    EXPECT_EQ(t.dates[2], (132000000000000000ll - 116444736000000000ll) * 100);
    EXPECT_FALSE(t.children);
}

TEST(MftScan, NamesCountOnlyUnderLiveFoldersWithTheirSequence) {
    SyntheticVolume v = small_tree();
    // Folder 20 was deleted and its record reused (now sequence 2): names that still point at
    // sequence 1 are gone, and so is what lies only below them.
    v.put_entry(20, true, {{kRoot, "reused"}}, 0, 2);
    v.put_entry(21, false, {{reference(20, 1), "stale.txt"}});
    v.put_entry(22, true, {{reference(20, 1), "stale folder"}});
    v.put_entry(23, false, {{reference(22, 1), "below stale"}});
    // A name whose owner record has another sequence; a parent that is a file.
    v.put_entry(24, false, {{reference(17, 1), "under a file"}});
    // Inside the system folders.
    v.put_entry(25, false, {{reference(11, 11), "$Quota"}});
    // A folder reached by two names: only one of its entries gets contents.
    v.put_entry(26, true, {{kRoot, "first name"}, {reference(16, 1), "second name"}});
    v.put_entry(27, false, {{reference(26, 1), "inside"}});
    // A record not in use.
    v.put_entry(28, false, {{kRoot, "deleted"}});
    ntfs_writer::put16(v.records[28], 22, 0);
    Scan s = scan(v.image());
    ASSERT_TRUE(s.filled);
    Listing l = ntfs_images::table_listing(s.table, 0);
    std::vector<std::string> paths;
    for (const auto& [path, item] : l) paths.push_back(path);
    EXPECT_EQ(paths, (std::vector<std::string>{"docs", "docs/a.txt", "docs/linked too",
                                               "docs/second name", "docs/second name/inside",
                                               "first name", "linked", "reused"}));
    EXPECT_TRUE(l["first name"].folder);
}

TEST(MftScan, JunctionsAreEntriesWithoutContents) {
    SyntheticVolume v = small_tree();
    ntfs_writer::Buffer tag(8, 0);
    ntfs_writer::put32(tag, 0, 0xA0000003);
    ntfs_writer::Record junction;
    junction.flags = 3;
    junction.attributes.push_back(ntfs_writer::resident_attribute(
        0x30, ntfs_writer::file_name({.parent = kRoot, .name = ntfs_writer::utf16("junction")})));
    junction.attributes.push_back(ntfs_writer::resident_attribute(0xC0, tag));
    v.put(30, junction);
    v.put_entry(31, false, {{reference(30, 1), "target file"}});
    Scan s = scan(v.image());
    ASSERT_TRUE(s.filled);
    Listing l = ntfs_images::table_listing(s.table, 0);
    ASSERT_TRUE(l.count("junction"));
    EXPECT_FALSE(l["junction"].folder);
    EXPECT_FALSE(l.count("junction/target file"));
}

TEST(MftScan, ExtensionRecordsAddToTheirBaseRecordOnly) {
    SyntheticVolume v = small_tree();
    v.put_entry(40, false, {{kRoot, "big"}}, 100);
    auto extension = [](uint64_t base, uint64_t size, const std::string& name) {
        ntfs_writer::Record r;
        r.base = base;
        ntfs_writer::NonResident data;
        data.runs = {{-1, 10}};
        data.data_size = size;
        data.flags = 0x8000;
        r.attributes.push_back(ntfs_writer::nonresident_attribute(data));
        if (!name.empty()) {
            r.attributes.push_back(ntfs_writer::resident_attribute(
                0x30, ntfs_writer::file_name({.parent = kRoot, .name = ntfs_writer::utf16(name)})));
        }
        return r;
    };
    v.put(41, extension(reference(40, 1), 40000, "big second name"));
    v.put(42, extension(reference(40, 7), 77777, "stale name"));  // the base has sequence 1
    Scan s = scan(v.image());
    ASSERT_TRUE(s.filled);
    Listing l = ntfs_images::table_listing(s.table, 0);
    EXPECT_EQ(l["big"].size, 40000u);
    EXPECT_EQ(l["big second name"].size, 40000u);
    EXPECT_EQ(l["big second name"].record, 40u);
    EXPECT_FALSE(l.count("stale name"));
}

// The $MFT in two runs, the second described by an extension record that record 0's
// attribute list names: the records in the second run are read too.
TEST(MftScan, FollowsTheAttributeListOfRecordZero) {
    using namespace ntfs_writer;
    SyntheticVolume v = small_tree();
    v.record_count = 128;
    v.mft_runs = {{16, 16}, {600, 16}};  // records 0-63 and 64-127, 4 per cluster
    v.put_entry(100, false, {{kRoot, "in the second run"}}, 7);
    NonResident first{.runs = {{16, 16}}, .data_size = 128 * 1024, .cluster_bytes = 4096};
    NonResident second{.runs = {{600, 16}}, .lowest_vcn = 16, .cluster_bytes = 4096};
    Buffer list;
    for (Buffer e : {attribute_list_entry(0x10, 0, reference(0, 1)),
                     attribute_list_entry(0x80, 0, reference(0, 1)),
                     attribute_list_entry(0x80, 16, reference(14, 1)),
                     attribute_list_entry(0xB0, 0, reference(0, 1))}) {
        list.insert(list.end(), e.begin(), e.end());
    }
    // The records in use: the system records, 16 to 18 and 100.
    Buffer bitmap(16, 0);
    bitmap[0] = bitmap[1] = 0xFF;
    bitmap[2] = 0x07;
    bitmap[100 / 8] = 1 << (100 % 8);
    Record r0;
    r0.attributes = {resident_attribute(0x10, standard_information(0)),
                     resident_attribute(0x20, list), nonresident_attribute(first),
                     resident_attribute(0xB0, bitmap)};
    v.put(0, r0);
    Record r14;
    r14.base = reference(0, 1);
    r14.attributes = {nonresident_attribute(second)};
    v.put(14, r14);
    Scan s = scan(v.image());
    ASSERT_TRUE(s.filled);
    Listing l = ntfs_images::table_listing(s.table, 0);
    EXPECT_TRUE(l.count("in the second run"));
    EXPECT_TRUE(l.count("docs/a.txt"));

    // An extension record that does not belong to record 0 adds nothing; an attribute list
    // beyond NTFS's 256 KiB sends the scan back to the walk.
    r14.base = reference(3, 3);
    v.put(14, r14);
    Scan foreign = scan(v.image());
    ASSERT_TRUE(foreign.filled);
    EXPECT_FALSE(ntfs_images::table_listing(foreign.table, 0).count("in the second run"));
    NonResident huge_list{.type = 0x20, .runs = {{900, 80}}, .data_size = 300 * 1024};
    r0.attributes[1] = nonresident_attribute(huge_list);
    v.put(0, r0);
    EXPECT_FALSE(scan(v.image()).filled);
}

// Without a usable root folder the drive would be indexed as empty and never read again: the
// scan hands it to the walk instead, and leaves the table as it was.
TEST(MftScan, FallsBackToTheWalk) {
    struct Case {
        const char* what;
        std::function<void(SyntheticVolume&)> damage;
        const char* why;  // the reason kept in the error
    };
    const char* const unusable_root = "the root folder's record is not usable";
    const char* const no_layout = "record 0 does not describe the $MFT";
    Case cases[] = {
        {"record 5 not in use", [](SyntheticVolume& v) { ntfs_writer::put16(v.records[5], 22, 0); },
         unusable_root},
        {"record 5 torn", [](SyntheticVolume& v) { v.records[5][1022] ^= 0xFF; }, unusable_root},
        {"record 5 not a folder",
         [](SyntheticVolume& v) {
             v.put_entry(5, false, {{kRoot, "."}});
         },
         unusable_root},
        {"fewer than 6 records", [](SyntheticVolume& v) { v.record_count = 5; }, unusable_root},
        {"record 0 torn",
         [](SyntheticVolume& v) {
             v.put_entry(0, false, {{kRoot, "$MFT"}});
             v.records[0][510] ^= 1;
         },
         no_layout},
        {"record 0 without data runs",
         [](SyntheticVolume& v) {
             v.put_entry(0, false, {{kRoot, "$MFT"}});
         },
         no_layout},
        {"a $MFT larger than the volume",
         [](SyntheticVolume& v) {
             v.mft_runs = {{16, 1000000}};
             v.record_count = 4000000;
         },
         no_layout},
        {"a $MFT larger than the device, whose boot sector claims a larger volume",
         [](SyntheticVolume& v) {
             v.mft_runs = {{16, 1000000}};
             v.record_count = 4000000;
             v.claimed_sectors = uint64_t{1} << 33;
         },
         no_layout},
        {"not an NTFS volume", [](SyntheticVolume& v) { v.cluster_bytes = 256; },
         "the volume's geometry cannot be read"},
    };
    for (const Case& c : cases) {
        SyntheticVolume v = small_tree();
        c.damage(v);
        Scan s = scan(v.image());
        EXPECT_FALSE(s.filled) << c.what;
        EXPECT_EQ(s.why, std::string("reading the $MFT of /volume: ") + c.why) << c.what;
        EXPECT_EQ(s.table.size(), 1u) << c.what;
        EXPECT_EQ(s.table.refs[0], 0u) << c.what;
    }
    // A folder that is not a root, and a root whose volume cannot be opened.
    tarn::Table table;
    const uint32_t root = table.add_root("/volume", "NTFS");
    const uint32_t sub = table.push_entry(root, "sub", tarn::kFolder, 0, 0);
    auto bytes = std::make_shared<const std::vector<uint8_t>>(small_tree().image());
    auto not_root = tarn::fill_from_mft(table, sub, false, ntfs_images::memory_opener(bytes));
    ASSERT_FALSE(not_root);
    EXPECT_EQ(not_root.error().full_text(),
              "reading the $MFT of /volume/sub: not the root of a volume");
    auto unopened =
        tarn::fill_from_mft(table, root, false, [](std::string_view) { return nullptr; });
    ASSERT_FALSE(unopened);
    EXPECT_EQ(unopened.error().full_text(),
              "reading the $MFT of /volume: the volume cannot be opened");
    EXPECT_EQ(table.size(), 2u);
}

// 10 folders at records 64 to 73, each holding 15 files: 160 records in use.
SyntheticVolume populated() {
    SyntheticVolume v;
    v.record_count = 256;
    v.put_system_records();
    for (uint64_t f = 0; f < 10; ++f) {
        v.put_entry(64 + f, true, {{kRoot, "folder " + std::to_string(f)}});
        for (uint64_t i = 0; i < 15; ++i) {
            v.put_entry(74 + 15 * f + i, false,
                        {{reference(64 + f, 1), "file " + std::to_string(i)}});
        }
    }
    return v;
}

// A damaged $MFT that reads as an almost empty volume is no reading of it: the volume is
// walked, as a mount of it still lists everything.
TEST(MftScan, WalksWhenFarFewerRecordsBecomeEntriesThanAreInUse) {
    struct Case {
        const char* what;
        SyntheticVolume volume;
        std::function<void(SyntheticVolume&)> damage;
    };
    Case cases[] = {
        {"runs that cover 40 of 256 records", populated(),
         [](SyntheticVolume& v) {
             v.named_mft_runs = {{16, 10}};
         }},
        // Record r is read from record r + 64, so folder 69 is taken for the root.
        {"runs that point inside the $MFT", populated(),
         [](SyntheticVolume& v) {
             v.named_mft_runs = {{32, 48}};
         }},
        {"the root's sequence number changed", populated(),
         [](SyntheticVolume& v) {
             v.put_entry(5, true, {{kRoot, "."}}, 0, 6);
         }},
        {"the root's sequence number changed on a volume of few files", small_tree(),
         [](SyntheticVolume& v) {
             v.put_entry(5, true, {{kRoot, "."}}, 0, 6);
         }},
    };
    for (Case& c : cases) {
        ASSERT_TRUE(scan(c.volume.image()).filled) << c.what;
        c.damage(c.volume);
        Scan s = scan(c.volume.image());
        EXPECT_FALSE(s.filled) << c.what;
        EXPECT_NE(s.why, "") << c.what;
        EXPECT_EQ(s.table.size(), 1u) << c.what;
        EXPECT_EQ(s.table.names, std::string("/volume") + '\0') << c.what;
        EXPECT_EQ(s.table.refs[0], 0u) << c.what;
    }
    SyntheticVolume v = populated();
    v.put_entry(5, true, {{kRoot, "."}}, 0, 6);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(scan(v.image(), nullptr, /*verbose=*/true).filled);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "/volume: $MFT gave 0 entries for 160 records in use, the volume is walked "
                  "instead\n"),
              std::string::npos);
}

// Records in use that never become entries of their own (the contents of $Extend, extension
// records) do not make a volume of few files look damaged.
TEST(MftScan, FewFilesAmongManyRecordsInUseAreRead) {
    SyntheticVolume v = small_tree();
    v.record_count = 256;
    for (uint64_t r = 20; r < 60; ++r) {
        v.put_entry(r, false, {{reference(11, 11), "$Extend item " + std::to_string(r)}});
    }
    v.put_entry(60, false, {{kRoot, "fragmented"}}, 100);
    for (uint64_t r = 61; r < 200; ++r) {
        ntfs_writer::Record extension;
        extension.base = reference(60, 1);
        extension.attributes.push_back(ntfs_writer::nonresident_attribute(
            {.runs = {{-1, 1}}, .lowest_vcn = r, .flags = 0x8000}));
        v.put(r, extension);
    }
    Scan s = scan(v.image());
    ASSERT_TRUE(s.filled);
    EXPECT_EQ(paths_in_order(s.table),
              (std::vector<std::string>{"docs", "docs/a.txt", "docs/linked too", "linked",
                                        "fragmented"}));
}

TEST(MftScan, VerboseLinesOnlyWhenVerbose) {
    const std::vector<uint8_t> image = small_tree().image();
    {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(scan(image).filled);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    testing::internal::CaptureStderr();
    EXPECT_TRUE(scan(image, nullptr, /*verbose=*/true).filled);
    const std::string err = testing::internal::GetCapturedStderr();
    // Durations as "12.35ms": whole part, a point, two decimals, a unit.
    auto duration = [](const std::string& t) {
        size_t dot = t.find('.');
        if (dot == std::string::npos || dot == 0 || t.size() < dot + 4) return false;
        const std::string unit = t.substr(dot + 3);
        return t.find_first_not_of("0123456789.") == dot + 3 &&
               (unit == "s" || unit == "ms" || unit == "\xC2\xB5s" || unit == "ns");
    };
    const std::string first = "$MFT: 64 records, 19 read (0 MB) in 1 pieces, ";
    const std::string second = "/volume: $MFT 0 MB read and parsed in ";
    const std::string built = ", 4 entries built in ";
    const size_t line_end = err.find('\n');
    ASSERT_NE(line_end, std::string::npos) << err;
    const std::string line1 = err.substr(0, line_end), line2 = err.substr(line_end + 1);
    ASSERT_TRUE(line1.starts_with(first)) << err;
    EXPECT_TRUE(duration(line1.substr(first.size()))) << err;
    ASSERT_TRUE(line2.starts_with(second) && line2.ends_with("\n")) << err;
    const size_t built_at = line2.find(built);
    ASSERT_NE(built_at, std::string::npos) << err;
    EXPECT_TRUE(duration(line2.substr(second.size(), built_at - second.size()))) << err;
    EXPECT_TRUE(
        duration(line2.substr(built_at + built.size(), line2.size() - 1 - built_at - built.size())))
        << err;
    // A piece that cannot be read: the first line is printed, then the drive is walked.
    testing::internal::CaptureStderr();
    Scan failed = scan(
        image, [](uint64_t offset, uint64_t size) { return offset + size > 16 * 4096 + 8192; },
        /*verbose=*/true);
    EXPECT_FALSE(failed.filled);
    const std::string failed_err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(failed_err.starts_with("$MFT: 64 records")) << failed_err;
    EXPECT_EQ(failed_err.find("/volume:"), std::string::npos) << failed_err;
}

// Free stretches of 1 MiB or more are not read; every reader task opens one handle.
TEST(MftScan, ReadsOnlyThePlannedPiecesWithOneHandlePerTask) {
    SyntheticVolume v = small_tree();
    v.total_clusters = 8192;
    v.record_count = 6000;
    for (uint64_t stretch = 0; stretch < 5; ++stretch) {
        v.put_entry(1100 * (stretch + 1), false, {{kRoot, "file " + std::to_string(stretch)}});
    }
    const uint64_t mft_start = 16 * 4096;
    // Records 20 to 1099 lie in the first free stretch.
    Scan s = scan(v.image(), [&](uint64_t offset, uint64_t size) {
        return offset < mft_start + 1099 * 1024 && offset + size > mft_start + 20 * 1024;
    });
    ASSERT_TRUE(s.filled);
    EXPECT_EQ(ntfs_images::table_listing(s.table, 0).size(), 9u);
    EXPECT_EQ(*s.opens, 1 + 3);  // the first look, then one handle for each of 3 tasks
}

}  // namespace
