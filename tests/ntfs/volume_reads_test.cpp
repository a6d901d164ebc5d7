// Raw volume reads: the 4,096-byte widening and its clamp at the volume's end, sector
// alignment, reads through runs, records by number and the geometry checks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "fixtures/ntfs_images.h"
#include "ntfs/file_record.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/volume.h"
#include "ntfs/volume_reads.h"
#include "support/scripted_volume.h"

namespace {

// A volume over bytes that records every raw read and answers what a test sets.
class FakeVolume : public tarn::Volume {
  public:
    explicit FakeVolume(size_t size, uint32_t sector = 512) : bytes(size), sector_(sector) {
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 4096);
    }
    uint64_t size() const override { return bytes.size(); }
    uint32_t sector_size() const override { return sector_; }
    std::optional<tarn::VolumeData> ntfs_volume_data() override { return data; }
    std::optional<tarn::FileRecordAnswer> ntfs_file_record(uint64_t) override { return answer; }
    os::Result<tarn::JournalData> query_journal() override {
        return std::unexpected(os::Error::invalid_data("none"));
    }

    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint64_t, size_t>> reads;
    std::optional<tarn::VolumeData> data;
    std::optional<tarn::FileRecordAnswer> answer;
    uint64_t fail_at = ~0ull;

  protected:
    os::Result<size_t> read_raw(uint64_t offset, tarn::MutableBytes out) override {
        reads.emplace_back(offset, out.size());
        if (offset <= fail_at && fail_at < offset + out.size()) {
            return std::unexpected(os::Error::from_errno(EIO));
        }
        if (offset >= bytes.size()) return size_t{0};
        // Short reads, to show that the callers go on reading.
        const size_t n = std::min<size_t>({out.size(), bytes.size() - offset, 8192});
        std::memcpy(out.data(), bytes.data() + offset, n);
        return n;
    }

  private:
    uint32_t sector_;
};

std::vector<uint8_t> slice(const std::vector<uint8_t>& b, size_t at, size_t n) {
    return {b.begin() + at, b.begin() + at + n};
}

TEST(ReadVolumeRange, WidensToWholeBlocks) {
    FakeVolume v(64 * 1024);
    auto r = tarn::read_volume_range(v, 4196, 100);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, slice(v.bytes, 4196, 100));
    ASSERT_EQ(v.reads.size(), 1u);
    EXPECT_EQ(v.reads[0], (std::pair<uint64_t, size_t>{4096, 4096}));
    // A long range goes on after short reads.
    auto big = tarn::read_volume_range(v, 1000, 30000);
    ASSERT_TRUE(big);
    EXPECT_EQ(*big, slice(v.bytes, 1000, 30000));
}

// The volume's last block may be partial: a range inside it reads, one that runs past the end
// still fails.
TEST(ReadVolumeRange, PaddingStopsAtTheVolumesEnd) {
    FakeVolume v(10240);
    auto inside = tarn::read_volume_range(v, 9000, 1240);
    ASSERT_TRUE(inside) << inside.error().text();
    EXPECT_EQ(*inside, slice(v.bytes, 9000, 1240));
    EXPECT_EQ(v.reads.back(), (std::pair<uint64_t, size_t>{8192, 2048}));
    for (auto [offset, length] :
         {std::pair<uint64_t, uint64_t>{10200, 100}, {12288, 1}, {~0ull - 10, 100}}) {
        auto past = tarn::read_volume_range(v, offset, length);
        ASSERT_FALSE(past);
        EXPECT_EQ(past.error().text(), "unexpected end of file");
    }
}

TEST(ReadVolumeRange, ReadErrorsAndAlignment) {
    FakeVolume v(64 * 1024);
    v.fail_at = 5000;
    auto failed = tarn::read_volume_range(v, 4500, 10);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, EIO);
    // Raw reads must be whole sectors, as a volume handle demands.
    uint8_t buffer[4096];
    EXPECT_EQ(v.read_at(100, tarn::MutableBytes(buffer, 512)).error().code, EINVAL);
    EXPECT_EQ(v.read_at(512, tarn::MutableBytes(buffer, 100)).error().code, EINVAL);
    FakeVolume large_sectors(64 * 1024, 4096);
    EXPECT_FALSE(large_sectors.read_at(512, tarn::MutableBytes(buffer, 512)));
    EXPECT_TRUE(tarn::read_volume_range(large_sectors, 513, 7));
}

TEST(NonresidentPrefix, ReadsThroughRunsInOrder) {
    FakeVolume v(256 * 1024);
    const uint64_t c = 4096;
    // A sparse first run reads as zeros; the rest comes from clusters 10 and 3.
    std::vector<tarn::DataRun> runs{{0, -1, 1}, {1, 10, 2}, {3, 3, 1}};
    auto r = tarn::read_nonresident_prefix(v, runs, c, 4 * c - 10);
    ASSERT_TRUE(r);
    std::vector<uint8_t> expected(c, 0);
    auto a = slice(v.bytes, 10 * c, 2 * c), b = slice(v.bytes, 3 * c, c - 10);
    expected.insert(expected.end(), a.begin(), a.end());
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(*r, expected);
    EXPECT_EQ(tarn::read_nonresident_prefix(v, runs, c, 0), std::vector<uint8_t>{});
    // More than the runs hold, a run out of order, a failed read, a position that overflows.
    EXPECT_FALSE(tarn::read_nonresident_prefix(v, runs, c, 4 * c + 1));
    std::vector<tarn::DataRun> out_of_order{{1, 10, 2}, {0, 3, 1}};
    EXPECT_TRUE(tarn::read_nonresident_prefix(v, out_of_order, c, 100));
    EXPECT_FALSE(tarn::read_nonresident_prefix(v, out_of_order, c, c + 100));
    v.fail_at = 10 * c + 5;
    EXPECT_FALSE(tarn::read_nonresident_prefix(v, runs, c, 4 * c));
    std::vector<tarn::DataRun> huge{{0, INT64_MAX / 2, 1}};
    EXPECT_FALSE(tarn::read_nonresident_prefix(v, huge, c, 10));
}

TEST(ReadThroughRuns, GapsAndSparseRunsAreZerosUnlessSparseFails) {
    FakeVolume v(256 * 1024);
    const uint64_t c = 4096;
    std::vector<tarn::DataRun> runs{{0, 5, 1}, {2, -1, 1}, {4, 7, 1}};
    std::vector<uint8_t> out(5 * c, 0xEE);
    ASSERT_TRUE(
        tarn::read_through_runs(v, runs, c, 0, out, {.sparse_fails = false, .direct = true}));
    EXPECT_EQ(slice(out, 0, c), slice(v.bytes, 5 * c, c));
    EXPECT_EQ(slice(out, c, 3 * c), std::vector<uint8_t>(3 * c, 0));
    EXPECT_EQ(slice(out, 4 * c, c), slice(v.bytes, 7 * c, c));
    std::vector<uint8_t> record(1024);
    EXPECT_FALSE(tarn::read_through_runs(v, runs, c, 2 * c, record,
                                         {.sparse_fails = true, .direct = false}));
    EXPECT_TRUE(tarn::read_through_runs(v, runs, c, c + 512, record,
                                        {.sparse_fails = true, .direct = false}));
}

TEST(FileRecord, OnlyTheRecordAskedFor) {
    FakeVolume v(4096);
    std::vector<uint8_t> record(1024, 0);
    std::memcpy(record.data(), "FILE", 4);
    v.answer = tarn::FileRecordAnswer{41 | (uint64_t{3} << 48), record};
    EXPECT_FALSE(tarn::read_file_record(v, 42, 1024));  // the nearest in use below: refused
    auto found = tarn::read_file_record(v, 41, 1024);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, record);  // fix-ups that do not check out leave the bytes as they are
    EXPECT_EQ(tarn::read_file_record(v, 41, 512)->size(), 512u);
    v.answer.reset();
    EXPECT_FALSE(tarn::read_file_record(v, 41, 1024));
}

TEST(FileRecord, NearestInUseIsAnsweredFromTheVolumeAsItIsNow) {
    ntfs_images::SyntheticVolume image;
    image.put_system_records();
    image.put_entry(15, false, {{ntfs_writer::reference(5, 5), "spare"}});
    image.put_entry(16, false, {{ntfs_writer::reference(5, 5), "a"}});
    auto drive = std::make_shared<testing_support::ScriptedDrive>();
    drive->bytes = std::make_shared<const std::vector<uint8_t>>(image.image());
    testing_support::ScriptedVolume volume(drive);
    auto number = [&](uint64_t record) {
        auto answer = volume.ntfs_file_record(record);
        return answer ? tarn::reference_record(answer->reference) : ~0ull;
    };
    EXPECT_EQ(number(20), 16u);  // not in use: the nearest below that is
    EXPECT_EQ(number(16), 16u);

    // A file made in record 20 and record 16 deleted, on the live volume the handle reads.
    image.put_entry(20, false, {{ntfs_writer::reference(5, 5), "b"}}, 0, 7);
    ntfs_writer::put16(image.records[16], 22, 0);
    drive->bytes = std::make_shared<const std::vector<uint8_t>>(image.image());
    EXPECT_EQ(number(20), 20u);
    EXPECT_EQ(volume.ntfs_file_record(20)->reference, ntfs_writer::reference(20, 7));
    EXPECT_EQ(number(17), 15u);
    EXPECT_FALSE(tarn::read_file_record(volume, 16, 1024));
}

TEST(VolumeData, GeometryOutsideNtfsLimitsIsRefused) {
    FakeVolume v(4096);
    struct Case {
        uint32_t cluster, record;
        bool usable;
    };
    for (Case c : {Case{4096, 1024, true}, Case{512, 512, true}, Case{256, 1024, false},
                   Case{4096, 256, false}, Case{4096, 131072, false}, Case{65536, 65536, true}}) {
        v.data = tarn::VolumeData{.bytes_per_cluster = c.cluster, .bytes_per_record = c.record};
        EXPECT_EQ(tarn::query_volume_data(v).has_value(), c.usable) << c.cluster << " " << c.record;
    }
    v.data.reset();
    EXPECT_FALSE(tarn::query_volume_data(v));
}

}  // namespace
