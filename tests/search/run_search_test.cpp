#include "search/run_search.h"

#include <gtest/gtest.h>

#include "search/sample_table.h"
#include "search/search_pool.h"

using tarn::HitList;
using tarn::Query;
using tarn::Table;

namespace {

// The result leaves the pool through the captured hits, which is read only after the pool call has
// returned.
HitList search(const Table& table, const std::string& text, bool whole_path = false) {
    auto query = Query::parse(text, whole_path);
    EXPECT_TRUE(query.has_value()) << text;
    HitList hits;
    tarn::run_in_search_pool([&] { hits = tarn::run_search(table, *query); });
    return hits;
}

// /data
//   Projects/           1
//     Plan.txt          2
//     src/              3
//       main.cpp        4
//       Main.h          5
//   photos/             6
//     IMG_0001.JPG      7
//     thumb.png         8
//     old.txt (dead)    9
//   notes.txt.bak       10
// /mnt/disk             11
//   a.c                 12
class SmallTable : public ::testing::Test {
  protected:
    // Entries are numbered in call order, starting at 0 for /data, so a line added or moved here
    // shifts the numbers in the expected lists of the tests.
    void SetUp() override {
        uint32_t root = sample::add_root(t, "/data");
        uint32_t projects = sample::add_folder(t, root, "Projects");
        sample::add_file(t, projects, "Plan.txt");
        uint32_t src = sample::add_folder(t, projects, "src");
        sample::add_file(t, src, "main.cpp");
        sample::add_file(t, src, "Main.h");
        uint32_t photos = sample::add_folder(t, root, "photos");
        sample::add_file(t, photos, "IMG_0001.JPG");
        sample::add_file(t, photos, "thumb.png");
        // Entry 9 keeps its number but is never a hit, which is why the lists step from 8 to 10.
        sample::mark_dead(t, sample::add_file(t, photos, "old.txt"));
        sample::add_file(t, root, "notes.txt.bak");
        uint32_t disk = sample::add_root(t, "/mnt/disk");
        sample::add_file(t, disk, "a.c");
    }
    Table t;
};

TEST_F(SmallTable, EachKindOfWordSelectsTheEntriesItDescribes) {
    const std::pair<std::string, HitList> cases[] = {
        {"", {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12}},
        {"main", {4, 5}},
        {"MAIN .cpp", {4}},
        {"!main", {0, 1, 2, 3, 6, 7, 8, 10, 11, 12}},
        {"*.txt", {2}},
        {"?.c", {12}},
        {"*", {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12}},
        {"!*", {}},
        {"regex:", {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12}},
        {"!regex:", {}},
        {"ext:jpg;png", {7, 8}},
        {"ext:JPG", {7}},
        // A negated list keeps every entry but those types.
        {"!ext:jpg;png", {0, 1, 2, 3, 4, 5, 6, 10, 11, 12}},
        {"!ext:txt", {0, 1, 3, 4, 5, 6, 7, 8, 10, 11, 12}},
        {"path:projects", {1, 2, 3, 4, 5}},
        {"path:data", {0, 1, 2, 3, 4, 5, 6, 7, 8, 10}},
        {"path:projects path:src", {3, 4, 5}},
        {"!path:projects", {0, 6, 7, 8, 10, 11, 12}},
        {"!path:main", {0, 1, 2, 3, 6, 7, 8, 10, 11, 12}},
        {"path:mnt a", {12}},
        {"src/main", {4, 5}},
        {"src\\main", {4, 5}},
        {"!src/main", {0, 1, 2, 3, 6, 7, 8, 10, 11, 12}},
        {"dir/*.txt", {}},
        {"/data/*/*.txt", {2}},
        {"*/photos/*", {7, 8}},
        {"pathregex:/SRC/.*\\.cpp$", {4}},
        {"regex:^img_\\d{4}\\.jpg$", {7}},
        {"Regex:^MAIN", {4, 5}},
        {"!pathregex:^/data", {11, 12}},
        {"txt", {2, 10}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(search(t, text), expected) << "query «" << text << "»";
    }
}

TEST_F(SmallTable, TheWholePathFlagMakesEveryWordLookAtThePath) {
    EXPECT_EQ(search(t, "projects", true), (HitList{1, 2, 3, 4, 5}));
    // The star runs across slashes here: it covers "Projects/Plan" in /data/Projects/Plan.txt.
    EXPECT_EQ(search(t, "/data/*.txt", true), (HitList{2}));
    EXPECT_EQ(search(t, "ext:txt", true), (HitList{2}));
}

TEST_F(SmallTable, ALiteralWithAZeroByteNeverMatchesAcrossTwoNames) {
    // "Main.h" is followed by "photos" in the names column.
    auto literal = Query::parse(std::string("h\0p", 3), false);
    ASSERT_EQ(literal->literals.size(), 1u);
    HitList hits;
    tarn::run_in_search_pool([&] { hits = tarn::run_search(t, *literal); });
    EXPECT_EQ(hits, HitList{});
    EXPECT_EQ(search(t, std::string("path:h\0p", 8)), HitList{});
    // No path holds the text, so the negated word keeps all 12 live entries of the 13.
    EXPECT_EQ(search(t, std::string("!path:h\0p", 9)).size(), 12u);
    EXPECT_EQ(search(t, std::string("main h\0p", 8)), HitList{});
}

TEST(RunSearch, AnEmptyTableHasNoHits) {
    EXPECT_EQ(search(Table{}, ""), HitList{});
    // The negated word alone would accept any entry, so only the lack of entries keeps this empty.
    EXPECT_EQ(search(Table{}, "path:x !y"), HitList{});
}

// 65,536 entries make one chunk; one more makes a second chunk of one entry.
TEST(RunSearch, HitsOnBothSidesOfAChunkBorderComeOutInOrder) {
    for (uint32_t n : {65536u, 65537u, 65536u * 2 + 3}) {
        Table t;
        uint32_t root = sample::add_root(t, "/r");
        while (t.size() < n) sample::add_file(t, root, std::to_string(t.size()));
        // Gives entry e a name of the same length with "zz" at its start or at its end.
        auto put_zz = [&](uint32_t e, bool at_end) {
            const size_t length = t.name(e).size();
            const size_t at = t.offsets[e] + (at_end ? length - 2 : 0);
            // Both columns get the same bytes, since the search looks in the folded names. The
            // length stays the same, so the offsets remain valid.
            for (std::string* column : {&t.names, &t.folded}) {
                std::fill_n(column->begin() + t.offsets[e], length, 'x');
                column->replace(at, 2, "zz");
            }
        };
        // At the very start of the chunk's first name and the very end of its last one, and
        // twice in one name.
        put_zz(65535, false);
        put_zz(65534, true);
        if (n > 65536) put_zz(65536, false);
        put_zz(100, false);
        put_zz(100, true);
        HitList expected{100, 65534, 65535};
        if (n > 65536) expected.push_back(65536);
        // For 65,537 entries n - 1 is 65536, which is already in the list. For 131,075 it is
        // 131074, the last entry of a third chunk of three.
        if (n > 65537) {
            put_zz(n - 1, true);
            expected.push_back(n - 1);
        }
        EXPECT_EQ(search(t, "zz"), expected) << n;
        EXPECT_EQ(search(t, "").size(), n);
        EXPECT_EQ(search(t, "!zz").size(), n - expected.size());
    }
}

}  // namespace

// Columns read in place that another program wrote over after they were checked: each part of
// the search that follows an offset or a parent ends the process with the reader's message
// instead of reading outside the table.
TEST(RunSearchDeathTest, ColumnsThatChangedAfterTheCheckEndTheSearchWithTheReadersMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Table t;
    const uint32_t root = sample::add_root(t, "/r");
    const uint32_t dir = sample::add_folder(t, root, "dir");
    char name[32];
    for (int i = 0; i < 5000; ++i) {
        std::snprintf(name, sizeof name, "name%04d.txt", i);
        sample::add_file(t, dir, name);
    }
    Table bad_offset = t;
    bad_offset.offsets[3000] = 0xFFFFFF00;  // the end of "name2997", the start of "name2998"
    Table bad_parent = t;
    bad_parent.parents[4000] = 4500;
    const std::string message = "columns changed\n";
    struct Case {
        const Table* table;
        const char* query;
    } cases[] = {
        {&bad_offset, "name2997"},       // the rare literal's next name
        {&bad_offset, "name"},           // the literal in every name
        {&bad_offset, "ext:txt"},        // an extension list alone
        {&bad_offset, "regex:^name29"},  // a name tested on its own
        {&bad_parent, "path:dir"},       // a path word carried down
        {&bad_parent, "dir/name"},       // a word on the whole path
        {&bad_parent, "pathregex:r/d"},  // an expression on the whole path
    };
    for (const Case& c : cases) {
        auto query = Query::parse(c.query, false);
        ASSERT_TRUE(query.has_value()) << c.query;
        tarn::TableView view(*c.table);
        view.changed_message = &message;
        auto run = [&] {
            tarn::run_in_search_pool([&] { (void)tarn::run_search(view, *query); });
            std::_Exit(0);
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(2), "^columns changed\n$") << c.query;
    }
}
