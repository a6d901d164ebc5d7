// An allocator that leaves new elements of a trivial type uninitialised: the search's large
// lists and maps are filled right after they are sized, by several threads at once, and
// zeroing them first would cost one more pass over them.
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
