// What the search and the listing read of a table: its columns, either in a Table or in place in
// the bytes of a mapped index file, where the numbers are little-endian at any alignment.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "table/table.h"

namespace tarn {

static_assert(std::endian::native == std::endian::little, "the columns are read as little-endian");

// A column of numbers read in place: each value copied out by bytes, so that a column that lies at
// any offset of a file can be read without an aligned pointer to it.
template <class T>
class NumberColumn {
  public:
    NumberColumn() = default;
    NumberColumn(const void* data, size_t size)
        : data_(static_cast<const char*>(data)), size_(size) {}

    T operator[](size_t i) const {
        T value;
        std::memcpy(&value, data_ + i * sizeof(T), sizeof(T));
        return value;
    }
    size_t size() const { return size_; }
    // Where value i starts, for vector loads.
    const char* at(size_t i) const { return data_ + i * sizeof(T); }

  private:
    const char* data_ = nullptr;
    size_t size_ = 0;
};

// Whether offsets[i] < offsets[i + 1] for every i in [from, to), four at a time.
bool offsets_rise(NumberColumn<uint32_t> offsets, uint64_t from, uint64_t to);

struct TableView {
    std::string_view names;
    std::string_view folded;
    NumberColumn<uint32_t> offsets;
    NumberColumn<uint32_t> parents;
    const uint8_t* flags = nullptr;
    NumberColumn<uint64_t> sizes;
    NumberColumn<int64_t> dates;
    NumberColumn<uint64_t> refs;
    std::span<const RootRecord> root_records;
    uint64_t dead = 0;
    uint32_t entries = 0;
    // Columns read in place can be written over by another program after they were checked.
    // A reader that meets what the check would have refused ends with this message and exit
    // code 2; without one (a table in memory) that is a broken invariant.
    const std::string* changed_message = nullptr;

    TableView() = default;
    // A view of a table's own columns, valid while the table is not changed. Implicit: whatever
    // reads a view reads a Table as well.
    TableView(const Table& table)
        : names(table.names),
          folded(table.folded),
          offsets(table.offsets.data(), table.offsets.size()),
          parents(table.parents.data(), table.parents.size()),
          flags(table.flags.data()),
          sizes(table.sizes.data(), table.sizes.size()),
          dates(table.dates.data(), table.dates.size()),
          refs(table.refs.data(), table.refs.size()),
          root_records(table.root_records),
          dead(table.dead),
          entries(table.size()) {}

    uint32_t size() const { return entries; }
    uint64_t live() const { return entries - dead; }
    // An entry's name, within the column whatever the offsets say.
    std::string_view name(uint32_t entry) const { return name_in(names, entry); }
    std::string_view folded_name(uint32_t entry) const { return name_in(folded, entry); }
    bool is_dead(uint32_t entry) const { return flags[entry] & kDead; }
    bool is_folder(uint32_t entry) const { return flags[entry] & kFolder; }

    // The full path of an entry from the folded or the unfolded names, into `out`; empty for
    // kNoEntry. Ends the process when `entry` is out of range.
    void entry_path(uint32_t entry, bool folded_names, std::string& out,
                    std::vector<uint32_t>& scratch) const;
    void check_entry(uint32_t entry) const;

    // An entry's parent, checked to come before it (or to be none): a walk up the parents stays
    // within the table and ends in at most as many steps as there are entries.
    uint32_t parent_of(uint32_t entry) const {
        const uint32_t parent = parents[entry];
        if (parent != kNoEntry && parent >= entry) [[unlikely]]
            columns_changed();
        return parent;
    }

    // The columns no longer hold what was checked: ends the process (changed_message).
    [[noreturn]] void columns_changed() const;

  private:
    std::string_view name_in(std::string_view column, uint32_t entry) const {
        const uint32_t start = offsets[entry], end = offsets[entry + 1];
        if (start >= end || end > column.size()) [[unlikely]]
            columns_changed();
        return {column.data() + start, end - start - 1};
    }
};

}  // namespace tarn
