// Finding one byte string in a long text fast: a vector filter on the needle's first, middle
// and last bytes (AVX2 where the processor has it, else SSE2), each candidate confirmed by memcmp.
// The scan hands on every occurrence and lets the caller say where to go on, so a search that wants
// one hit per name skips the rest of the name without starting a new scan.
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
// is set when text[i + k] is the needle's first byte, text[i + k + length - 1] its last and
// text[i + k + length / 2] its middle one, for the `width` positions from i, and returns where
// the next block starts (at least i + 1; at or past the end to stop). The middle byte keeps
// candidates rare for words whose first and last letters are common. `length` is at least 1
// and at most `size`.

template <class OnBlock>
void scan_scalar(const char* text, size_t size, const char* needle, size_t length, size_t i,
                 OnBlock& on_block) {
    const size_t middle = length / 2;
    const char first = needle[0], mid = needle[middle], last = needle[length - 1];
    while (i + length <= size) {
        const size_t width = std::min<size_t>(32, size - length + 1 - i);
        unsigned mask = 0;
        for (size_t k = 0; k < width; ++k) {
            if (text[i + k] == first && text[i + k + length - 1] == last &&
                text[i + k + middle] == mid) {
                mask |= 1u << k;
            }
        }
        i = on_block(i, mask, width);
    }
}

template <class OnBlock>
void scan_sse2(const char* text, size_t size, const char* needle, size_t length, size_t i,
               OnBlock& on_block) {
    const size_t middle = length / 2;
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i mid = _mm_set1_epi8(needle[middle]);
    const __m128i last = _mm_set1_epi8(needle[length - 1]);
    while (i + length - 1 + 16 <= size) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + length - 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + middle));
        const __m128i hit =
            _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last)),
                          _mm_cmpeq_epi8(c, mid));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        i = on_block(i, mask, 16);
    }
    scan_scalar(text, size, needle, length, i, on_block);
}

template <class OnBlock>
__attribute__((target("avx2"))) void scan_avx2(const char* text, size_t size, const char* needle,
                                               size_t length, OnBlock& on_block) {
    const char* at_first = text;
    const char* at_middle = text + length / 2;
    const char* at_last = text + length - 1;
    const __m256i first = _mm256_set1_epi8(needle[0]);
    const __m256i mid = _mm256_set1_epi8(needle[length / 2]);
    const __m256i last = _mm256_set1_epi8(needle[length - 1]);
    auto candidates = [&](size_t i) __attribute__((target("avx2"))) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at_first + i));
        if (length == 1)
            return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, first)));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at_last + i));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at_middle + i));
        const __m256i hit = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last)),
            _mm256_cmpeq_epi8(c, mid));
        return static_cast<unsigned>(_mm256_movemask_epi8(hit));
    };
    size_t i = 0;
    // Two blocks a step, and no call while neither holds a candidate: the usual case.
    while (i + length - 1 + 64 <= size) {
        const unsigned low = candidates(i), high = candidates(i + 32);
        if ((low | high) == 0) {
            i += 64;
            continue;
        }
        const size_t next = on_block(i, low, 32);
        i = next == i + 32 ? on_block(next, high, 32) : next;
    }
    while (i + length - 1 + 32 <= size) i = on_block(i, candidates(i), 32);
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
    // The bytes the vector filter has not compared: it has seen the first, middle and last.
    bool confirmed(const char* text, size_t p) const {
        const size_t inner = needle_.size() - 2;
        if (needle_.size() <= 3) return true;
        if (inner <= 8) {
            // Short: a loop of known length beats a call.
            for (size_t k = 1; k <= inner; ++k) {
                if (text[p + k] != needle_[k]) return false;
            }
            return true;
        }
        return std::memcmp(text + p + 1, needle_.data() + 1, inner) == 0;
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
