#include "search/substring_finder.h"

#include <gtest/gtest.h>

#include <random>

using tarn::SimdLevel;
using tarn::SubstringFinder;

namespace {

std::vector<SimdLevel> levels_here() {
    std::vector<SimdLevel> levels{SimdLevel::scalar, SimdLevel::sse2};
    if (tarn::best_simd_level() == SimdLevel::avx2) levels.push_back(SimdLevel::avx2);
    return levels;
}

// Every level against std::string_view::find, over texts of every length up to past two vector
// widths, so that the vector loops, their tails and the last possible position are all met.
TEST(SubstringFinder, FindsWhatStringFindFindsAtEveryLevel) {
    std::mt19937 rng(7);
    for (SimdLevel level : levels_here()) {
        for (size_t length = 0; length <= 40; ++length) {
            for (int round = 0; round < 40; ++round) {
                std::string text(rng() % 100, 'a');
                // A two-letter alphabet makes near misses on the first and last byte common.
                for (char& c : text) c = "ab"[rng() % 2];
                std::string needle(length, 'a');
                for (char& c : needle) c = "ab"[rng() % 2];
                if (round % 3 == 0 && text.size() >= length) {
                    text.replace(text.size() - length, length, needle);  // at the very end
                }
                SubstringFinder finder(needle, level);
                for (size_t from = 0; from <= text.size() + 1; from += 1 + rng() % 7) {
                    std::string_view t(text);
                    size_t expected = from <= t.size() ? t.find(needle, from) : std::string::npos;
                    ASSERT_EQ(finder.find(t, from), expected)
                        << "level " << int(level) << " text " << text << " needle " << needle
                        << " from " << from;
                }
            }
        }
    }
}

TEST(SubstringFinder, ReadsNoByteOutsideTheText) {
    // The text ends at the end of its own allocation, so the sanitizer build sees any
    // over-read of the vector loads.
    for (SimdLevel level : levels_here()) {
        for (size_t size = 0; size < 70; ++size) {
            auto buf = std::make_unique<char[]>(size);
            std::fill_n(buf.get(), size, 'x');
            std::string_view text(buf.get(), size);
            EXPECT_EQ(SubstringFinder("xy", level).find(text), std::string::npos);
            EXPECT_EQ(SubstringFinder(std::string(40, 'x') + "y", level).find(text),
                      std::string::npos);
            if (size >= 3) {
                EXPECT_EQ(SubstringFinder("xxx", level).find(text, size - 3), size - 3);
            }
        }
    }
}

TEST(SubstringFinder, NonAsciiBytesAndZeroBytesAreBytesLikeAnyOther) {
    std::string text = std::string("ab\0c\xC3\xA9z", 7) + std::string(50, '-') + "\xFF\xFE";
    for (SimdLevel level : levels_here()) {
        EXPECT_EQ(SubstringFinder("\xC3\xA9", level).find(text), 4u);
        EXPECT_EQ(SubstringFinder(std::string("b\0c", 3), level).find(text), 1u);
        EXPECT_EQ(SubstringFinder("\xFF\xFE", level).find(text), 57u);
        EXPECT_EQ(SubstringFinder("\xFE", level).find(text), 58u);
    }
}

}  // namespace
