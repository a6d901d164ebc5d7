// The read-only commands' index: the index file mapped and checked, or the message of a failed
// load ("cannot read the index at {} ({}). Run: tarn index") and exit code 2.
#pragma once

#include "table/mapped_index.h"

namespace tarn {

// MappedIndex::open of index_path(): the file mapped and its header read.
MappedIndex open_index_or_exit();

// MappedIndex::check on the search threads fitting the index's size.
void check_index_or_exit(MappedIndex& index);

// Both.
MappedIndex map_index_or_exit();

}  // namespace tarn
