/*
 * Checks the way from loosely typed JSON arguments to a search request, and from a request to the
 * JSON answer, including status. A small fixture table covers ordering, paging, missing values,
 * paths that are not UTF-8 and errors. A large shared index then has its path pages compared with
 * those of a search on the bare table, before and after a change. Timings differ from run to run,
 * so took_ms is removed before whole answers are compared.
 */
#include "serve/search_answer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "base/settings.h"
#include "search/sample_table.h"

namespace {

using json = nlohmann::json;
using tarn::SearchRequest;

// The defaults are those expected of the parser for absent fields, so a case below names only what
// differs from them.
SearchRequest request(std::string q, std::string sort = "", uint64_t limit = 100,
                      uint64_t offset = 0, bool desc = false, bool path = false) {
    return SearchRequest{std::move(q), std::move(sort), limit, offset, desc, path};
}

TEST(SearchAnswer, ParseSearchRequest) {
    // A field of the wrong type or form falls back to its default and the rest of the request is
    // kept. Numbers may come as text with a leading plus, but not with a space, a minus or
    // trailing letters. The limit is capped at 100000, while the offset keeps its full 64-bit
    // range. For flags the texts "true" and "1" count as true, but the number 1 does not.
    struct Case {
        json arguments;
        SearchRequest expected;
    } cases[] = {
        {json::object(), request("")},
        {json(nullptr), request("")},
        {json::array({1}), request("")},
        {json{{"q", "a b"}, {"sort", "name"}}, request("a b", "name")},
        {json{{"q", 5}, {"sort", true}}, request("")},
        {json{{"limit", "+20"}}, request("", "", 20)},
        {json{{"limit", "-20"}}, request("", "", 100)},
        {json{{"limit", "2x"}}, request("", "", 100)},
        {json{{"limit", ""}}, request("", "", 100)},
        {json{{"limit", " 5"}}, request("", "", 100)},
        {json{{"limit", 20.5}}, request("", "", 100)},
        {json{{"limit", -3}}, request("", "", 100)},
        {json{{"limit", 0}}, request("", "", 0)},
        {json{{"limit", 250000}}, request("", "", 100000)},
        {json{{"limit", "250000"}}, request("", "", 100000)},
        {json{{"limit", true}}, request("", "", 100)},
        {json{{"offset", "7"}}, request("", "", 100, 7)},
        {json{{"offset", -7}}, request("", "", 100, 0)},
        {json{{"offset", "x"}}, request("", "", 100, 0)},
        {json{{"offset", 1.5}}, request("", "", 100, 0)},
        {json{{"offset", 18446744073709551615ull}}, request("", "", 100, UINT64_MAX)},
        {json{{"desc", "true"}, {"path", "1"}}, request("", "", 100, 0, true, true)},
        {json{{"desc", "yes"}, {"path", "TRUE"}}, request("", "", 100, 0, false, false)},
        {json{{"desc", true}, {"path", false}}, request("", "", 100, 0, true, false)},
        {json{{"desc", 1}}, request("", "", 100, 0, false, false)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarn::parse_search_request(c.arguments), c.expected) << c.arguments.dump();
    }
}

class SearchAnswerTable : public ::testing::Test {
  protected:
    void SetUp() override {
        using namespace sample;
        // The root is entry 0 and the dead file entry 6, so seven entries are made and six stay
        // alive. Times are in nanoseconds since 1970.
        const uint32_t root = add_root(t, "/data");
        const uint32_t docs = add_folder(t, root, "Docs", 1700000000'000000000);
        add_file(t, docs, "report b.txt", 10, 1600000000'500000000);
        add_file(t, docs, "Report a.txt", 30, -1'500000000);  // before 1970, not whole
        add_file(t, docs, "report c.txt", 0, 0, tarn::kToFetch);
        add_file(t, root, "bad\xff name report", 5, 0);
        mark_dead(t, add_file(t, root, "report dead", 1, 1));
    }
    json search(const SearchRequest& r) { return tarn::search_to_json(t, r); }
    tarn::Table t;
};

TEST_F(SearchAnswerTable, HitsOrderedAndPaged) {
    json answer = search(request("report", "name", 2, 1));
    // The total counts the matches before paging: four live files hold "report", and the dead one
    // is left out.
    EXPECT_EQ(answer["total"], 4);
    ASSERT_EQ(answer["results"].size(), 2u);
    // Folded names: "bad..." comes first and is skipped by the offset.
    EXPECT_EQ(answer["results"][0]["name"], "Report a.txt");
    EXPECT_EQ(answer["results"][1]["name"], "report b.txt");
    EXPECT_TRUE(answer["took_ms"].is_number_float());

    json first = search(request("report a.txt", "size", 1))["results"][0];
    // The stored time of -1.5 seconds comes out as -1, cut toward zero and not rounded down to -2.
    EXPECT_EQ(first.dump(), R"({"folder":false,"modified":-1,"name":"Report a.txt",)"
                            R"("path":"/data/Docs/Report a.txt","size":30})");
}

TEST_F(SearchAnswerTable, EdgesOfAnAnswer) {
    // A limit of 0 still reports the total, so a caller can ask for the count alone.
    json none = search(request("report", "", 0));
    EXPECT_EQ(none["total"], 4);
    EXPECT_TRUE(none["results"].empty());
    // An offset equal to the total is already past the last hit and gives an empty page, not an
    // error.
    EXPECT_TRUE(search(request("report", "date", 10, 4))["results"].empty());
    EXPECT_TRUE(search(request("report", "date", 10, UINT64_MAX))["results"].empty());

    // This entry was added with kToFetch and zeros. Null tells a client that the values are not
    // known yet, where 0 would read as an empty file from 1970.
    json fetching = search(request("report c"))["results"][0];
    EXPECT_TRUE(fetching["size"].is_null());
    EXPECT_TRUE(fetching["modified"].is_null());

    // A path that is not UTF-8 is shown with U+FFFD and carries its exact bytes beside it; a
    // valid one does not (the dump of "Report a.txt" above has no such key).
    json bad = search(request("name report"))["results"][0];
    EXPECT_EQ(bad["name"], "bad\xef\xbf\xbd name report");
    EXPECT_EQ(bad["path"], "/data/bad\xef\xbf\xbd name report");
    EXPECT_EQ(bad["path_bytes"], "/data/bad%FF%20name%20report");

    json error = search(request("regex:(unclosed"));
    // A failed search answers with the error alone, without total or results.
    ASSERT_EQ(error.size(), 1u);
    EXPECT_TRUE(error["error"].get<std::string>().starts_with("bad regular expression: "));
}

json untimed(json answer) {
    answer.erase("took_ms");
    return answer;
}

// More hits than an ordering by path sorts of its own: pages come from the shared index's path
// order, the same as those of the sort of every hit's path, and a change to the table under the
// write lock makes the next search order by a new one.
TEST(SearchAnswerShared, PathPagesOfManyHitsComeFromAPathOrderOfEachVersion) {
    std::mt19937 rng(5);
    tarn::SharedIndex shared = tarn::make_shared_index();
    // A reference into the shared index, so files added through it later are seen by both kinds of
    // search.
    tarn::Table& t = shared->table;
    std::vector<uint32_t> folders{sample::add_root(t, "/data")};
    while (t.size() < 70000) {
        const uint32_t parent = folders[rng() % folders.size()];
        const std::string name = std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 3));
        if (rng() % 8 == 0) {
            folders.push_back(sample::add_folder(t, parent, name));
        } else {
            sample::add_file(t, parent, rng() % 2 ? name : name + ".TXT");
        }
    }
    // Asks both routes for the same pages, in both directions. An empty query matches every entry,
    // so the page size follows from the table: offset 69990 leaves 10 of 70000 entries, and 12
    // once two more are added.
    const auto same_pages = [&] {
        for (const bool desc : {false, true}) {
            for (const uint64_t offset : {0ull, 12345ull, 69990ull}) {
                const SearchRequest r = request("", "path", 200, offset, desc);
                const json mine = untimed(tarn::search_to_json(*shared, r));
                ASSERT_EQ(mine, untimed(tarn::search_to_json(t, r))) << desc << " " << offset;
                ASSERT_EQ(mine["results"].size(), std::min<uint64_t>(200, t.size() - offset));
            }
        }
        // A narrower query: about one file in 18 is named "aaa.TXT", which matches through
        // folding.
        const SearchRequest few = request("aaa.txt", "path", 5);
        EXPECT_EQ(untimed(tarn::search_to_json(*shared, few)),
                  untimed(tarn::search_to_json(t, few)));
    };
    same_pages();
    {
        // The lock ends with this block, so the searches that follow run without it being held.
        std::unique_lock write(shared->mutex);
        sample::add_file(t, 0, "a");
        sample::add_file(t, folders.back(), "0 first in its folder");
    }
    same_pages();
    const json first = tarn::search_to_json(*shared, request("", "path", 2));
    // The root's own path is a beginning of the others and takes place 0, so "/data/a" comes next.
    EXPECT_EQ(first["results"][1]["path"], "/data/a");
}

TEST_F(SearchAnswerTable, Status) {
    // The flag is global to the process and not part of the table, so it is set back to false
    // below for whatever test runs next.
    tarn::first_build_running.store(true);
    EXPECT_EQ(tarn::status_to_json(t).dump(),
              R"({"entries":6,"indexing":true,"roots":[{"file_system":"ext4","path":"/data"}],)"
              R"("version":"0.1.0"})");
    tarn::first_build_running.store(false);
    EXPECT_EQ(tarn::status_to_json(tarn::Table{}).dump(),
              R"({"entries":0,"indexing":false,"roots":[],"version":"0.1.0"})");
}

}  // namespace
