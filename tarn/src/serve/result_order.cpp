#include "serve/result_order.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "search/path_buffer.h"
#include "serve/sort_methods.h"

namespace tarn {
namespace {

// Unsigned bytes, eight at a time: most names differ within their first eight bytes, and this
// runs inline in the selection's inner loop, where a call to memcmp costs more than the bytes.
std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) {
            x = __builtin_bswap64(x);
            y = __builtin_bswap64(y);
            return x < y ? std::strong_ordering::less : std::strong_ordering::greater;
        }
    }
    for (; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.size() <=> b.size();
}

// "x comes before y" for one key; the key is a template argument so that the comparison in the
// inner loops is not chosen again for every pair.
template <SortKey key>
struct Before {
    const Table* table;
    bool desc;

    bool operator()(uint32_t x, uint32_t y) const {
        if (desc) std::swap(x, y);
        std::strong_ordering c = std::strong_ordering::equal;
        if constexpr (key == SortKey::name) c = order_by_name(*table, x, y);
        if constexpr (key == SortKey::size) c = order_by_size(*table, x, y);
        if constexpr (key == SortKey::date) c = order_by_date(*table, x, y);
        if (c != 0) return c < 0;
        return x < y;
    }
};

template <class Work>
void with_order(const Table& table, HitOrder order, Work&& work) {
    switch (order.key) {
        case SortKey::name:
            work(Before<SortKey::name>{&table, order.desc});
            break;
        case SortKey::size:
            work(Before<SortKey::size>{&table, order.desc});
            break;
        case SortKey::date:
            work(Before<SortKey::date>{&table, order.desc});
            break;
        case SortKey::none:
        case SortKey::path:
            break;
    }
}

// When the heap is tried for the first k places: at most this many places, over at least this
// many times as many hits, and given up once more than this share of the hits entered it.
constexpr uint64_t kHeapMost = 1024;
constexpr uint64_t kHeapRatio = 64;
constexpr size_t kHeapBudgetShare = 16;

// One hit's folded path, kept in one buffer shared by all records.
struct PathRecord {
    uint64_t start;
    uint32_t length;
    uint32_t position;
};

}  // namespace

SortKey sort_key_of(std::string_view sort) {
    if (sort == "name") return SortKey::name;
    if (sort == "size") return SortKey::size;
    if (sort == "date") return SortKey::date;
    if (sort == "path") return SortKey::path;
    return SortKey::none;
}

std::strong_ordering order_by_name(const Table& table, uint32_t a, uint32_t b) {
    return compare_bytes(table.folded_name(a), table.folded_name(b));
}

std::strong_ordering order_by_size(const Table& table, uint32_t a, uint32_t b) {
    return table.sizes[a] <=> table.sizes[b];
}

std::strong_ordering order_by_date(const Table& table, uint32_t a, uint32_t b) {
    return table.dates[a] <=> table.dates[b];
}

void select_top_results(const Table& table, std::span<uint32_t> hits, uint64_t k, HitOrder order) {
    if (k == 0 || k >= hits.size()) return;
    with_order(table, order, [&](auto before) {
        // A page near the top of many hits: one pass in index order keeps the k first in a
        // heap, reading the names in the order they lie in memory, about three times faster
        // than partitioning. An order that makes too many hits enter the heap goes on to the
        // selection, whose worst case stays linear.
        if (k > 1 && k <= kHeapMost && k * kHeapRatio <= hits.size() &&
            sort_methods::heap_select(hits.begin(), hits.end(), static_cast<std::ptrdiff_t>(k),
                                      before, hits.size() / kHeapBudgetShare)) {
            return;
        }
        sort_methods::select(hits.begin(), hits.end(), hits.begin() + (k - 1), before);
    });
}

void sort_result_ids(const Table& table, std::span<uint32_t> hits, HitOrder order) {
    with_order(table, order,
               [&](auto before) { sort_methods::sort(hits.begin(), hits.end(), before); });
}

void sort_by_path(const Table& table, std::span<uint32_t> hits, bool desc) {
    if (hits.size() < 2) return;
    std::string paths;
    std::vector<PathRecord> records;
    records.reserve(hits.size());
    // Hits come in entry order, so siblings follow each other and share their folder's path.
    PathBuffer buffer(table, /*folded=*/true);
    for (size_t i = 0; i < hits.size(); ++i) {
        const std::string_view path = buffer.path_of(hits[i]);
        records.push_back(
            {paths.size(), static_cast<uint32_t>(path.size()), static_cast<uint32_t>(i)});
        paths.append(path);
    }
    const char* base = paths.data();
    sort_methods::sort(
        records.begin(), records.end(), [base](const PathRecord& a, const PathRecord& b) {
            const auto c = compare_bytes({base + a.start, a.length}, {base + b.start, b.length});
            if (c != 0) return c < 0;
            return a.position < b.position;
        });
    std::string().swap(paths);  // the paths are done with before the new order is made
    std::vector<uint32_t> ordered(hits.size());
    for (size_t i = 0; i < records.size(); ++i) ordered[i] = hits[records[i].position];
    if (desc) std::reverse(ordered.begin(), ordered.end());
    std::copy(ordered.begin(), ordered.end(), hits.begin());
}

void order_hits(const Table& table, std::span<uint32_t> hits, HitOrder order, uint64_t offset,
                uint64_t limit) {
    if (order.key == SortKey::none) return;
    if (order.key == SortKey::path) {
        sort_by_path(table, hits, order.desc);
        return;
    }
    const uint64_t k = offset > UINT64_MAX - limit ? UINT64_MAX : offset + limit;
    if (k > 0 && k < hits.size()) {
        select_top_results(table, hits, k, order);
        sort_result_ids(table, hits.first(static_cast<size_t>(k)), order);
    } else {
        sort_result_ids(table, hits, order);
    }
}

}  // namespace tarn
