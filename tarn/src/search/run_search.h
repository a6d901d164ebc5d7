// The parallel search: every live entry of a table that matches a compiled query, in ascending
// entry order, the table cut into chunks scanned side by side on the search pool.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "search/query.h"
#include "table/table.h"

namespace tarn {

// The unit of parallel work.
inline constexpr uint32_t kChunkEntries = 65536;

// Leaves new elements uninitialised: a hit list of millions is filled right after it is sized,
// by several threads at once, and zeroing it first would cost one more pass over it.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Entry numbers, strictly ascending.
using HitList = std::vector<uint32_t, UninitializedAllocator<uint32_t>>;

// Must run inside the search pool (run_in_search_pool), or inside another task arena whose
// threads it then uses; the table must not change meanwhile.
HitList run_search(const Table& table, const Query& query);

}  // namespace tarn
