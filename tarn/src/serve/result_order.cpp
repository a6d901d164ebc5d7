#include "serve/result_order.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "os/process.h"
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

// The path order of a whole table. A full path is a run of segments, its names cut at the
// separator, and comparing two paths byte by byte is comparing their segments in turn, each but
// the last followed by the separator: where they first differ, either a byte differs, or one
// segment is the beginning of the other and is the last of its path (no segment holds the
// separator). So the order is a walk down the tree of segments: at each level, the segments that
// end a path and those that go on below it (with their separator) are sorted, and equal ones
// that go on are one place whose levels below are merged, as for two folders whose names fold to
// the same text, or a root whose path runs on among another root's folders.
enum class ItemKind : uint8_t {
    ends,      // the entry's path ends with this segment
    children,  // the entry's children go on below it
    rest,      // the rest of the entry's own name goes on below it
};

struct LevelItem {
    uint32_t entry;
    uint32_t start;  // the segment's first byte in the folded names
    uint32_t length;
    ItemKind kind;
};

class PathOrderBuilder {
  public:
    explicit PathOrderBuilder(const Table& table)
        : table_(table), folded_(table.folded.data()), n_(table.size()) {}

    EntryOrder build() {
        link_children();
        EntryOrder order(n_);
        size_t placed = 0;
        for (uint32_t root : roots_) add_name(root, table_.offsets[root]);
        add_pending();
        std::vector<uint32_t>().swap(roots_);
        sort_level(0);
        // The levels from the top down to the one being walked: each one's items, sorted, lie
        // in items_ from `begin` to `end`, those below it after them.
        struct Level {
            size_t begin, end, next;
        };
        std::vector<Level> levels{{0, items_.size(), 0}};
        while (!levels.empty()) {
            Level& level = levels.back();
            if (level.next == level.end) {
                items_.resize(level.begin);
                levels.pop_back();
                continue;
            }
            const LevelItem item = items_[level.next];
            if (item.kind == ItemKind::ends) {
                if (placed == n_) os::fail_invariant("entry placed twice in the path order");
                order[placed++] = item.entry;
                ++level.next;
                continue;
            }
            size_t run = level.next + 1;
            while (run < level.end && items_[run].kind != ItemKind::ends &&
                   compare_keys(items_[run], item) == 0) {
                ++run;
            }
            const size_t from = level.next;
            level.next = run;
            const size_t begin = items_.size();
            for (size_t i = from; i < run; ++i) {
                const LevelItem below = items_[i];
                if (below.kind == ItemKind::rest) {
                    add_name(below.entry, below.start + below.length + 1);
                } else {
                    add_children(below.entry);
                }
            }
            add_pending();
            sort_level(begin);
            levels.push_back({begin, items_.size(), begin});
        }
        // An entry that no root leads to lies on a cycle of parents.
        if (placed != n_) os::fail_invariant("cycle in entry parents");
        return order;
    }

  private:
    // Children lists in entry order: those of p at list_[first_[p]] up to list_[first_[p + 1]].
    void link_children() {
        const NumberColumn<uint32_t> parents = TableView(table_).parents;
        first_.assign(size_t{n_} + 2, 0);
        for (uint32_t e = 0; e < n_; ++e) {
            const uint32_t p = parents[e];
            if (p == kNoEntry) {
                roots_.push_back(e);
            } else {
                if (p >= n_) os::fail_invariant("entry parent out of range");
                ++first_[size_t{p} + 2];
            }
        }
        for (size_t i = 2; i < first_.size(); ++i) first_[i] += first_[i - 1];
        list_.resize(n_ - roots_.size());
        for (uint32_t e = 0; e < n_; ++e) {
            const uint32_t p = parents[e];
            if (p != kNoEntry) list_[first_[size_t{p} + 1]++] = e;
        }
    }

    bool has_children(uint32_t e) const { return first_[e + 1] > first_[e]; }

    // The items of an entry's name from byte `from` of the folded names on.
    void add_name(uint32_t e, uint32_t from) {
        const uint32_t end = table_.offsets[e + 1] - 1;
        const void* separator = std::memchr(folded_ + from, kSeparator, end - from);
        if (separator != nullptr) {
            const auto at = static_cast<uint32_t>(static_cast<const char*>(separator) - folded_);
            items_.push_back({e, from, at - from, ItemKind::rest});
            return;
        }
        items_.push_back({e, from, end - from, ItemKind::ends});
        if (!has_children(e)) return;
        if (end > from) {
            items_.push_back({e, from, end - from, ItemKind::children});
        } else {
            // A path that ends with the separator, or an empty one: the children's names
            // follow it at once, on this same level.
            pending_.push_back(e);
        }
    }

    void add_children(uint32_t e) {
        for (uint32_t i = first_[e]; i < first_[e + 1]; ++i) {
            add_name(list_[i], table_.offsets[list_[i]]);
        }
    }

    void add_pending() {
        while (!pending_.empty()) {
            const uint32_t e = pending_.back();
            pending_.pop_back();
            add_children(e);
        }
    }

    // The bytes of a segment, followed by the separator where it goes on below.
    std::strong_ordering compare_keys(const LevelItem& a, const LevelItem& b) const {
        const uint32_t common = std::min(a.length, b.length);
        const auto c = compare_bytes({folded_ + a.start, common}, {folded_ + b.start, common});
        if (c != 0) return c;
        const bool a_on = a.kind != ItemKind::ends, b_on = b.kind != ItemKind::ends;
        if (a.length == b.length) return a_on <=> b_on;
        // One segment is the beginning of the other: the separator after it, or its end.
        const bool a_shorter = a.length < b.length;
        const LevelItem& shorter = a_shorter ? a : b;
        const LevelItem& longer = a_shorter ? b : a;
        const auto next = static_cast<unsigned char>(folded_[longer.start + shorter.length]);
        const bool shorter_first =
            (shorter.kind == ItemKind::ends) || static_cast<unsigned char>(kSeparator) <= next;
        return shorter_first == a_shorter ? std::strong_ordering::less
                                          : std::strong_ordering::greater;
    }

    void sort_level(size_t begin) {
        sort_methods::sort(items_.begin() + static_cast<std::ptrdiff_t>(begin), items_.end(),
                           [this](const LevelItem& a, const LevelItem& b) {
                               const auto c = compare_keys(a, b);
                               if (c != 0) return c < 0;
                               return a.entry < b.entry;
                           });
    }

    const Table& table_;
    const char* folded_;
    const uint32_t n_;
    EntryOrder first_;
    EntryOrder list_;
    std::vector<uint32_t> roots_;
    std::vector<uint32_t> pending_;
    std::vector<LevelItem> items_;
};

}  // namespace

EntryOrder path_order(const Table& table) {
    return PathOrderBuilder(table).build();
}

std::vector<uint32_t> path_page(const EntryOrder& order, const HitBits& hits, uint64_t offset,
                                uint64_t limit, bool desc) {
    std::vector<uint32_t> page;
    const uint64_t total = hits.count();
    if (offset >= total || limit == 0) return page;
    const uint64_t take = std::min(limit, total - offset);
    page.reserve(static_cast<size_t>(take));
    uint64_t skipped = 0;
    // False once the page is full.
    auto visit = [&](uint32_t e) {
        if (!hits.has(e)) return true;
        if (skipped < offset) {
            ++skipped;
            return true;
        }
        page.push_back(e);
        return page.size() < take;
    };
    if (desc) {
        for (size_t i = order.size(); i-- > 0;) {
            if (!visit(order[i])) break;
        }
    } else {
        for (const uint32_t e : order) {
            if (!visit(e)) break;
        }
    }
    return page;
}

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
