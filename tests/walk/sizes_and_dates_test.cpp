/*
 * Checks how entries marked kToFetch are chosen in groups and how their sizes and dates are then
 * read from the file system into a shared table. The tables are built by hand, so each test knows
 * which entries are pending, dead or already known. One test moves through the groups itself; the
 * others call fetch_sizes_and_dates and look at what changed in the rows.
 */
#include "walk/sizes_and_dates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/settings.h"
#include "support/test_support.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

// Reads a link's own date, not its target's. 2 s and 5 ns give 2000000005; a failed call gives -1,
// which differs from the 0 expected for a missing object.
int64_t lstat_ns(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return -1;
    return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

TEST(SizesAndDates, GroupsHoldAtMostTwentyThousandLiveEntriesInOrder) {
    tarn::Table t;
    uint32_t root = t.add_root("/nowhere", "ext4");
    for (int i = 0; i < 45000; ++i) t.push_entry(root, std::to_string(i), tarn::kToFetch, 0, 0);
    // Dead entries are never chosen, whatever their other bits.
    uint32_t dead = t.push_entry(root, "dead", tarn::kToFetch | tarn::kDead, 0, 0);
    t.dead = 1;
    std::vector<size_t> groups;
    uint32_t from = 0;
    for (;;) {
        auto g = tarn::collect_sizes_and_dates_group(t, from);
        if (g.empty()) break;
        groups.push_back(g.size());
        for (const auto& w : g) EXPECT_NE(w.entry, dead);
        EXPECT_EQ(g.front().path, "/nowhere/" + std::string(t.name(g.front().entry)));
        // Nothing clears kToFetch here, so starting at the last chosen entry instead of just past
        // it would choose it again.
        from = g.back().entry + 1;
    }
    EXPECT_EQ(groups, (std::vector<size_t>{20000, 20000, 5000}));
}

TEST(SizesAndDates, FetchStoresTheObjectsOwnMetadataAndClearsTheBit) {
    TempDir dir;
    write_file(dir.file("file"), std::string(777, 'a'));
    ASSERT_EQ(::symlink("file", dir.file("link").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);

    tarn::Table t;
    uint32_t root = t.add_root(dir.path(), "ext4");
    uint32_t file = t.push_entry(root, "file", tarn::kToFetch, 5, 5);
    uint32_t link = t.push_entry(root, "link", tarn::kToFetch, 5, 5);
    uint32_t folder = t.push_entry(root, "folder", tarn::kFolder | tarn::kToFetch, 5, 5);
    uint32_t gone = t.push_entry(root, "gone", tarn::kToFetch, 5, 5);
    // This row and the next name a file that exists with 777 bytes, so fetching either by mistake
    // would change its 5.
    uint32_t dead = t.push_entry(root, "file", tarn::kToFetch | tarn::kDead, 5, 5);
    uint32_t known = t.push_entry(root, "file", 0, 5, 5);
    t.dead = 1;
    auto shared = tarn::make_shared_index(std::move(t));

    // Counts file, link, folder and gone: an object that is missing is still dealt with, and
    // losing its bit keeps it out of the second call.
    EXPECT_EQ(tarn::fetch_sizes_and_dates(shared, tarn::Settings{}), 4u);
    const tarn::Table& r = shared->table;
    EXPECT_EQ(r.sizes[file], 777u);
    EXPECT_EQ(r.dates[file], lstat_ns(dir.file("file")));
    // The link itself, not its target.
    EXPECT_EQ(r.sizes[link], 0u);
    EXPECT_EQ(r.dates[link], lstat_ns(dir.file("link")));
    EXPECT_EQ(r.sizes[folder], 0u);
    EXPECT_EQ(r.dates[folder], lstat_ns(dir.file("folder")));
    EXPECT_EQ(r.flags[folder], tarn::kFolder);
    EXPECT_EQ(r.sizes[gone], 0u);
    EXPECT_EQ(r.dates[gone], 0);
    for (uint32_t e : {file, link, gone}) EXPECT_EQ(r.flags[e], 0) << e;
    EXPECT_EQ(r.flags[dead], tarn::kToFetch | tarn::kDead);
    EXPECT_EQ(r.sizes[dead], 5u);
    EXPECT_EQ(r.sizes[known], 5u);

    // Nothing left to fetch.
    EXPECT_EQ(tarn::fetch_sizes_and_dates(shared, tarn::Settings{}), 0u);
}

TEST(SizesAndDates, StopRequestedBeforehandReadsNothing) {
    tarn::Table t;
    uint32_t root = t.add_root("/", "ext4");
    // The path /etc normally exists, so a fetch that ignored the stop would replace the 9.
    uint32_t e = t.push_entry(root, "etc", tarn::kToFetch, 9, 9);
    auto shared = tarn::make_shared_index(std::move(t));
    tarn::Settings settings;
    settings.request_stop();
    EXPECT_EQ(tarn::fetch_sizes_and_dates(shared, settings), 0u);
    EXPECT_EQ(shared->table.flags[e], tarn::kToFetch);
    EXPECT_EQ(shared->table.sizes[e], 9u);
}

}  // namespace
