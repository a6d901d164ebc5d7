// The entries of a shared table in the order of their full paths, kept for the version of the
// table it was made from, so that the searches that order by path share one list of 4 bytes per
// entry instead of each building the paths of all of its hits.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "table/uninitialized_allocator.h"

namespace tarn {

using EntryOrder = std::vector<uint32_t, UninitializedAllocator<uint32_t>>;

class PathOrderCache {
  public:
    // The list for `version`, made by `build` when the one kept is of another version; one
    // caller builds it while the others wait. The caller holds the lock under which `version`
    // was read, so no newer version can replace the list while the caller uses it.
    const EntryOrder& get(uint64_t version, const std::function<EntryOrder()>& build);

  private:
    std::mutex mutex_;
    bool made_ = false;
    uint64_t version_ = 0;
    EntryOrder order_;
};

}  // namespace tarn
