// The index in memory: one row per file or folder in parallel columns indexed by a 32-bit entry
// number, the indexed roots, and the reader-writer lock that shares it between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "os/random.h"
#include "os/shared_mutex.h"
#include "table/path_order_cache.h"
#include "table/root_identity.h"
#include "table/uninitialized_allocator.h"
#include "table/walk_batch.h"

namespace tarn {

// The parent of a root entry, and "no entry" in general.
inline constexpr uint32_t kNoEntry = 0xFFFFFFFF;

// Bits of an entry's flags.
inline constexpr uint8_t kFolder = 1;
inline constexpr uint8_t kDead = 2;
inline constexpr uint8_t kToFetch = 4;  // size and date still to fetch

// The path separator joining names into full paths.
inline constexpr char kSeparator = '/';

struct RootRecord {
    std::string file_system;
    std::string journal_id;  // 16 lower-case hexadecimal digits; empty when not followed
    uint64_t next_usn = 0;
    uint32_t root_entry = 0;
    RootIdentity identity{};  // not in the index file: in the root identity file beside it

    bool operator==(const RootRecord&) const = default;
};

// A column of the table. Growing one leaves new elements uninitialised: every column is filled
// right after it is sized, and a loaded index would otherwise be written twice.
template <class T>
using Column = std::vector<T, UninitializedAllocator<T>>;

using ChildrenMap = std::unordered_map<uint32_t, std::vector<uint32_t>, os::SeededHash>;
using PathSet = std::unordered_set<std::string, os::SeededHash, std::equal_to<>>;

struct Table {
    // Saved in the index file.
    std::string names;   // each name followed by a 0 byte
    std::string folded;  // the folded names, same offsets
    Column<uint32_t> offsets{0};
    Column<uint32_t> parents;
    Column<uint8_t> flags;
    Column<uint64_t> sizes;
    Column<int64_t> dates;
    Column<uint64_t> refs;
    std::vector<RootRecord> root_records;
    uint64_t dead = 0;
    // Not saved.
    PathSet skip_set;
    std::optional<ChildrenMap> children;
    uint64_t unreadable = 0;

    // The eight saved columns in the file's order, and the five of them that hold one value per
    // entry: one list for the code that treats every column alike.
    auto columns() { return std::tie(names, folded, offsets, parents, flags, sizes, dates, refs); }
    auto columns() const {
        return std::tie(names, folded, offsets, parents, flags, sizes, dates, refs);
    }
    auto entry_columns() { return std::tie(parents, flags, sizes, dates, refs); }

    uint32_t size() const { return static_cast<uint32_t>(parents.size()); }
    uint64_t live() const { return parents.size() - dead; }
    std::string_view name(uint32_t entry) const {
        return {names.data() + offsets[entry], offsets[entry + 1] - offsets[entry] - 1};
    }
    std::string_view folded_name(uint32_t entry) const {
        return {folded.data() + offsets[entry], offsets[entry + 1] - offsets[entry] - 1};
    }
    bool is_dead(uint32_t entry) const { return flags[entry] & kDead; }
    bool is_folder(uint32_t entry) const { return flags[entry] & kFolder; }

    uint32_t push_entry(uint32_t parent, std::string_view name, uint8_t flags, uint64_t size,
                        int64_t date);
    void append(Table&& other);
    void entry_path(uint32_t entry, bool folded, std::string& out,
                    std::vector<uint32_t>& scratch) const;
    // Convenience for callers that build one path.
    std::string entry_path(uint32_t entry, bool folded = false) const;
    void mark_dead_subtree(uint32_t entry);
    void remove_entry(uint32_t entry);
    uint32_t add_root(const std::string& path, const std::string& file_system);
    void merge_batches(uint32_t walked, WalkResult walk);
    ChildrenMap build_children_map() const;

    // Ends the process when `entry` is out of range.
    void check_entry(uint32_t entry) const;
};

struct IndexState {
    mutable os::SharedMutex mutex;
    Table table;
    // For the version of the table that `mutex` counts; taken under its read lock.
    mutable PathOrderCache path_order;
};

// Shared ownership of one reader-writer lock guarding one table.
using SharedIndex = std::shared_ptr<IndexState>;

SharedIndex make_shared_index(Table table = {});

// Makes sure the shared table has a children map, building it under the read lock.
void ensure_children_map(const SharedIndex& shared);

}  // namespace tarn
