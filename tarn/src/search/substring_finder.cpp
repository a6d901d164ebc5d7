#include "search/substring_finder.h"

namespace tarn {

SimdLevel best_simd_level() {
    static const SimdLevel level =
        __builtin_cpu_supports("avx2") ? SimdLevel::avx2 : SimdLevel::sse2;
    return level;
}

SubstringFinder::SubstringFinder(std::string needle, SimdLevel level)
    : needle_(std::move(needle)), level_(level) {}

size_t SubstringFinder::find(std::string_view text, size_t from) const {
    constexpr size_t npos = std::string_view::npos;
    if (from > text.size() || text.size() - from < needle_.size()) return npos;
    if (needle_.empty()) return from;
    // One byte: the C library's own vector search is as fast and needs no set-up.
    if (needle_.size() == 1) {
        const void* hit = std::memchr(text.data() + from, needle_[0], text.size() - from);
        return hit == nullptr ? npos
                              : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    }
    size_t found = npos;
    for_each_match(text.substr(from), [&](size_t p) {
        found = p + from;
        return text.size();
    });
    return found;
}

void SubstringFinder::mark_matches(std::string_view text, uint8_t* bits) const {
    const char* data = text.data();
    auto on_block = [&](size_t i, unsigned mask, size_t width) -> size_t {
        if (needle_.size() > 2) {
            for (unsigned m = mask; m != 0; m &= m - 1) {
                const size_t k = static_cast<size_t>(__builtin_ctz(m));
                if (!confirmed(data, i + k)) mask &= ~(1u << k);
            }
        }
        if ((i & 7) == 0) {
            // Blocks do not overlap and the bytes are still 0: a plain store, which a next
            // block never has to wait for.
            std::memcpy(bits + (i >> 3), &mask, 4);
        } else {
            uint64_t word;
            std::memcpy(&word, bits + (i >> 3), 8);
            word |= uint64_t{mask} << (i & 7);
            std::memcpy(bits + (i >> 3), &word, 8);
        }
        return i + width;
    };
    scan(text, on_block);
}

}  // namespace tarn
