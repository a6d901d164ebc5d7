// In-place sort and selection over a random-access range with a strict order: insertion sort for
// short ranges, quicksort on median-of-three pivots that turns to heapsort when it recurses too
// deep, and quickselect that turns to median-of-medians, so neither has a quadratic worst case.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <utility>

namespace tarn::sort_methods {

inline constexpr std::ptrdiff_t kSortInsertion = 20;
inline constexpr std::ptrdiff_t kSelectInsertion = 16;
inline constexpr int kSelectRounds = 16;

template <class It, class Less>
void insertion_sort(It first, It last, Less& less) {
    if (first == last) return;
    for (It i = first + 1; i != last; ++i) {
        auto value = std::move(*i);
        It j = i;
        for (; j != first && less(value, *(j - 1)); --j) *j = std::move(*(j - 1));
        *j = std::move(value);
    }
}

// Moves the median of the first, middle and last elements to the front.
template <class It, class Less>
void median_of_three_to_front(It first, It last, Less& less) {
    It a = first, b = first + (last - first) / 2, c = last - 1;
    It m;
    if (less(*a, *b)) {
        m = less(*b, *c) ? b : (less(*a, *c) ? c : a);
    } else {
        m = less(*a, *c) ? a : (less(*b, *c) ? c : b);
    }
    std::iter_swap(first, m);
}

// Hoare partition around the front element: returns p with [first, p) not after the pivot and
// [p, last) not before it, first < p < last. Needs at least two elements.
template <class It, class Less>
It partition_on_front(It first, It last, Less& less) {
    const auto pivot = *first;
    It i = first - 1, j = last;
    for (;;) {
        do ++i;
        while (less(*i, pivot));
        do --j;
        while (less(pivot, *j));
        if (i >= j) return j + 1;
        std::iter_swap(i, j);
    }
}

template <class It, class Less>
void heap_sort(It first, It last, Less& less) {
    std::make_heap(first, last, less);
    std::sort_heap(first, last, less);
}

template <class It, class Less>
void intro_sort(It first, It last, Less& less, int depth) {
    while (last - first > kSortInsertion) {
        if (depth-- == 0) {
            heap_sort(first, last, less);
            return;
        }
        median_of_three_to_front(first, last, less);
        It cut = partition_on_front(first, last, less);
        // The smaller side by recursion, the larger in the loop: the stack stays logarithmic.
        if (cut - first < last - cut) {
            intro_sort(first, cut, less, depth);
            first = cut;
        } else {
            intro_sort(cut, last, less, depth);
            last = cut;
        }
    }
    insertion_sort(first, last, less);
}

template <class It, class Less>
void sort(It first, It last, Less less) {
    const auto n = static_cast<size_t>(last - first);
    if (n < 2) return;
    intro_sort(first, last, less, 2 * static_cast<int>(std::bit_width(n)));
}

template <class It, class Less>
void median_of_medians_select(It first, It last, It nth, Less& less);

// A pivot that leaves at least about 3/10 of the range on each side: the median of the medians
// of groups of five. Rearranges the range; returns where the pivot now stands.
template <class It, class Less>
It median_of_medians(It first, It last, Less& less) {
    const std::ptrdiff_t n = last - first;
    if (n <= 5) {
        insertion_sort(first, last, less);
        return first + n / 2;
    }
    const std::ptrdiff_t groups = n / 5;
    for (std::ptrdiff_t g = 0; g < groups; ++g) {
        It group = first + g * 5;
        insertion_sort(group, group + 5, less);
        std::iter_swap(first + g, group + 2);
    }
    It mid = first + groups / 2;
    median_of_medians_select(first, first + groups, mid, less);
    return mid;
}

template <class It, class Less>
void median_of_medians_select(It first, It last, It nth, Less& less) {
    while (last - first > kSelectInsertion) {
        std::iter_swap(first, median_of_medians(first, last, less));
        It cut = partition_on_front(first, last, less);
        if (nth < cut) {
            last = cut;
        } else {
            first = cut;
        }
    }
    insertion_sort(first, last, less);
}

// Rearranges the range so that *nth holds what a full sort would put there, with nothing after
// it before it and nothing before it after it.
template <class It, class Less>
void select(It first, It last, It nth, Less less) {
    if (last - first < 2 || nth >= last) return;
    if (nth == first) {
        // One pass: the first element to the front.
        It best = first;
        for (It i = first + 1; i != last; ++i) {
            if (less(*i, *best)) best = i;
        }
        std::iter_swap(first, best);
        return;
    }
    for (int round = 0; last - first > kSelectInsertion; ++round) {
        if (round == kSelectRounds) {
            median_of_medians_select(first, last, nth, less);
            return;
        }
        median_of_three_to_front(first, last, less);
        It cut = partition_on_front(first, last, less);
        if (nth < cut) {
            last = cut;
        } else {
            first = cut;
        }
    }
    insertion_sort(first, last, less);
}

// Moves the k first elements of the order to the front (in heap order) with one pass that keeps
// them in a heap, as long as no more than `budget` elements take a place in it; false, with the
// range rearranged but whole, when more do (an input that comes nearly in reverse order).
template <class It, class Less>
bool heap_select(It first, It last, std::ptrdiff_t k, Less less, size_t budget) {
    if (k <= 0 || last - first <= k) return true;
    It heap_end = first + k;
    std::make_heap(first, heap_end, less);
    size_t taken = 0;
    for (It i = heap_end; i != last; ++i) {
        if (!less(*i, *first)) continue;
        if (++taken > budget) return false;
        // The new element takes the place of the largest kept one, which sinks to its level.
        std::iter_swap(first, i);
        std::ptrdiff_t hole = 0;
        for (;;) {
            std::ptrdiff_t child = 2 * hole + 1;
            if (child >= k) break;
            if (child + 1 < k && less(first[child], first[child + 1])) ++child;
            if (!less(first[hole], first[child])) break;
            std::iter_swap(first + hole, first + child);
            hole = child;
        }
    }
    return true;
}

}  // namespace tarn::sort_methods
