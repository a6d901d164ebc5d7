// Ordering the hits of a search by name, size, date or full path, ascending or descending, and
// putting in order only the places that a page can return.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "search/run_search.h"
#include "table/path_order_cache.h"
#include "table/table.h"

namespace tarn {

enum class SortKey { none, name, size, date, path };

// "name", "size", "date" and "path", compared exactly; anything else is `none` (index order).
SortKey sort_key_of(std::string_view sort);

// Ascending comparisons of two entries: folded names as unsigned bytes (a name that begins
// another comes first), sizes unsigned, dates signed.
std::strong_ordering order_by_name(const Table& table, uint32_t a, uint32_t b);
std::strong_ordering order_by_size(const Table& table, uint32_t a, uint32_t b);
std::strong_ordering order_by_date(const Table& table, uint32_t a, uint32_t b);

// The order of one request. Equal keys are ordered by entry number, so that pages of the same
// query neither repeat nor skip hits; `desc` swaps the operands, which reverses the whole order.
struct HitOrder {
    SortKey key = SortKey::none;
    bool desc = false;
};

// Rearranges `hits` so that its first k places hold the k hits that come first in `order`, in
// no particular order among themselves. Expected linear time, linear at worst; a small k over
// many hits is found with a bounded heap first.
void select_top_results(const Table& table, std::span<uint32_t> hits, uint64_t k, HitOrder order);

// Sorts `hits` in place by `order` (name, size or date); n log n comparisons at worst.
void sort_result_ids(const Table& table, std::span<uint32_t> hits, HitOrder order);

// Sorts every hit by its folded full path, equal paths in hit-list order; `desc` then reverses
// the whole list.
void sort_by_path(const Table& table, std::span<uint32_t> hits, bool desc);

// Every entry of the table in the order that sort_by_path gives a list of all of them: by folded
// full path, equal paths by entry number. Made from the folder tree, one level at a time, without
// building a path: about 12 bytes per entry while it runs.
EntryOrder path_order(const Table& table);

// The page of a path ordering, read from the table's path order: the hits from place `offset` on,
// at most `limit` of them; with `desc` from the other end, which is exactly the reverse order.
std::vector<uint32_t> path_page(const EntryOrder& order, const HitBits& hits, uint64_t offset,
                                uint64_t limit, bool desc);

// Orders a hit list for a page that starts at `offset` and holds at most `limit` hits: by path
// every hit; by name, size or date only the first offset + limit places; `none` leaves the
// list in index order.
void order_hits(const Table& table, std::span<uint32_t> hits, HitOrder order, uint64_t offset,
                uint64_t limit);

}  // namespace tarn
