#include "table/path_order_cache.h"

namespace tarn {

const EntryOrder& PathOrderCache::get(uint64_t version, const std::function<EntryOrder()>& build) {
    std::lock_guard lock(mutex_);
    if (!made_ || version_ != version) {
        // The old list goes before the new one is made: never two at once.
        made_ = false;
        EntryOrder().swap(order_);
        order_ = build();
        version_ = version;
        made_ = true;
    }
    return order_;
}

}  // namespace tarn
