// Every name a reader can put into the index loads again after a save: names from a $MFT scan
// and from the replay of a FILE record (UTF-16 from the disk, any units at all) and from a
// folder walk (whatever bytes the kernel gives). A name the loader refused would make the
// saved index unusable for every later command.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "fixtures/ntfs_images.h"
#include "ntfs/image_volume.h"
#include "ntfs/mft_scan.h"
#include "table/index_file.h"
#include "track/file_reference_replay.h"
#include "track/volume_state.h"
#include "walk/walk_folder_into.h"

namespace {

using ntfs_images::SyntheticVolume;
using ntfs_writer::reference;

const uint64_t kRoot = reference(5, 5);
const std::string kReplacement = "\xEF\xBF\xBD";

// Names as the disk may hold them, with what the index keeps of each.
struct WideName {
    std::u16string units;
    std::string kept;
};
const WideName kWideNames[] = {
    {{0}, kReplacement},
    {{'a', 0, 'b'}, "a" + kReplacement + "b"},
    {{0xE4, 0, 0}, "\xC3\xA4" + kReplacement + kReplacement},
    {{0xD800, 0}, kReplacement + kReplacement},
    {{0xDC00, 'x', 0xD83D}, kReplacement + "x" + kReplacement},
    {{0xFFFF, 0xFEFF}, "\xEF\xBF\xBF\xEF\xBB\xBF"},
    {{'\n', 0x7F, 1}, "\n\x7F\x01"},
};

// A file in use under `parent` with one POSIX name of raw units.
ntfs_writer::Record file_named(uint64_t parent, const std::u16string& units) {
    ntfs_writer::Record r;
    r.attributes.push_back(ntfs_writer::resident_attribute(
        0x10, ntfs_writer::standard_information(ntfs_images::kTestFiletime)));
    r.attributes.push_back(ntfs_writer::resident_attribute(
        0x30, ntfs_writer::file_name({.parent = parent, .name = units})));
    r.attributes.push_back(ntfs_writer::resident_attribute(0x80, ntfs_writer::Buffer(3, 'x')));
    return r;
}

std::vector<std::string> live_names(const tarn::Table& t) {
    std::vector<std::string> out;
    for (uint32_t e = 0; e < t.size(); ++e) {
        if (!t.is_dead(e)) out.emplace_back(t.name(e));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(LoadableNames, EveryReaderMakesNamesThatLoadAgain) {
    const size_t count = std::size(kWideNames);
    // The $MFT scan reads the first half of the names, the replay the rest.
    SyntheticVolume v;
    v.record_count = 64;
    v.put_system_records();
    for (size_t i = 0; i < count / 2; ++i) v.put(16 + i, file_named(kRoot, kWideNames[i].units));
    tarn::Table table;
    const uint32_t volume_root = table.add_root("/volume", "NTFS");
    ASSERT_TRUE(tarn::fill_from_mft(
        table, volume_root, false,
        ntfs_images::memory_opener(std::make_shared<const std::vector<uint8_t>>(v.image()))));

    std::vector<tarn::VolumeState> volumes(1);
    volumes[0].bytes_per_record = v.record_bytes;
    volumes[0].bytes_per_cluster = v.cluster_bytes;
    table.children = table.build_children_map();
    tarn::rebuild_reference_maps(table, volumes);
    for (size_t i = count / 2; i < count; ++i)
        v.put(16 + i, file_named(kRoot, kWideNames[i].units));
    volumes[0].volume = std::make_unique<tarn::MemoryVolume>(
        std::make_shared<const std::vector<uint8_t>>(v.image()));
    for (size_t i = count / 2; i < count; ++i) {
        tarn::refresh_file_reference(volumes[0], table, reference(16 + i, 1), 0);
    }

    // The walk: every byte but 0 and '/', and sequences that are not UTF-8.
    testing_support::TempDir dir;
    std::vector<std::string> walked = {"\xFF\xFE", "\xC3", "\xED\xA0\x80", "\xC0\xAF", " "};
    for (int first = 1; first < 256; first += 64) {
        std::string name;
        for (int b = first; b < std::min(first + 64, 256); ++b) {
            if (b != '/' && b != '.') name.push_back(static_cast<char>(b));
        }
        walked.push_back(name);
    }
    for (const std::string& name : walked) {
        const int fd = ::open((dir.path() + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    tarn::walk_folder_into(table, table.add_root(dir.path(), "ext4"));

    std::vector<std::string> expected = {"/volume", dir.path()};
    for (const WideName& n : kWideNames) expected.push_back(n.kept);
    expected.insert(expected.end(), walked.begin(), walked.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(live_names(table), expected);

    auto loaded = tarn::load_index_bytes(tarn::serialize_index(table));
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(live_names(*loaded), expected);
}

}  // namespace
