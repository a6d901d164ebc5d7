// The scan on real NTFS images written by ntfs-3g: its paths, sizes, folder flags and records
// must equal what ntfsls lists from the folder indexes and what a walk of an ntfs-3g mount
// finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "fixtures/ntfs_images.h"
#include "ntfs/file_record.h"
#include "ntfs/fixups.h"
#include "ntfs/image_volume.h"
#include "ntfs/mft_layout.h"
#include "ntfs/mft_scan.h"
#include "ntfs/record_attributes.h"
#include "support/test_support.h"
#include "table/index_file.h"
#include "table/table.h"

namespace {

using ntfs_images::Listed;
using ntfs_images::Listing;

constexpr uint64_t kImageBytes = 32 * 1048576;

// One standard image per cluster size, made once per process.
struct Image {
    std::string path;
    std::string error;
};

testing_support::TempDir& image_dir() {
    static testing_support::TempDir dir;
    return dir;
}

const Image& made_image(uint32_t cluster_bytes, const std::string& recipe) {
    static std::map<std::string, Image> images;
    const std::string name = recipe + "-" + std::to_string(cluster_bytes);
    auto it = images.find(name);
    if (it != images.end()) return it->second;
    Image image{image_dir().file(name + ".img"), {}};
    image.error = ntfs_images::make_image(image.path, kImageBytes, cluster_bytes, recipe);
    return images.emplace(name, image).first->second;
}

const Image& standard_image(uint32_t cluster_bytes) {
    return made_image(cluster_bytes, "standard");
}

struct Scanned {
    tarn::Table table;
    bool filled = false;
    Listing listing;
};

Scanned scan_image(const std::string& path) {
    Scanned s;
    const uint32_t root = s.table.add_root("/volume", "NTFS");
    s.filled = tarn::fill_from_mft(s.table, root, false,
                                   ntfs_images::memory_opener(ntfs_images::load_bytes(path)))
                   .has_value();
    s.listing = ntfs_images::table_listing(s.table, root);
    return s;
}

std::string describe(const Listing& listing) {
    std::string out;
    for (const auto& [path, item] : listing) {
        out += path + " #" + std::to_string(item.record) + " " + std::to_string(item.size) +
               (item.folder ? " folder" : "") + "\n";
    }
    return out;
}

class StandardImage : public testing::TestWithParam<uint32_t> {
  protected:
    void SetUp() override {
        image_ = &standard_image(GetParam());
        ASSERT_EQ(image_->error, "");
    }
    const std::string& path() const { return image_->path; }

  private:
    const Image* image_ = nullptr;
};

TEST_P(StandardImage, ScanListsWhatNtfslsLists) {
    Scanned s = scan_image(path());
    ASSERT_TRUE(s.filled);
    Listing listed = ntfs_images::ntfsls_listing(path());
    ASSERT_GT(listed.size(), 300u);
    EXPECT_EQ(s.listing, listed) << "scan:\n"
                                 << describe(s.listing) << "ntfsls:\n"
                                 << describe(listed);
}

TEST_P(StandardImage, ScanKeepsLinksNamesAndSizes) {
    Scanned s = scan_image(path());
    ASSERT_TRUE(s.filled);
    EXPECT_EQ(s.table.refs[0], 5 | (uint64_t{5} << 48));
    const Listing& scanned = s.listing;
    auto at = [&](const std::string& path) {
        auto it = scanned.find(path);
        return it == scanned.end() ? std::optional<Listed>() : it->second;
    };
    // Hard links: one entry per name, all with the record of the file.
    ASSERT_TRUE(at("docs/shared.txt") && at("other/shared-link.txt"));
    EXPECT_EQ(at("docs/shared.txt")->record, at("other/shared-link.txt")->record);
    ASSERT_TRUE(at("links/target.bin"));
    int links = 0;
    for (const auto& [path, item] : scanned) {
        if (path.starts_with("links/link-")) {
            ++links;
            EXPECT_EQ(item.record, at("links/target.bin")->record);
            EXPECT_EQ(item.size, 30u);
        }
    }
    EXPECT_EQ(links, 299);
    // A Win32 and DOS pair gives the long name only.
    EXPECT_TRUE(at("names/Long File Name.txt"));
    EXPECT_FALSE(at("names/LONGFI~1.TXT"));
    EXPECT_TRUE(at("names/" + std::string(251, 'L') + ".txt"));
    EXPECT_TRUE(at("names/\xF0\x9F\x98\x80 smile.txt"));
    EXPECT_TRUE(at("names/caf\xC3\xA9 \xC3\xB1.txt"));
    // A junction is an entry without the folder flag and without contents.
    ASSERT_TRUE(at("junction"));
    EXPECT_FALSE(at("junction")->folder);
    EXPECT_EQ(at("sizes/large.bin")->size, 3u * 1048576 + 123);
    EXPECT_EQ(at("sizes/sparse.bin")->size, 40u * 1048576 + 4096);
    EXPECT_EQ(at("sizes/tiny.txt")->size, 1u);
    EXPECT_EQ(at("sizes/empty.txt")->size, 0u);
    EXPECT_TRUE(at("empty-folder") && at("empty-folder")->folder);
    EXPECT_TRUE(at("docs/a/b/c/deep.txt"));
    // Deleted files and the system files give no entries.
    for (const char* gone :
         {"gone.txt", "gone-dir", "gone-dir/inner.txt", "$MFT", "$Extend", "$Secure", "."}) {
        EXPECT_FALSE(at(gone)) << gone;
    }
}

// The walk of an ntfs-3g mount sees the same tree; ntfs-3g shows junctions and its symbolic
// links as links, so of those only the names are compared.
TEST_P(StandardImage, ScanListsWhatAWalkOfTheMountFinds) {
    const std::string why = ntfs_images::fuse_unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    Scanned s = scan_image(path());
    ASSERT_TRUE(s.filled);
    const Listing& scanned = s.listing;
    const std::string mount_point = image_dir().file("mount-" + std::to_string(GetParam()));
    ntfs_images::FuseMount mount(path(), mount_point);
    ASSERT_TRUE(mount.mounted()) << mount.error();
    Listing walked = ntfs_images::walk_listing(mount_point);
    ASSERT_GT(walked.size(), 300u);
    int links = 0;
    for (const auto& [path, seen] : walked) {
        auto it = scanned.find(path);
        ASSERT_NE(it, scanned.end()) << path;
        if (seen.link) {
            ++links;
            continue;
        }
        EXPECT_EQ(it->second, seen) << path;
    }
    EXPECT_EQ(links, 2);  // the junction and the symbolic link
    for (const auto& [path, item] : scanned) EXPECT_TRUE(walked.count(path)) << path;
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, StandardImage, testing::Values(512u, 4096u, 65536u));

TEST(FragmentedMft, ScanReadsEveryRun) {
    const Image& image = made_image(4096, "fragmented");
    ASSERT_EQ(image.error, "");
    auto bytes = ntfs_images::load_bytes(image.path);
    tarn::MemoryVolume volume(bytes);
    auto data = tarn::query_volume_data(volume);
    ASSERT_TRUE(data);
    auto layout = tarn::read_mft_layout(volume, *data);
    ASSERT_TRUE(layout);
    EXPECT_GT(layout->runs.size(), 2u);
    Scanned s = scan_image(image.path);
    ASSERT_TRUE(s.filled);
    Listing listed = ntfs_images::ntfsls_listing(image.path);
    ASSERT_GT(listed.size(), 1500u);
    EXPECT_EQ(s.listing, listed);
}

// A FILE record asked by number comes back only when it is in use; for a free record the
// volume answers with the nearest record in use below it, which read_file_record refuses.
TEST(RealImage, FileRecordsByNumberFollowTheBitmap) {
    const Image& image = standard_image(4096);
    ASSERT_EQ(image.error, "");
    tarn::MemoryVolume volume(ntfs_images::load_bytes(image.path));
    auto data = tarn::query_volume_data(volume);
    ASSERT_TRUE(data);
    auto layout = tarn::read_mft_layout(volume, *data);
    ASSERT_TRUE(layout);
    int free_seen = 0, used_seen = 0;
    uint64_t last_used = 0;
    for (uint64_t r = 0; r < layout->record_count; ++r) {
        auto answer = volume.ntfs_file_record(r);
        ASSERT_TRUE(answer) << r;
        auto record = tarn::read_file_record(volume, r, data->bytes_per_record);
        if (layout->in_use(r)) {
            ++used_seen;
            last_used = r;
            ASSERT_TRUE(record) << r;
            EXPECT_EQ(record->size(), data->bytes_per_record);
            EXPECT_EQ(std::string(record->begin(), record->begin() + 4), "FILE");
        } else {
            ++free_seen;
            EXPECT_EQ(answer->reference & 0xFFFFFFFFFFFFull, last_used) << r;
            EXPECT_FALSE(record) << r;
        }
    }
    EXPECT_GT(free_seen, 2);  // the deleted files among them
    EXPECT_GT(used_seen, 60);
    // Beyond the end: the last record in use.
    auto beyond = volume.ntfs_file_record(layout->record_count + 1000);
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->reference & 0xFFFFFFFFFFFFull, last_used);
}

TEST(RealImage, ATornFolderRecordIsCountedAmongTheFoldersThatCouldNotBeRead) {
    const Image& image = standard_image(4096);
    ASSERT_EQ(image.error, "");
    auto original = ntfs_images::load_bytes(image.path);
    const Scanned whole = scan_image(image.path);
    ASSERT_TRUE(whole.filled);
    EXPECT_EQ(whole.table.unreadable, 0u);
    // The folder with the most entries directly in it.
    std::map<std::string, int> children;
    for (const auto& [path, item] : whole.listing) {
        if (path.find('/') != std::string::npos) ++children[path.substr(0, path.rfind('/'))];
    }
    auto fullest =
        std::max_element(children.begin(), children.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    ASSERT_NE(fullest, children.end());
    const std::string folder = fullest->first;
    ASSERT_GE(fullest->second, 10) << folder;
    ASSERT_TRUE(whole.listing.at(folder).folder);

    // Its record's second sector no longer ends in the update sequence number.
    auto bytes = std::make_shared<std::vector<uint8_t>>(*original);
    const uint64_t at = ntfs_images::record_offset(original, whole.listing.at(folder).record);
    ASSERT_NE(at, ~0ull);
    (*bytes)[at + 1022] ^= 0xFF;
    tarn::Table table;
    const uint32_t root = table.add_root("/volume", "NTFS");
    ASSERT_TRUE(tarn::fill_from_mft(table, root, false, ntfs_images::memory_opener(bytes)));
    EXPECT_EQ(table.unreadable, 1u);
    Listing expected = whole.listing;
    std::erase_if(expected, [&](const auto& item) {
        return item.first == folder || item.first.starts_with(folder + "/");
    });
    EXPECT_EQ(ntfs_images::table_listing(table, root), expected);
}

// No byte pattern in a record crashes the scan or the record readers, and whatever the scan
// builds keeps every parent before its children and loads again once saved.
TEST(RealImage, FlippedBytesInRecordsAreSurvived) {
    const Image& image = standard_image(4096);
    ASSERT_EQ(image.error, "");
    auto original = ntfs_images::load_bytes(image.path);
    auto bytes = std::make_shared<std::vector<uint8_t>>(*original);
    tarn::MemoryVolume probe(original);
    const auto data = *tarn::query_volume_data(probe);
    const auto layout = *tarn::read_mft_layout(probe, data);
    const uint64_t record_bytes = data.bytes_per_record;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return state;
    };
    int filled_count = 0;
    for (int round = 0; round < 1000; ++round) {
        // Mostly the system records and the first user records, where the structure is.
        const uint64_t number = next() % 3 == 0 ? next() % 16 : next() % layout.record_count;
        const uint64_t at = ntfs_images::record_offset(original, number);
        ASSERT_NE(at, ~0ull);
        std::vector<uint8_t> saved(bytes->begin() + at, bytes->begin() + at + record_bytes);
        std::vector<uint8_t> record = saved;
        const bool keep_fixups = next() % 2 == 0 && tarn::apply_fixups(record);
        const int flips = 1 + next() % 8;
        for (int f = 0; f < flips; ++f) {
            // Headers and the first attributes most of the time.
            const uint64_t offset = next() % (next() % 4 == 0 ? record_bytes : 256);
            record[offset] = static_cast<uint8_t>(next() % 3 == 0 ? 0xFF : next());
        }
        if (keep_fixups) {
            const uint16_t usa_at = ntfs_writer::get16(saved.data() + 4);
            ntfs_writer::protect_record(record, ntfs_writer::get16(saved.data() + usa_at), usa_at,
                                        ntfs_writer::get16(saved.data() + 6));
        }
        std::copy(record.begin(), record.end(), bytes->begin() + at);

        tarn::Table table;
        const uint32_t root = table.add_root("/volume", "NTFS");
        if (tarn::fill_from_mft(table, root, false, ntfs_images::memory_opener(bytes))) {
            ++filled_count;
            for (uint32_t e = 1; e < table.size(); ++e) ASSERT_LT(table.parents[e], e);
            auto loaded = tarn::load_index_bytes(tarn::serialize_index(table));
            ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.error().text();
        }
        tarn::MemoryVolume volume(bytes);
        if (auto read = tarn::read_file_record(volume, number, record_bytes)) {
            tarn::RecordSummary summary;
            std::vector<tarn::RecordName> names;
            tarn::read_record_names(*read, summary, names);
        }
        std::copy(saved.begin(), saved.end(), bytes->begin() + at);
    }
    EXPECT_GT(filled_count, 300);
}

}  // namespace
