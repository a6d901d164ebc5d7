// Finding one byte string in a long text fast: a vector filter on the needle's first and last
// bytes (AVX2 where the processor has it, else SSE2), each candidate confirmed by memcmp. The
// scan hands on every occurrence and lets the caller say where to go on, so a search that
// wants one hit per name skips the rest of the name without starting a new scan.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tarn {

enum class SimdLevel { scalar, sse2, avx2 };

// The widest level this processor runs, decided once.
SimdLevel best_simd_level();

namespace finder_detail {

// The scanners hand on blocks of candidates: on_block(i, mask, width) gets a mask whose bit k
// is set when text[i + k] is the needle's first byte and text[i + k + length - 1] its last,
// for the `width` positions from i, and returns where the next block starts (at least
// i + 1; at or past the end to stop). `length` is at least 1 and at most `size`.

template <class OnBlock>
void scan_scalar(const char* text, size_t size, const char* needle, size_t length, size_t i,
                 OnBlock& on_block) {
    const char first = needle[0], last = needle[length - 1];
    while (i + length <= size) {
        const size_t width = std::min<size_t>(32, size - length + 1 - i);
        unsigned mask = 0;
        for (size_t k = 0; k < width; ++k) {
            if (text[i + k] == first && text[i + k + length - 1] == last) mask |= 1u << k;
        }
        i = on_block(i, mask, width);
    }
}

template <class OnBlock>
void scan_sse2(const char* text, size_t size, const char* needle, size_t length, size_t i,
               OnBlock& on_block) {
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[length - 1]);
    while (i + length - 1 + 16 <= size) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + length - 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        i = on_block(i, mask, 16);
    }
    scan_scalar(text, size, needle, length, i, on_block);
}

template <class OnBlock>
__attribute__((target("avx2"))) void scan_avx2(const char* text, size_t size, const char* needle,
                                               size_t length, OnBlock& on_block) {
    const __m256i first = _mm256_set1_epi8(needle[0]);
    const __m256i last = _mm256_set1_epi8(needle[length - 1]);
    size_t i = 0;
    while (i + length - 1 + 32 <= size) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + length - 1));
        auto mask = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        i = on_block(i, mask, 32);
    }
    scan_sse2(text, size, needle, length, i, on_block);
}

}  // namespace finder_detail

class SubstringFinder {
  public:
    explicit SubstringFinder(std::string needle, SimdLevel level = best_simd_level());

    // The position of the first occurrence at or after `from`, or npos.
    size_t find(std::string_view text, size_t from = 0) const;
    bool occurs_in(std::string_view text) const { return find(text) != std::string_view::npos; }
    const std::string& needle() const { return needle_; }

    // Calls on_match(p) for each occurrence at p, in ascending order; on_match returns where
    // to look next (greater than p, at most text.size(), which stops the scan). The empty
    // needle occurs nowhere here.
    template <class OnMatch>
    void for_each_match(std::string_view text, OnMatch&& on_match) const {
        const char* data = text.data();
        auto on_block = [&](size_t i, unsigned mask, size_t width) -> size_t {
            while (mask != 0) {
                const size_t p = i + static_cast<size_t>(__builtin_ctz(mask));
                if (!confirmed(data, p)) {
                    mask &= mask - 1;
                    continue;
                }
                const size_t resume = on_match(p);
                if (resume >= i + width) return resume;
                mask &= ~0u << (resume - i);
            }
            return i + width;
        };
        scan(text, on_block);
    }

    // Sets bit p of `bits` (bit p % 8 of byte p / 8) for every occurrence at p; `bits` holds
    // text.size() / 8 + 16 bytes, all 0.
    void mark_matches(std::string_view text, uint8_t* bits) const;

  private:
    // The bytes between the first and the last, which the vector filter has not compared.
    bool confirmed(const char* text, size_t p) const {
        return needle_.size() <= 2 ||
               std::memcmp(text + p + 1, needle_.data() + 1, needle_.size() - 2) == 0;
    }

    template <class OnBlock>
    void scan(std::string_view text, OnBlock& on_block) const {
        const size_t length = needle_.size();
        if (length == 0 || text.size() < length) return;
        switch (level_) {
            case SimdLevel::avx2:
                finder_detail::scan_avx2(text.data(), text.size(), needle_.data(), length,
                                         on_block);
                break;
            case SimdLevel::sse2:
                finder_detail::scan_sse2(text.data(), text.size(), needle_.data(), length, 0,
                                         on_block);
                break;
            case SimdLevel::scalar:
                finder_detail::scan_scalar(text.data(), text.size(), needle_.data(), length, 0,
                                           on_block);
                break;
        }
    }

    std::string needle_;
    SimdLevel level_;
};

}  // namespace tarn
