// An allocator that leaves new elements of a trivial type uninitialised: columns and lists that
// are filled right after they are sized (by a file read, or by several threads at once) would
// otherwise be zeroed first for nothing.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace tarn {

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

}  // namespace tarn
