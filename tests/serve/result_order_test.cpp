/*
 * Checks the ordering of search hits against slow but simple references: lists written by hand, a
 * full std::sort, and sorts of built path strings. Tables are filled through the sample helpers,
 * where the first root becomes entry 0 and later entries take the next numbers; many expected
 * values rest on that numbering. Random inputs are seeded with the test parameter, so a failing
 * case can be repeated. Pages by name, size or date promise only the order within the page, while
 * an order by path covers the whole list. The last tests bound the work done on inputs chosen to
 * be hard.
 */
#include "serve/result_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "search/run_search.h"
#include "search/sample_table.h"
#include "serve/sort_methods.h"
#include "table/fold.h"

namespace {

using tarn::HitOrder;
using tarn::SortKey;
using Hits = std::vector<uint32_t>;

// Entries 1 to size() - 1 in ascending order, which leaves out the root at 0. The table must hold
// at least that root, as size() - 1 is no usable length for an empty one.
Hits all_but_root(const tarn::Table& t) {
    Hits hits(t.size() - 1);
    std::iota(hits.begin(), hits.end(), 1u);
    return hits;
}

TEST(ResultOrder, ComparisonsAndKeys) {
    tarn::Table t;
    const uint32_t root = sample::add_root(t, "/r");
    const uint32_t b = sample::add_file(t, root, "b", 5, 10);
    const uint32_t ab = sample::add_file(t, root, "ab", 0, -10);
    const uint32_t abc = sample::add_file(t, root, "ABC", (1ull << 63) + 1, 0);
    const uint32_t big_ab = sample::add_file(t, root, "AB", 0, 0);
    EXPECT_EQ(tarn::order_by_name(t, ab, abc), std::strong_ordering::less);
    EXPECT_EQ(tarn::order_by_name(t, b, ab), std::strong_ordering::greater);
    // Names compare folded, so "ab" and "AB" are equal here; breaking such ties by entry number is
    // left to the callers of the comparison.
    EXPECT_EQ(tarn::order_by_name(t, ab, big_ab), std::strong_ordering::equal);
    // The size 2^63 + 1 would be negative if read as signed and would then sort below 5.
    EXPECT_EQ(tarn::order_by_size(t, abc, b), std::strong_ordering::greater);  // unsigned
    // The date -10 would become a huge number if read as unsigned and would then sort after 0.
    EXPECT_EQ(tarn::order_by_date(t, ab, abc), std::strong_ordering::less);    // signed

    EXPECT_EQ(tarn::sort_key_of("name"), SortKey::name);
    EXPECT_EQ(tarn::sort_key_of("path"), SortKey::path);
    // Keys match by exact case, and an unknown or empty key gives none instead of an error.
    EXPECT_EQ(tarn::sort_key_of("Name"), SortKey::none);
    EXPECT_EQ(tarn::sort_key_of("modified"), SortKey::none);
    EXPECT_EQ(tarn::sort_key_of(""), SortKey::none);
}

TEST(ResultOrder, PagesOfATable) {
    tarn::Table t;
    const uint32_t root = sample::add_root(t, "/r");
    // The files become entries 1 to 6 in this order, so "b" is 1 and "B" is 6. That decides which
    // of the two equal names comes first.
    for (const char* name : {"b", "a", "c", "abc", "ab", "B"}) sample::add_file(t, root, name);
    struct Case {
        SortKey key;
        bool desc;
        uint64_t offset, limit;
        std::vector<std::string> first;  // the places from `offset` on
    } cases[] = {
        // Equal keys ("b", "B") in entry order ascending, reversed descending.
        {SortKey::name, false, 0, 100, {"a", "ab", "abc", "b", "B", "c"}},
        {SortKey::name, true, 0, 100, {"c", "B", "b", "abc", "ab", "a"}},
        {SortKey::name, false, 0, 1, {"a"}},
        {SortKey::name, true, 0, 1, {"c"}},
        {SortKey::name, false, 2, 2, {"abc", "b"}},
        {SortKey::name, false, 4, UINT64_MAX, {"B", "c"}},
        {SortKey::name, false, UINT64_MAX, UINT64_MAX, {}},
        {SortKey::none, true, 0, 3, {"b", "a", "c"}},
        {SortKey::path, false, 0, 1, {"a", "ab", "abc", "b", "B", "c"}},
        {SortKey::path, true, 0, 1, {"c", "B", "b", "abc", "ab", "a"}},
    };
    // Only as many places as the case lists are compared, since the order beyond a page is open.
    // The path cases list six names for a limit of 1 because that order covers the whole list.
    // With offset 4 and limit UINT64_MAX the plain sum would wrap to 3, yet the page must still be
    // "B", "c".
    for (const auto& c : cases) {
        Hits hits = all_but_root(t);
        tarn::order_hits(t, hits, HitOrder{c.key, c.desc}, c.offset, c.limit);
        std::vector<std::string> got;
        for (uint64_t i = c.offset; i < hits.size() && i - c.offset < c.first.size(); ++i) {
            got.emplace_back(t.name(hits[i]));
        }
        EXPECT_EQ(got, c.first) << static_cast<int>(c.key) << " desc " << c.desc << " offset "
                                << c.offset << " limit " << c.limit;
    }
}

TEST(ResultOrder, NoHitOrOneHitStaysAsItIs) {
    tarn::Table t;
    const uint32_t root = sample::add_root(t, "/r");
    sample::add_file(t, root, "x");
    for (SortKey key : {SortKey::name, SortKey::size, SortKey::date, SortKey::path}) {
        // Entry 1 is the file "x", the only one beside the root.
        Hits none, one{1};
        tarn::order_hits(t, none, HitOrder{key, true}, 0, 10);
        tarn::order_hits(t, one, HitOrder{key, true}, 0, 10);
        EXPECT_TRUE(none.empty());
        EXPECT_EQ(one, Hits{1});
    }
}

// A table of many entries with few distinct keys, so that ties are everywhere, and hit lists
// in the orders that break naive pivots: ascending, descending, organ pipe, random.
class OrderAgainstFullSort : public ::testing::TestWithParam<int> {};

TEST_P(OrderAgainstFullSort, SelectionPlusSortEqualsTheFullSortForEveryPage) {
    std::mt19937 rng(static_cast<uint32_t>(GetParam()));
    tarn::Table t;
    const uint32_t root = sample::add_root(t, "/r");
    const uint32_t n = 3000;
    const uint32_t sub = sample::add_folder(t, root, "d");
    // About 50 names, 40 sizes and 30 dates from -15 to 14 are shared by 3000 files, so the
    // tie-break by entry number decides many places.
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t parent = i % 3 == 0 ? sub : root;
        sample::add_file(t, parent, std::to_string(rng() % 50).insert(0, 1, 'n'), rng() % 40,
                         static_cast<int64_t>(rng() % 30) - 15);
    }
    // The root is entry 0 and the folder "d" entry 1, so the files run from 2 to 3001.
    Hits base(n);
    std::iota(base.begin(), base.end(), 2u);
    switch (GetParam() % 4) {
        case 1:
            std::reverse(base.begin(), base.end());
            break;
        case 2:
            std::shuffle(base.begin(), base.end(), rng);
            break;
        case 3:
            // Gives two ascending runs with the later entries first: 1502 to 3001, then 2 to 1501.
            std::rotate(base.begin(), base.begin() + n / 2, base.end());
            break;
        default:
            break;
    }
    for (SortKey key : {SortKey::name, SortKey::size, SortKey::date}) {
        for (bool desc : {false, true}) {
            auto before = [&](uint32_t x, uint32_t y) {
                // Swapping the arguments turns round both the key and the tie-break below, so
                // descending is the exact reverse of ascending. Negating the key alone would leave
                // equal entries in ascending order.
                if (desc) std::swap(x, y);
                std::strong_ordering c = key == SortKey::name   ? tarn::order_by_name(t, x, y)
                                         : key == SortKey::size ? tarn::order_by_size(t, x, y)
                                                                : tarn::order_by_date(t, x, y);
                return c != 0 ? c < 0 : x < y;
            };
            Hits expected = base;
            std::sort(expected.begin(), expected.end(), before);
            for (auto [offset, limit] : {std::pair<uint64_t, uint64_t>{0, 1},
                                         {0, 200},
                                         {200, 200},
                                         {2990, 100},
                                         {0, 0},
                                         {1, 2999},
                                         {0, 3000}}) {
                Hits hits = base;
                tarn::order_hits(t, hits, HitOrder{key, desc}, offset, limit);
                // The page is cut at the end of the list: offset 2990 with limit 100 ends at 3000,
                // so ten places are compared. A limit of 0 compares none.
                const size_t end = std::min<uint64_t>(n, offset + limit);
                ASSERT_TRUE(std::equal(hits.begin() + offset, hits.begin() + end,
                                       expected.begin() + offset))
                    << "key " << static_cast<int>(key) << " desc " << desc << " offset " << offset
                    << " limit " << limit;
                // Outside the page the order is free, but the list must still hold the same
                // entries. Sorting both copies compares them without regard to order.
                Hits sorted = hits;
                std::sort(sorted.begin(), sorted.end());
                Hits all = base;
                std::sort(all.begin(), all.end());
                ASSERT_EQ(sorted, all) << "hits lost or repeated";
            }
        }
    }
    // By path: folded paths, equal ones in hit-list order; descending is the exact reverse.
    Hits by_path = base;
    tarn::order_hits(t, by_path, HitOrder{SortKey::path, false}, 0, 1);
    std::vector<std::pair<std::string, size_t>> keyed;
    // The second member is the position in the hit list, not the entry number, so equal paths keep
    // the order in which base had them even when base is shuffled or reversed.
    for (size_t i = 0; i < base.size(); ++i) keyed.emplace_back(t.entry_path(base[i], true), i);
    std::sort(keyed.begin(), keyed.end());
    for (size_t i = 0; i < keyed.size(); ++i) ASSERT_EQ(by_path[i], base[keyed[i].second]) << i;
    Hits reversed = base;
    // This page differs from the ascending call's, and still the whole lists are compared:
    // ordering by path ignores offset and limit.
    tarn::order_hits(t, reversed, HitOrder{SortKey::path, true}, 5, 5);
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(reversed, by_path);
}

// Eight seeds over four list shapes, so each shape runs with two different tables.
INSTANTIATE_TEST_SUITE_P(Inputs, OrderAgainstFullSort, ::testing::Range(0, 8));

// Random trees whose names are beginnings of each other, with bytes on both sides of the
// separator after the common part ("a-b", "a.b" before "a/...", "a0" after it), names that fold
// to the same text, empty names, names that hold or end with the separator, and roots whose
// paths run on among another root's folders.
tarn::Table random_tree(std::mt19937& rng, uint32_t entries) {
    static const char* const kRoots[] = {"/", "/mnt", "/mnt/data", "/mnt/data-2", "", "/r/", "c:"};
    static const char* const kNames[] = {
        "a",   "A",    "ab",     "AB", "a-b", "a.b", "a0", "a b",  "abc",      "b",        "mnt",
        "Mnt", "data", "data-2", "",   "a/b", "ab/", "/",  "\x7f", "\xc3\xa9", "\xc3\x89", "\xff"};
    tarn::Table t;
    // One to three roots, and the same root path may be drawn twice, which gives entries with
    // equal full paths.
    const uint32_t roots = 1 + rng() % 3;
    for (uint32_t i = 0; i < roots; ++i) sample::add_root(t, kRoots[rng() % std::size(kRoots)]);
    while (t.size() < entries) {
        // Deep chains as well as wide folders: most parents among the last entries made.
        const uint32_t parent =
            rng() % 2 ? t.size() - 1 - rng() % std::min<uint32_t>(t.size(), 8) : rng() % t.size();
        std::string name = kNames[rng() % std::size(kNames)];
        // One name in four is two names joined, such as "a-b" and "/" giving "a-b/", for more
        // shared beginnings and stray separators.
        if (rng() % 4 == 0) name += kNames[rng() % std::size(kNames)];
        // The parent was drawn from the entries of every kind, so files and dead entries can have
        // children too.
        const uint32_t e = sample::add_file(t, parent, name, 0, 0, rng() % 2 ? tarn::kFolder : 0);
        if (rng() % 16 == 0) sample::mark_dead(t, e);
    }
    return t;
}

// The hits of a list as the search hands them on, one bit per entry.
tarn::HitBits hit_bits(const tarn::Table& t, const Hits& hits) {
    tarn::HitBits bits;
    bits.chunks = tarn::chunk_count(t.size());
    bits.bits.reset(new uint64_t[size_t{bits.chunks} * tarn::kChunkEntries / 64]());
    bits.counts.assign(bits.chunks + 1, 0);
    for (uint32_t e : hits) {
        // Entry 70 goes to word 70 >> 6 = 1, bit 70 & 63 = 6.
        bits.bits[e >> 6] |= uint64_t{1} << (e & 63);
        // Counted one slot to the right, so that the running sum below leaves in counts[c] the
        // number of hits before chunk c and in the last slot the total. Three hits in chunk 0 and
        // two in chunk 1 give 0, 3, 2 and then 0, 3, 5.
        ++bits.counts[e / tarn::kChunkEntries + 1];
    }
    for (uint32_t c = 0; c < bits.chunks; ++c) bits.counts[c + 1] += bits.counts[c];
    return bits;
}

class PathOrderOfRandomTrees : public ::testing::TestWithParam<int> {};

TEST_P(PathOrderOfRandomTrees, IsTheOrderOfTheBuiltPaths) {
    std::mt19937 rng(static_cast<uint32_t>(GetParam()));
    const tarn::Table t = random_tree(rng, 300 + rng() % 3000);
    // Every entry by its folded full path as Table::entry_path builds it, then by number.
    std::vector<std::pair<std::string, uint32_t>> keyed;
    // Dead entries are included, so the path order must hold every entry number once.
    for (uint32_t e = 0; e < t.size(); ++e) keyed.emplace_back(t.entry_path(e, true), e);
    std::sort(keyed.begin(), keyed.end());
    Hits expected;
    for (const auto& k : keyed) expected.push_back(k.second);
    const tarn::EntryOrder order = tarn::path_order(t);
    ASSERT_EQ(Hits(order.begin(), order.end()), expected);

    // Pages of hit lists read from it are the pages of sort_by_path, both ways.
    for (const uint32_t every : {1u, 2u, 7u, 50u}) {
        // Hits are gathered in ascending entry order. For equal paths the hit-list order of
        // sort_by_path is then the same as the entry order of path_order, and without that the two
        // pages could differ.
        Hits hits;
        for (uint32_t e = 0; e < t.size(); ++e) {
            if (rng() % every == 0) hits.push_back(e);
        }
        const tarn::HitBits bits = hit_bits(t, hits);
        for (const bool desc : {false, true}) {
            Hits sorted = hits;
            tarn::sort_by_path(t, sorted, desc);
            for (auto [offset, limit] : {std::pair<uint64_t, uint64_t>{0, 1},
                                         {0, UINT64_MAX},
                                         {3, 10},
                                         {hits.size() - 1, 5},
                                         {hits.size(), 5},
                                         {UINT64_MAX, UINT64_MAX},
                                         {1, 0}}) {
                const std::vector<uint32_t> page =
                    tarn::path_page(order, bits, offset, limit, desc);
                // The offset is clamped first and the limit then cut to what remains, so no sum
                // can overflow. For 5 hits, offset 3 and limit 10, from is 3 and to is 3 + min(10,
                // 2) = 5.
                const size_t from = std::min<uint64_t>(offset, sorted.size());
                const size_t to = from + std::min<uint64_t>(limit, sorted.size() - from);
                EXPECT_EQ(Hits(page.begin(), page.end()),
                          Hits(sorted.begin() + from, sorted.begin() + to))
                    << "every " << every << " desc " << desc << " offset " << offset << " limit "
                    << limit;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PathOrderOfRandomTrees, ::testing::Range(0, 40));

// Names that rise with the entry number, asked for in descending order: every hit would enter
// the heap, which gives up and leaves the page to the selection.
TEST(ResultOrder, AReversedInputLeavesTheHeapForTheSelection) {
    tarn::Table t;
    const uint32_t root = sample::add_root(t, "/r");
    const uint32_t n = 20000;
    for (uint32_t i = 0; i < n; ++i) {
        // Starting at 100000 gives every name six digits, so the order of the text is the order of
        // the numbers.
        std::string name = std::to_string(100000 + i);
        sample::add_file(t, root, name);
    }
    for (bool desc : {true, false}) {
        Hits hits = all_but_root(t);
        tarn::order_hits(t, hits, HitOrder{SortKey::name, desc}, 100, 100);
        for (uint32_t i = 0; i < 100; ++i) {
            const uint32_t place = 100 + i;
            // Entry e is named 99999 + e. Descending, place 100 holds entry 20000 - 100 = 19900;
            // ascending, it holds entry 101.
            EXPECT_EQ(hits[place], desc ? n - place : place + 1) << desc << " " << place;
        }
    }
}

// McIlroy's adversary: values are settled only when a comparison needs them, always so that
// the pivot candidate is as bad as it can be. Without their fallbacks the quicksort and the
// quickselect would take about n^2 / 4 comparisons.
class Adversary {
  public:
    explicit Adversary(uint32_t n) : value_(n, kGas) {}
    // Two unsettled items are never compared as they are: one is settled first, the current
    // candidate if it is x, otherwise y. The item left unsettled becomes the candidate. On a new
    // object less(3, 7) settles 7 at 0 and returns false; less(3, 5) then settles 3 at 1 and
    // returns true.
    bool less(uint32_t x, uint32_t y) {
        ++comparisons;
        if (value_[x] == kGas && value_[y] == kGas) freeze(x == candidate_ ? x : y);
        if (value_[x] == kGas) {
            candidate_ = x;
        } else if (value_[y] == kGas) {
            candidate_ = y;
        }
        return value_[x] < value_[y];
    }
    uint64_t comparisons = 0;

  private:
    // Marks an unsettled item and compares above every settled value. Later values rise from those
    // given before, so settling an item does not contradict an earlier answer. The number of items
    // must stay below this value.
    static constexpr uint32_t kGas = UINT32_MAX;
    void freeze(uint32_t x) { value_[x] = solid_++; }
    std::vector<uint32_t> value_;
    uint32_t solid_ = 0;
    uint32_t candidate_ = 0;
};

TEST(ResultOrder, AdversarialComparisonsStayWithinNLogNAndLinear) {
    const uint32_t n = 1 << 16;
    Hits items(n);
    std::iota(items.begin(), items.end(), 0u);
    {
        Adversary adversary(n);
        Hits list = items;
        // The lambda holds the adversary by reference, so copies of the comparison made while
        // sorting still share one set of values and one counter.
        tarn::sort_methods::sort(list.begin(), list.end(),
                                 [&](uint32_t x, uint32_t y) { return adversary.less(x, y); });
        // The bound is 4 * 65536 * 16 = 4194304 comparisons, while n^2 / 4 would be 1073741824.
        EXPECT_LT(adversary.comparisons, 4ull * n * 16) << "n log2 n is " << 16ull * n;
    }
    for (uint32_t k : {2u, 200u, n / 2}) {
        // A new adversary for each k, as values settled in one run would make the next one easy.
        Adversary adversary(n);
        Hits list = items;
        // The place counts from zero, so k = 200 asks for index 199.
        tarn::sort_methods::select(list.begin(), list.end(), list.begin() + (k - 1),
                                   [&](uint32_t x, uint32_t y) { return adversary.less(x, y); });
        EXPECT_LT(adversary.comparisons, 40ull * n) << "k " << k;
    }
}

}  // namespace
