// Ordering the hits of a search by name, size, date or full path, ascending or descending, and
// putting in order only the places that a page can return.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string_view>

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

// Orders a hit list for a page that starts at `offset` and holds at most `limit` hits: by path
// every hit; by name, size or date only the first offset + limit places; `none` leaves the
// list in index order.
void order_hits(const Table& table, std::span<uint32_t> hits, HitOrder order, uint64_t offset,
                uint64_t limit);

}  // namespace tarn
