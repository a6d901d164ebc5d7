#include "search/substring_finder.h"

#include <immintrin.h>

#include <cstring>

namespace tarn {
namespace {

constexpr size_t npos = std::string_view::npos;

// Every function below returns the first position p with text[p, p + length) == needle, for
// needles of two bytes or more, reading no byte outside text[0, size).

size_t find_scalar_from(const char* text, size_t size, const char* needle, size_t length,
                        size_t i) {
    const char first = needle[0], last = needle[length - 1];
    for (; i + length <= size; ++i) {
        if (text[i] == first && text[i + length - 1] == last &&
            std::memcmp(text + i + 1, needle + 1, length - 2) == 0) {
            return i;
        }
    }
    return npos;
}

size_t find_scalar(const char* text, size_t size, const char* needle, size_t length) {
    return find_scalar_from(text, size, needle, length, 0);
}

size_t find_sse2_from(const char* text, size_t size, const char* needle, size_t length, size_t i) {
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[length - 1]);
    for (; i + length - 1 + 16 <= size; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + length - 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask != 0) {
            size_t p = i + static_cast<size_t>(__builtin_ctz(mask));
            if (std::memcmp(text + p + 1, needle + 1, length - 2) == 0) return p;
            mask &= mask - 1;
        }
    }
    return find_scalar_from(text, size, needle, length, i);
}

size_t find_sse2(const char* text, size_t size, const char* needle, size_t length) {
    return find_sse2_from(text, size, needle, length, 0);
}

__attribute__((target("avx2"))) size_t find_avx2(const char* text, size_t size, const char* needle,
                                                 size_t length) {
    const __m256i first = _mm256_set1_epi8(needle[0]);
    const __m256i last = _mm256_set1_epi8(needle[length - 1]);
    size_t i = 0;
    for (; i + length - 1 + 32 <= size; i += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + length - 1));
        auto mask = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        while (mask != 0) {
            size_t p = i + static_cast<size_t>(__builtin_ctz(mask));
            if (std::memcmp(text + p + 1, needle + 1, length - 2) == 0) return p;
            mask &= mask - 1;
        }
    }
    return find_sse2_from(text, size, needle, length, i);
}

size_t find_byte(const char* text, size_t size, const char* needle, size_t) {
    const void* hit = std::memchr(text, needle[0], size);
    return hit == nullptr ? npos : static_cast<size_t>(static_cast<const char*>(hit) - text);
}

size_t find_empty(const char*, size_t, const char*, size_t) {
    return 0;
}

}  // namespace

SimdLevel best_simd_level() {
    static const SimdLevel level =
        __builtin_cpu_supports("avx2") ? SimdLevel::avx2 : SimdLevel::sse2;
    return level;
}

SubstringFinder::SubstringFinder(std::string needle, SimdLevel level) : needle_(std::move(needle)) {
    if (needle_.empty()) {
        find_ = find_empty;
    } else if (needle_.size() == 1) {
        find_ = find_byte;
    } else if (level == SimdLevel::avx2) {
        find_ = find_avx2;
    } else if (level == SimdLevel::sse2) {
        find_ = find_sse2;
    } else {
        find_ = find_scalar;
    }
}

size_t SubstringFinder::find(std::string_view text, size_t from) const {
    if (from > text.size() || text.size() - from < needle_.size()) return npos;
    size_t p = find_(text.data() + from, text.size() - from, needle_.data(), needle_.size());
    return p == npos ? npos : p + from;
}

}  // namespace tarn
