// Finding one byte string in a long text fast: a vector filter on the needle's first and last
// bytes (AVX2 where the processor has it, else SSE2), each candidate confirmed by memcmp;
// memchr for a one-byte needle.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn {

enum class SimdLevel { scalar, sse2, avx2 };

// The widest level this processor runs, decided once.
SimdLevel best_simd_level();

class SubstringFinder {
  public:
    explicit SubstringFinder(std::string needle, SimdLevel level = best_simd_level());

    // The position of the first occurrence at or after `from`, or npos.
    size_t find(std::string_view text, size_t from = 0) const;
    bool occurs_in(std::string_view text) const { return find(text) != std::string_view::npos; }
    const std::string& needle() const { return needle_; }

    using FindFn = size_t (*)(const char* text, size_t size, const char* needle, size_t length);

  private:
    std::string needle_;
    FindFn find_;
};

}  // namespace tarn
