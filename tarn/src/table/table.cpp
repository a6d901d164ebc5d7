/*
 * Grows, prunes and reads the index columns. Rows come in singly through push_entry, as a whole
 * table through append, or as a folder walk's batches through merge_batches; all three keep one
 * more offset than there are entries, the last being the length of the names. Removal only flags
 * rows and counts them, so entry numbers never shift. Path building climbs from an entry to its
 * root and relies on parents having lower numbers than their children. Locking is left to the
 * caller, except in ensure_children_map, which takes the lock itself.
 */
#include "table/table.h"

#include <emmintrin.h>

#include <algorithm>
#include <mutex>

#include "os/file.h"
#include "os/process.h"
#include "table/fold.h"
#include "table/table_view.h"

namespace tarn {
namespace {

// Room for `extra` more elements, growing at least geometrically: reserving exactly the new
// size would copy the whole column again on every small merge onto a full one (a loaded table's
// columns are full), which many new folders of one re-check make quadratic.
template <class C>
void reserve_more(C& column, size_t extra) {
    // Doubling the capacity spreads the copying: a full column of 1000 asked for 10 more gets room
    // for 2000, so the next merges copy nothing.
    const size_t need = column.size() + extra;
    if (need > column.capacity()) column.reserve(std::max(need, 2 * column.capacity()));
}

}  // namespace

void Table::check_entry(uint32_t entry) const {
    if (entry >= parents.size()) os::fail_invariant("entry number out of range");
}

// Adds one row to every column and returns its number. The children map is not touched; a caller
// that keeps one has to add the entry itself, as merge_batches does.
uint32_t Table::push_entry(uint32_t parent, std::string_view name, uint8_t entry_flags,
                           uint64_t size, int64_t date) {
    auto entry = static_cast<uint32_t>(parents.size());
    names.append(name);
    names.push_back('\0');
    // Both name columns share one set of offsets, so a folded name has to take exactly as many
    // bytes as the name itself.
    fold_lowercase(name, folded);
    folded.push_back('\0');
    // The end of this name is the start of the next: "ab" in an empty table turns offsets {0} into
    // {0, 3}, and its length reads back as 3 - 0 - 1 = 2.
    offsets.push_back(static_cast<uint32_t>(names.size()));
    parents.push_back(parent);
    flags.push_back(entry_flags);
    sizes.push_back(size);
    dates.push_back(date);
    refs.push_back(0);
    return entry;
}

void Table::append(Table&& other) {
    if (parents.empty() && root_records.empty()) {
        // Appending to an empty table takes the columns over: no copy, and no second set of
        // columns at the peak of a large first root.
        auto mine = columns();
        auto theirs = other.columns();
        mine.swap(theirs);  // swaps the columns themselves; `other` is emptied below
        root_records = std::move(other.root_records);
        dead += other.dead;
        // Puts the single leading 0 back into the offsets of `other`, so it is a usable empty
        // table again.
        other = Table{};
        return;
    }
    // Both bases are taken before any column grows, since they are the shift for everything copied
    // below.
    const auto base = static_cast<uint32_t>(parents.size());
    const auto name_base = static_cast<uint32_t>(names.size());
    names.append(other.names);
    folded.append(other.folded);
    reserve_more(offsets, other.parents.size());
    // Skips the leading 0 of `other`, which equals the last offset here: {0, 3} and {0, 2, 5} give
    // {0, 3, 5, 8}.
    for (size_t i = 1; i < other.offsets.size(); ++i)
        offsets.push_back(other.offsets[i] + name_base);
    reserve_more(parents, other.parents.size());
    // With 10 entries here, parent 3 becomes 13. A root's kNoEntry must stay as it is: shifted, it
    // would wrap round to 9 and hang the root below an unrelated entry.
    for (uint32_t p : other.parents) parents.push_back(p == kNoEntry ? kNoEntry : p + base);
    flags.insert(flags.end(), other.flags.begin(), other.flags.end());
    sizes.insert(sizes.end(), other.sizes.begin(), other.sizes.end());
    dates.insert(dates.end(), other.dates.begin(), other.dates.end());
    refs.insert(refs.end(), other.refs.begin(), other.refs.end());
    dead += other.dead;
    for (auto& r : other.root_records) {
        r.root_entry += base;
        root_records.push_back(std::move(r));
    }
    other = Table{};
}

void Table::entry_path(uint32_t entry, bool use_folded, std::string& out,
                       std::vector<uint32_t>& scratch) const {
    TableView(*this).entry_path(entry, use_folded, out, scratch);
}

void TableView::check_entry(uint32_t entry) const {
    if (entry >= entries) os::fail_invariant("entry number out of range");
}

// Pairs that are equal count as not rising. The last pair reads offsets[to], so the column needs
// at least to + 1 values. From 0 to 6, one vector round tests pairs 0 to 3 and the plain loop
// tests 4 and 5.
bool offsets_rise(NumberColumn<uint32_t> offsets, uint64_t from, uint64_t to) {
    // Flipping the top bit makes the signed 32-bit compare an unsigned one.
    const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
    auto load4 = [](const char* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    __m128i falls = _mm_setzero_si128();
    uint64_t i = from;
    for (; i + 4 <= to; i += 4) {
        const __m128i a = _mm_xor_si128(load4(offsets.at(i)), flip);
        const __m128i b = _mm_xor_si128(load4(offsets.at(i + 1)), flip);
        falls = _mm_or_si128(falls, _mm_cmpeq_epi32(_mm_cmpgt_epi32(b, a), _mm_setzero_si128()));
    }
    bool rising = _mm_movemask_epi8(falls) == 0;
    for (; i < to; ++i) rising &= offsets[i + 1] > offsets[i];
    return rising;
}

void TableView::columns_changed() const {
    if (changed_message != nullptr) os::end_at_once(*changed_message, 2);
    os::fail_invariant("an entry's parent or name lies outside the table");
}

void TableView::entry_path(uint32_t entry, bool use_folded, std::string& out,
                           std::vector<uint32_t>& scratch) const {
    out.clear();
    scratch.clear();
    if (entry == kNoEntry) return;
    check_entry(entry);
    for (uint32_t e = entry; e != kNoEntry; e = parent_of(e)) scratch.push_back(e);
    const std::string_view column = use_folded ? folded : names;
    for (auto it = scratch.rbegin(); it != scratch.rend(); ++it) {
        // A root's name is its whole path and may end in the separator: "/" and "usr" give "/usr",
        // "/home" and "a" give "/home/a".
        if (!out.empty() && out.back() != kSeparator) out.push_back(kSeparator);
        out.append(name_in(column, *it));
    }
}

std::string Table::entry_path(uint32_t entry, bool use_folded) const {
    std::string out;
    std::vector<uint32_t> scratch;
    entry_path(entry, use_folded, out, scratch);
    return out;
}

// Uses its own stack, so a deep tree cannot exhaust the call stack.
void Table::mark_dead_subtree(uint32_t entry) {
    check_entry(entry);
    if (!children) os::fail_invariant("mark_dead_subtree needs the children map");
    std::vector<uint32_t> stack{entry};
    while (!stack.empty()) {
        uint32_t e = stack.back();
        stack.pop_back();
        // Keeps an entry from being counted in `dead` twice.
        if (flags[e] & kDead) continue;
        flags[e] |= kDead;
        ++dead;
        auto it = children->find(e);
        if (it != children->end()) {
            stack.insert(stack.end(), it->second.begin(), it->second.end());
            children->erase(it);
        }
    }
}

void Table::remove_entry(uint32_t entry) {
    check_entry(entry);
    if (!children) os::fail_invariant("remove_entry needs the children map");
    uint32_t parent = parents[entry];
    if (parent != kNoEntry) {
        auto it = children->find(parent);
        // Only the top entry needs unlinking from a surviving parent; the lists below it are
        // erased whole by mark_dead_subtree.
        if (it != children->end()) std::erase(it->second, entry);
    }
    mark_dead_subtree(entry);
}

uint32_t Table::add_root(const std::string& path, const std::string& file_system) {
    int64_t date = 0;
    // A root whose metadata cannot be read is still added, with date 0.
    if (auto meta = os::file_meta(path, /*follow=*/true)) date = meta->mtime_ns;
    uint32_t entry = push_entry(kNoEntry, path, kFolder, 0, date);
    root_records.push_back(RootRecord{file_system, {}, 0, entry});
    return entry;
}

void Table::merge_batches(uint32_t walked, WalkResult walk) {
    unreadable += walk.unreadable;
    if (walk.next_id <= 1) return;
    const uint32_t found = walk.next_id - 1;
    const auto base = static_cast<uint32_t>(parents.size());

    struct Slot {
        const WalkBatch* batch = nullptr;
        uint32_t item = 0;
        uint32_t start = 0;
        uint32_t end = 0;
    };
    // Indexed by walk id - 1, so batches may arrive in any order. Slots point into walk.batches,
    // which must not change until the last loop is done.
    std::vector<Slot> slots(found);
    uint64_t name_bytes = 0;
    for (const WalkBatch& b : walk.batches) {
        size_t pos = 0;
        if (b.sizes.size() != b.size() || b.dates.size() != b.size()) {
            os::fail_invariant("walk batch columns differ in length");
        }
        for (uint32_t i = 0; i < b.size(); ++i) {
            size_t zero = b.names.find('\0', pos);
            if (zero == std::string::npos) os::fail_invariant("walk batch name without its 0 byte");
            // Added in 64 bits, so that a large first_id cannot wrap round into the valid range.
            uint64_t id = uint64_t{b.first_id} + i;
            if (id == 0 || id > found) os::fail_invariant("walk id out of range");
            Slot& s = slots[id - 1];
            if (s.batch != nullptr) os::fail_invariant("walk id given twice");
            s = Slot{&b, i, static_cast<uint32_t>(pos), static_cast<uint32_t>(zero)};
            name_bytes += zero - pos + 1;
            pos = zero + 1;
        }
    }
    reserve_more(names, name_bytes);
    reserve_more(folded, name_bytes);
    reserve_more(offsets, found);
    reserve_more(parents, found);
    reserve_more(flags, found);
    reserve_more(sizes, found);
    reserve_more(dates, found);
    reserve_more(refs, found);
    // Id k becomes entry base + k - 1. With base 10, id 3 under parent id 1 becomes entry 12 with
    // parent 10; parent id 0 means `walked`.
    for (uint32_t k = 1; k <= found; ++k) {
        const Slot& s = slots[k - 1];
        if (s.batch == nullptr) os::fail_invariant("walk id without an entry");
        const WalkBatch& b = *s.batch;
        uint32_t parent = b.parent_id == 0 ? walked : base + b.parent_id - 1;
        if (b.parent_id >= k) os::fail_invariant("walk entry before its folder");
        uint32_t e = push_entry(parent, std::string_view(b.names).substr(s.start, s.end - s.start),
                                b.flags[s.item], b.sizes[s.item], b.dates[s.item]);
        if (children) (*children)[parent].push_back(e);
    }
}

// Each list is in ascending entry order. An entry without live children has no key, so a failed
// lookup means an empty list.
ChildrenMap Table::build_children_map() const {
    ChildrenMap map;
    const uint32_t n = size();
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t p = parents[i];
        if (p == kNoEntry || (flags[i] & kDead)) continue;
        map[p].push_back(i);
    }
    return map;
}

SharedIndex make_shared_index(Table table) {
    auto shared = std::make_shared<IndexState>();
    shared->table = std::move(table);
    return shared;
}

void ensure_children_map(const SharedIndex& shared) {
    {
        std::shared_lock lock(shared->mutex);
        if (shared->table.children) return;
    }
    ChildrenMap map;
    {
        std::shared_lock lock(shared->mutex);
        map = shared->table.build_children_map();
    }
    std::unique_lock lock(shared->mutex);
    // Two threads may both have built a map; the first one stored stays and the other is dropped.
    if (!shared->table.children) shared->table.children = std::move(map);
}

}  // namespace tarn
