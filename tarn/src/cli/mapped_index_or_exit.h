// The read-only commands' index: the index file mapped and checked on search threads fitting its
// size, or the message of a failed load and exit code 2.
#pragma once

#include "table/mapped_index.h"

namespace tarn {

// MappedIndex of index_path(), checked; on any error prints "cannot read the index at {} ({}).
// Run: tarn index" and ends the process with exit code 2.
MappedIndex map_index_or_exit();

}  // namespace tarn
