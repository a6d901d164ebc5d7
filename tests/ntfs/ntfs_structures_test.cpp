// The NTFS structures as byte tables: fix-ups, run lists, attribute lists, the boot sector and
// the attribute walks of FILE records.
#include <gtest/gtest.h>

#include "fixtures/ntfs_writer.h"
#include "ntfs/attribute_list.h"
#include "ntfs/boot_sector.h"
#include "ntfs/data_runs.h"
#include "ntfs/fixups.h"
#include "ntfs/record_attributes.h"

namespace {

using ntfs_writer::Buffer;
using ntfs_writer::put16;
using ntfs_writer::put32;

// A 1,024-byte FILE record with a 3-entry update-sequence array at 48 holding value 0x0707 and
// the original tails 0xAAAA and 0xBBBB.
Buffer torn_record(uint16_t second_tail) {
    Buffer r(1024, 0x11);
    std::memcpy(r.data(), "FILE", 4);
    // The array offset goes at byte 4 and its entry count at byte 6. Three entries are one check
    // value plus two saved tails, so the 1,024 bytes split into two 512-byte sectors whose tails
    // lie at 510 and 1022.
    put16(r, 4, 48);
    put16(r, 6, 3);
    put16(r, 48, 0x0707);
    put16(r, 50, 0xAAAA);
    put16(r, 52, 0xBBBB);
    put16(r, 510, 0x0707);
    // The record counts as whole only when this tail equals the check value 0x0707, as the first
    // sector's tail does. Any other value makes the second sector torn.
    put16(r, 1022, second_tail);
    return r;
}

TEST(Fixups, RestoreTheTailOfEverySector) {
    Buffer r = torn_record(0x0707);
    ASSERT_TRUE(tarn::apply_fixups(r));
    EXPECT_EQ(ntfs_writer::get16(r.data() + 510), 0xAAAA);
    EXPECT_EQ(ntfs_writer::get16(r.data() + 1022), 0xBBBB);
}

TEST(Fixups, RejectTornAndForeignRecordsUntouched) {
    struct Case {
        const char* what;
        Buffer record;
    };
    // Each record below starts out valid and gets one defect, so a rejection can be traced to that
    // defect alone.
    Buffer not_file = torn_record(0x0707);
    not_file[0] = 'B';
    Buffer one_entry = torn_record(0x0707);
    put16(one_entry, 6, 1);
    Buffer array_outside = torn_record(0x0707);
    // Three 2-byte entries starting at 1020 would end at 1026, two bytes past the record.
    put16(array_outside, 4, 1020);
    Buffer thousand(1000, 0);
    std::memcpy(thousand.data(), "FILE", 4);
    put16(thousand, 4, 48);
    put16(thousand, 6, 4);  // 1,000 is not a multiple of 3
    Case cases[] = {
        {"second sector torn", torn_record(0x0808)}, {"no FILE magic", not_file},
        {"fewer than 2 entries", one_entry},         {"array past the end", array_outside},
        {"length not a multiple", thousand},         {"shorter than 48 bytes", Buffer(40, 0)}};
    for (Case& c : cases) {
        // The copy catches a partial repair. In the torn case the first sector is good, so code
        // that restored its tail before checking the second sector would fail the comparison
        // below.
        const Buffer before = c.record;
        EXPECT_FALSE(tarn::apply_fixups(c.record)) << c.what;
        EXPECT_EQ(c.record, before) << c.what;
    }
}

// Builds a non-resident $DATA attribute: a 64-byte header with the run list directly behind it. No
// end marker is added, so a list without a closing 0x00 ends only where the attribute does.
Buffer attribute_with_runs(uint64_t lowest_vcn, const Buffer& runs) {
    Buffer a(64 + runs.size(), 0);
    put32(a, 0, 0x80);
    put32(a, 4, static_cast<uint32_t>(a.size()));
    a[8] = 1;
    ntfs_writer::put64(a, 16, lowest_vcn);
    // The decoder finds the run list through this offset, which one of the malformed cases
    // overwrites.
    put16(a, 32, 64);
    std::copy(runs.begin(), runs.end(), a.begin() + 64);
    return a;
}

TEST(DataRuns, DecodeLengthsRelativeOffsetsAndSparseRuns) {
    Buffer a = attribute_with_runs(
        0, {0x11, 0x18, 0x34, 0x11, 0x30, 0x20, 0x01, 0x05, 0x11, 0x04, 0xE0, 0x00});
    // In a run's first byte the low half counts length bytes and the high half offset bytes. 0x11
    // 0x18 0x34 is 24 clusters at 52, the next run adds 0x20 to reach 84, and 0x01 0x05 has no
    // offset, so it is sparse with LCN -1. The sparse run leaves the base at 84, so 0xE0, which is
    // -32, leads back to 52.
    std::vector<tarn::DataRun> expected{{0, 52, 24}, {24, 84, 48}, {72, -1, 5}, {77, 52, 4}};
    EXPECT_EQ(tarn::decode_data_runs(a), expected);
    // The first VCN is the extent's lowest VCN; an 8-byte offset carries its own sign.
    Buffer far = attribute_with_runs(
        100, {0x81, 0x02, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
    // The base starts at 0, so the offset -2 comes out as LCN -2. The decoder hands negative
    // locations on, and only -1 is what a sparse run gives.
    std::vector<tarn::DataRun> back{{100, -2, 2}};
    EXPECT_EQ(tarn::decode_data_runs(far), back);
}

TEST(DataRuns, MalformedListsEndWithWhatWasDecoded) {
    struct Case {
        const char* what;
        Buffer runs;
        size_t count;
    };
    // The count is the number of runs before the bad one: they are kept, the bad run is dropped
    // and nothing after it is read. In the last case 0x44 asks for eight bytes where two remain.
    Case cases[] = {{"more than 8 offset bytes", {0x11, 0x01, 0x01, 0x91, 0x01}, 1},
                    {"no length bytes", {0x11, 0x01, 0x01, 0x10, 0x01}, 1},
                    {"more than 8 length bytes", {0x09, 0x01}, 0},
                    {"run past the attribute", {0x11, 0x01, 0x01, 0x44, 0x01, 0x02}, 1}};
    for (const Case& c : cases) {
        Buffer a = attribute_with_runs(0, c.runs);
        EXPECT_EQ(tarn::decode_data_runs(a).size(), c.count) << c.what;
    }
    // The run list offset takes bytes 32 and 33, so an attribute of 33 bytes cuts it in half.
    Buffer short_attribute(33, 0);
    EXPECT_TRUE(tarn::decode_data_runs(short_attribute).empty());
    Buffer offset_outside = attribute_with_runs(0, {0x11, 0x01, 0x01});
    put16(offset_outside, 32, 0xFFFF);
    EXPECT_TRUE(tarn::decode_data_runs(offset_outside).empty());
}

TEST(DataRuns, SortByVcnIsStable) {
    for (size_t count : {5u, 40u}) {
        std::vector<tarn::DataRun> runs;
        for (size_t i = 0; i < count; ++i) {
            // The LCN records the insertion order while the VCNs fall in pairs: five runs get VCNs
            // 2, 2, 1, 1, 0. After a stable sort, runs with equal VCNs must still have rising
            // LCNs.
            runs.push_back({(count - i) / 2, static_cast<int64_t>(i), 1});
        }
        tarn::sort_runs_by_vcn(runs);
        for (size_t i = 1; i < runs.size(); ++i) {
            ASSERT_LE(runs[i - 1].vcn, runs[i].vcn);
            if (runs[i - 1].vcn == runs[i].vcn) {
                EXPECT_LT(runs[i - 1].lcn, runs[i].lcn);
            }
        }
    }
}

// The second argument is the record that owns the list and is left out of the result; the third
// limits the result to one attribute type, or to none with nullopt.
TEST(AttributeList, NamesEachRecordOnceWithoutItsOwn) {
    using ntfs_writer::attribute_list_entry;
    using ntfs_writer::reference;
    Buffer list;
    for (Buffer e : {attribute_list_entry(0x10, 0, reference(0, 1)),
                     attribute_list_entry(0x80, 0, reference(0, 1)),
                     attribute_list_entry(0x80, 40, reference(0x2A, 3)),
                     attribute_list_entry(0xB0, 0, reference(0x2A, 3)),
                     attribute_list_entry(0xB0, 0, reference(0x30, 1))}) {
        list.insert(list.end(), e.begin(), e.end());
    }
    // Of the two 0x80 entries, one points back to record 0 itself, which leaves 0x2A. The sequence
    // number 3 in the reference is stripped from the result.
    EXPECT_EQ(tarn::list_attribute_list_records(list, 0, 0x80u), std::vector<uint64_t>{0x2A});
    EXPECT_EQ(tarn::list_attribute_list_records(list, 0, std::nullopt),
              (std::vector<uint64_t>{0x2A, 0x30}));
    // With 0x2A as the owner, its own 0xB0 entry is skipped and only the one in 0x30 remains.
    EXPECT_EQ(tarn::list_attribute_list_records(list, 0x2A, 0xB0u), std::vector<uint64_t>{0x30});
    // An entry shorter than 26 bytes ends the list; a list shorter than one entry names nothing.
    Buffer cut = list;
    // Entries here are 32 bytes long, so this is the length field of the second one. The walk ends
    // there and never reaches the 0x80 entry for 0x2A.
    put16(cut, 32 + 4, 8);
    EXPECT_TRUE(tarn::list_attribute_list_records(cut, 0, 0x80u).empty());
    // The owner is 1 because an all-zero entry would refer to record 0. With owner 0 the result
    // would be empty even if the short entry had been read.
    EXPECT_TRUE(tarn::list_attribute_list_records(Buffer(25, 0), 1, std::nullopt).empty());
}

TEST(BootSector, GeometryFromEveryClusterEncoding) {
    struct Case {
        uint16_t sector;
        uint32_t cluster;
        uint32_t record;
    };
    // At 512-byte sectors, 2,097,152-byte clusters are 4,096 sectors, more than the one-byte field
    // at 0x0D can hold as a plain count, so this case needs the power-of-two encoding. 65,536
    // bytes are 128 sectors.
    for (Case c : {Case{512, 512, 1024}, Case{512, 4096, 1024}, Case{512, 65536, 1024},
                   Case{512, 2097152, 4096}, Case{4096, 4096, 4096}}) {
        Buffer s = ntfs_writer::boot_sector({c.sector, c.cluster, c.record, 1u << 20, 4, 8, 1});
        auto data = tarn::parse_boot_sector(s);
        ASSERT_TRUE(data) << c.cluster;
        EXPECT_EQ(data->bytes_per_sector, c.sector);
        EXPECT_EQ(data->bytes_per_cluster, c.cluster);
        EXPECT_EQ(data->bytes_per_record, c.record);
        EXPECT_EQ(data->mft_start_lcn, 4);
        EXPECT_EQ(data->total_sectors, 1u << 20);
    }
    Buffer good = ntfs_writer::boot_sector({512, 4096, 1024, 1u << 20, 4, 8, 1});
    // Each copy breaks one rule: 300 bytes per sector and 3 sectors per cluster are not powers of
    // two, and MFT cluster 2^30 lies far beyond the 131,072 clusters that 2^20 sectors make at 8
    // per cluster.
    Buffer bad_magic = good, bad_sector = good, bad_cluster = good, mft_outside = good;
    bad_magic[3] = 'X';
    put16(bad_sector, 0x0B, 300);
    bad_cluster[0x0D] = 3;
    ntfs_writer::put64(mft_outside, 0x30, 1u << 30);
    for (const Buffer& b : {bad_magic, bad_sector, bad_cluster, mft_outside, Buffer(100, 0)}) {
        EXPECT_FALSE(tarn::parse_boot_sector(b));
    }
}

// Record builders for the attribute walks.
using ntfs_writer::FileName;
using ntfs_writer::resident_attribute;
using ntfs_writer::utf16;

Buffer name_attribute(uint64_t parent, const std::string& name, uint8_t name_space,
                      uint32_t reparse_tag = 0) {
    FileName f{.parent = parent, .name = utf16(name), .name_space = name_space};
    // The tag is written together with the reparse flag 0x400 in the file attributes; without a
    // tag the flag stays clear.
    if (reparse_tag != 0) f.file_attributes |= 0x400, f.reparse_tag = reparse_tag;
    return resident_attribute(0x30, ntfs_writer::file_name(f));
}

// Fix-ups are removed after building because the attribute walks expect a record whose sector
// tails are already restored.
Buffer record_of(std::vector<Buffer> attributes) {
    ntfs_writer::Record r;
    r.attributes = std::move(attributes);
    Buffer b = ntfs_writer::build_record(r, 1024);
    ntfs_writer::remove_fixups(b);
    return b;
}

std::vector<tarn::RecordName> names_of(const Buffer& record, tarn::RecordSummary& summary) {
    std::vector<tarn::RecordName> names;
    tarn::read_record_names(record, summary, names);
    return names;
}

TEST(RecordAttributes, NamesKeepEveryNonDosNameInOrder) {
    const uint64_t a = ntfs_writer::reference(40, 2), b = ntfs_writer::reference(41, 1);
    tarn::RecordSummary summary;
    auto names = names_of(
        record_of({name_attribute(a, "LONGFI~1.TXT", 2), name_attribute(a, "Long File Name.txt", 1),
                   name_attribute(b, "second link", 0), name_attribute(b, "\xF0\x9F\x98\x80", 3)}),
        summary);
    // Only the name in name space 2, the DOS one, is dropped. Name spaces 0, 1 and 3 are kept, and
    // each name carries its own parent, so hard links in different folders stay apart.
    std::vector<tarn::RecordName> expected{
        {a, "Long File Name.txt"}, {b, "second link"}, {b, "\xF0\x9F\x98\x80"}};
    EXPECT_EQ(names, expected);
    // The scan's form: one text, rows with the owner's record and sequence.
    std::string text;
    std::vector<tarn::MftNameRow> rows;
    tarn::RecordSummary scan_summary;
    tarn::scan_record_attributes(record_of({name_attribute(a, "x", 1), name_attribute(b, "yz", 0)}),
                                 scan_summary, text, rows, 77, 9);
    EXPECT_EQ(text, "xyz");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].parent_ref, b);
    EXPECT_EQ(rows[1].record, 77u);
    EXPECT_EQ(rows[1].sequence, 9);
    // Names are joined without separators and a row holds a half-open range into the text: "x" is
    // [0, 1) and "yz" is [1, 3).
    EXPECT_EQ(rows[1].name_start, 1u);
    EXPECT_EQ(rows[1].name_end, 3u);
}

TEST(RecordAttributes, ReparseTagOfTheReparsePointWins) {
    const uint32_t surrogate = 0xA0000003, plain = 0x80000017;
    Buffer reparse(16, 0);
    put32(reparse, 0, plain);
    tarn::RecordSummary summary;
    names_of(record_of({name_attribute(5, "a", 1, surrogate), name_attribute(5, "b", 1, 0x9000001A),
                        resident_attribute(0xC0, reparse)}),
             summary);
    // The 0xC0 attribute comes after both names, so its tag has to replace one already taken from
    // a name.
    EXPECT_EQ(summary.reparse_tag, plain);
    tarn::RecordSummary names_only;
    names_of(
        record_of({name_attribute(5, "a", 1, surrogate), name_attribute(5, "b", 1, 0x9000001A)}),
        names_only);
    // Without a 0xC0 attribute the tag comes from the names, and the second name's 0x9000001A does
    // not displace the first name's tag.
    EXPECT_EQ(names_only.reparse_tag, surrogate);
}

TEST(RecordAttributes, SizeDateAndAttributeList) {
    ntfs_writer::NonResident data;
    data.runs = {{100, 3}};
    data.data_size = 12000;
    ntfs_writer::NonResident later = data;
    later.lowest_vcn = 3;
    later.data_size = 999;
    ntfs_writer::NonResident named = data;
    named.name = utf16("stream");
    named.data_size = 5;
    Buffer list = resident_attribute(0x20, ntfs_writer::attribute_list_entry(0x80, 0, 7));
    Buffer record = record_of(
        {resident_attribute(0x10, ntfs_writer::standard_information(116444736000000000ull + 12345)),
         list, ntfs_writer::nonresident_attribute(data), ntfs_writer::nonresident_attribute(later),
         ntfs_writer::nonresident_attribute(named)});
    tarn::RecordSummary summary;
    names_of(record, summary);
    EXPECT_EQ(summary.size, 12000u);  // the named stream and the later extent do not count
    // The base value is 1970-01-01 in 100-nanosecond units since 1601, so the extra 12,345 units
    // become 1,234,500 nanoseconds since 1970.
    EXPECT_EQ(summary.date, 1234500);
    ASSERT_TRUE(summary.attribute_list);
    // The pair holds the start and end offsets of the whole attribute within the record, header
    // included, which is why the type code is found at the start.
    const uint32_t list_at = summary.attribute_list->first;
    EXPECT_EQ(ntfs_writer::get32(record.data() + list_at), 0x20u);
    EXPECT_EQ(summary.attribute_list->second - list_at, list.size());
    // A resident $DATA with its content outside the attribute counts as empty.
    Buffer bad = resident_attribute(0x80, Buffer(10, 'x'));
    // Offset 16 of a resident attribute is its content length, here 5,000 for 10 bytes of content.
    put32(bad, 16, 5000);
    tarn::RecordSummary bad_summary;
    names_of(record_of({bad}), bad_summary);
    EXPECT_EQ(bad_summary.size, 0u);
}

TEST(RecordAttributes, WalkStopsAtDamage) {
    Buffer good = record_of({name_attribute(5, "first", 1), name_attribute(5, "second", 1)});
    // Bytes 20 and 21 of the record give the offset of the first attribute, and byte 4 of an
    // attribute starts its length. The damage below is placed relative to these two values.
    const uint32_t first_at = ntfs_writer::get16(good.data() + 20);
    const uint32_t first_length = ntfs_writer::get32(good.data() + first_at + 4);
    struct Case {
        const char* what;
        std::function<void(Buffer&)> damage;
        size_t names;
    };
    // Damage to an attribute's bounds ends the walk and keeps the names found so far. An overlong
    // name costs only that name, since the attribute length still leads to the next one. A
    // bytes-in-use value beyond the record is limited to the record's size, so both names survive.
    Case cases[] = {
        {"second attribute past the bytes in use",
         [&](Buffer& r) { put32(r, 24, first_at + first_length + 20); }, 1},
        {"length below 16", [&](Buffer& r) { put32(r, first_at + 4, 8); }, 0},
        {"length past the record", [&](Buffer& r) { put32(r, first_at + 4, 0x7FFFFFF0); }, 0},
        {"first attribute past the end", [&](Buffer& r) { put16(r, 20, 1020); }, 0},
        {"name longer than its attribute", [&](Buffer& r) { r[first_at + 24 + 64] = 200; }, 1},
        {"bytes in use beyond the record", [&](Buffer& r) { put32(r, 24, 0xFFFFFFFF); }, 2},
        {"record cut to 27 bytes", [&](Buffer& r) { r.resize(27); }, 0},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so no defect carries over to the next case.
        Buffer r = good;
        c.damage(r);
        tarn::RecordSummary summary;
        EXPECT_EQ(names_of(r, summary).size(), c.names) << c.what;
    }
}

TEST(RecordAttributes, MftSelfRecordGivesRunsListAndBitmap) {
    ntfs_writer::NonResident first, second;
    first.runs = {{16, 8}};
    first.data_size = 8 * 4096;
    second.runs = {{300, 4}};
    second.lowest_vcn = 8;
    ntfs_writer::NonResident later_bitmap;
    later_bitmap.type = 0xB0;
    later_bitmap.runs = {{50, 1}};
    later_bitmap.lowest_vcn = 1;
    // Third in the record, so its instance number is 2.
    Buffer bitmap = resident_attribute(0xB0, Buffer{0xFF, 0x01}, {}, 2);
    // The list's content is all zeros because this test only checks that the attribute is
    // reported, not what it names.
    Buffer record = record_of({resident_attribute(0x20, Buffer(32, 0)),
                               ntfs_writer::nonresident_attribute(first), bitmap,
                               ntfs_writer::nonresident_attribute(later_bitmap),
                               ntfs_writer::nonresident_attribute(second)});
    std::vector<tarn::DataRun> runs;
    std::optional<std::pair<uint32_t, uint32_t>> list;
    std::optional<std::vector<uint8_t>> found_bitmap;
    tarn::scan_mft_self_record(record, runs, list, found_bitmap);
    // The runs of both unnamed $DATA extents are joined in record order. The second extent begins
    // at its lowest VCN 8, right where the first one's 8 clusters end.
    std::vector<tarn::DataRun> expected{{0, 16, 8}, {8, 300, 4}};
    EXPECT_EQ(runs, expected);
    EXPECT_TRUE(list);
    ASSERT_TRUE(found_bitmap);
    // The result is the whole attribute with its header, not just the bytes 0xFF 0x01, so the
    // instance number given above has to match too.
    EXPECT_EQ(*found_bitmap, bitmap);  // the extent with lowest VCN 1 does not replace it
}

}  // namespace
