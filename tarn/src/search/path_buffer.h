// The full path of one entry at a time, as Table::entry_path builds it, into a buffer reused
// from entry to entry. Entries of one folder stand side by side in the table, so the parent's
// path is kept and only the name is replaced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "table/table_view.h"

namespace tarn {

class PathBuffer {
  public:
    PathBuffer(TableView table, bool folded) : table_(table), folded_(folded) {}

    std::string_view path_of(uint32_t entry) {
        if (entry == entry_) return out_;
        const uint32_t parent = table_.parents[entry];
        if (parent != parent_ || !has_parent_) {
            // A parent that does not come before its entry: the column changed under the reader.
            if (parent != kNoEntry && parent >= entry) [[unlikely]]
                table_.columns_changed();
            table_.entry_path(parent, folded_, out_, scratch_);
            parent_ = parent;
            has_parent_ = true;
            prefix_ = out_.size();
        }
        out_.resize(prefix_);
        if (!out_.empty() && out_.back() != kSeparator) out_.push_back(kSeparator);
        out_.append(folded_ ? table_.folded_name(entry) : table_.name(entry));
        entry_ = entry;
        return out_;
    }

  private:
    const TableView table_;
    const bool folded_;
    std::string out_;
    std::vector<uint32_t> scratch_;
    uint32_t entry_ = kNoEntry;
    uint32_t parent_ = kNoEntry;
    bool has_parent_ = false;
    size_t prefix_ = 0;
};

}  // namespace tarn
