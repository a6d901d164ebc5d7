// Small tables for search and command tests, built the way the readers build them.
#pragma once

#include <string>

#include "table/index_file.h"
#include "table/table.h"

namespace sample {

// A root is a folder entry without a parent whose name is its whole path, paired with a root
// record that holds its entry number.
inline uint32_t add_root(tarn::Table& t, const std::string& path, const std::string& fs = "ext4",
                         int64_t date = 0) {
    uint32_t e = t.push_entry(tarn::kNoEntry, path, tarn::kFolder, 0, date);
    t.root_records.push_back(tarn::RootRecord{fs, {}, 0, e});
    return e;
}

inline uint32_t add_folder(tarn::Table& t, uint32_t parent, const std::string& name,
                           int64_t date = 0) {
    return t.push_entry(parent, name, tarn::kFolder, 0, date);
}

inline uint32_t add_file(tarn::Table& t, uint32_t parent, const std::string& name,
                         uint64_t size = 0, int64_t date = 0, uint8_t flags = 0) {
    return t.push_entry(parent, name, flags, size, date);
}

// The flag and the table's count of dead entries change together. The count rises on each call, so
// an entry should be marked once.
inline void mark_dead(tarn::Table& t, uint32_t e) {
    t.flags[e] |= tarn::kDead;
    ++t.dead;
}

}  // namespace sample
