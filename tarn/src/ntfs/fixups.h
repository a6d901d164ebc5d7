// The update-sequence fix-ups of FILE records: the last two bytes of every sector of a record
// hold a sequence value on disk, and the real bytes wait in the record's update-sequence array.
#pragma once

#include "ntfs/little_endian.h"

namespace tarn {

// Checks and removes the fix-ups in place. False (a torn or foreign record) leaves the bytes
// untouched.
bool apply_fixups(MutableBytes record);

}  // namespace tarn
