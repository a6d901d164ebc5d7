// The read-only commands' index: the index file mapped and checked, or the message of a failed
// load, "cannot read the index at {} ({}). Run: tarn index", after which the command ends with
// exit code 2.
#pragma once

#include <optional>
#include <string>

#include "table/mapped_index.h"

namespace tarn {

// MappedIndex::open: the file mapped and its header read.
std::optional<MappedIndex> open_index_or_report(const std::string& path);

// MappedIndex::check on the search threads fitting the index's size; whether it passed.
bool check_index_or_report(MappedIndex& index, const std::string& path);

// Both.
std::optional<MappedIndex> map_index_or_report(const std::string& path);

}  // namespace tarn
