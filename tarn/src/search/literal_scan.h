// The prefilter: one scan of a chunk's concatenated folded names for a literal, handing on each
// entry that holds it once, in ascending order. Where most names hold the literal, the chunk's
// rest is done as a whole: every occurrence is marked in a bit map and each entry's range of it
// tested without a branch, since a hit-by-hit walk would mispredict on every second entry.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "search/substring_finder.h"
#include "table/table_view.h"

namespace tarn {

// The last entry in [lo, end) whose name starts at or before `pos`, given that entry lo does.
// Hits come in ascending order and are often close together: the next sixteen offsets are
// compared at once first (one branch, not one per step), then the search gallops forward from
// there before it bisects.
inline uint32_t entry_holding(NumberColumn<uint32_t> offsets, uint32_t lo, uint32_t end,
                              uint64_t pos) {
    if (uint64_t{lo} + 17 <= end) {
        // Offsets and the position are below 2^32; flipping the top bit makes the signed
        // comparison an unsigned one.
        const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
        const __m128i at =
            _mm_xor_si128(_mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(pos))), flip);
        unsigned after = 0;  // bit k: offsets[lo + 1 + k] > pos
        for (int k = 0; k < 4; ++k) {
            const __m128i v =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(offsets.at(lo + 1 + 4 * k)));
            const __m128i gt = _mm_cmpgt_epi32(_mm_xor_si128(v, flip), at);
            after |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(gt))) << (4 * k);
        }
        if (after != 0) return lo + static_cast<uint32_t>(__builtin_ctz(after));
        lo += 16;
    }
    uint64_t step = 1;
    uint64_t hi = uint64_t{lo} + 1;
    while (hi < end && offsets[hi] <= pos) {
        lo = static_cast<uint32_t>(hi);
        step *= 2;
        hi = uint64_t{lo} + step;
    }
    if (hi > end) hi = end;
    while (hi - lo > 1) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (offsets[mid] <= pos) {
            lo = static_cast<uint32_t>(mid);
        } else {
            hi = mid;
        }
    }
    return lo;
}

// The folded names of the entries in [from, end) as one text, checked to lie in the column, and
// where it starts in the column.
struct ChunkText {
    std::string_view text;
    uint32_t base;
};
inline ChunkText chunk_text(const TableView& table, uint32_t from, uint32_t end) {
    const uint32_t base = table.offsets[from], stop = table.offsets[end];
    if (base > stop || stop > table.folded.size()) [[unlikely]]
        table.columns_changed();
    return {{table.folded.data() + base, stop - base}, base};
}

// Buffers a thread reuses from chunk to chunk.
struct LiteralScanBuffers {
    // One bit per byte of the names: an occurrence starts there.
    std::vector<uint8_t> bits;
    // One byte per entry of the dense part: 1 when its name holds the literal.
    std::vector<uint8_t> holds;
    // The dense part's name offsets.
    std::vector<uint32_t> offsets;
};

// Sets holds[e - from] for every entry in [from, end): 1 when its folded name holds the needle.
inline void mark_dense(const TableView& table, uint32_t from, uint32_t end,
                       const SubstringFinder& finder, LiteralScanBuffers& buffers) {
    const auto [text, base] = chunk_text(table, from, end);
    // The offsets are read from a copy checked to rise within the text: another program may
    // write over the mapped column under the search, but not over the copy.
    std::vector<uint32_t>& offsets = buffers.offsets;
    offsets.resize(end - from + 1);
    std::memcpy(offsets.data(), table.offsets.at(from), 4 * offsets.size());
    if (offsets[0] != base || offsets.back() - base != text.size() ||
        !offsets_rise(NumberColumn<uint32_t>(offsets.data(), offsets.size()), 0, end - from))
        [[unlikely]] {
        table.columns_changed();
    }
    // Eight bytes of slack so that every entry's range can be read as one 64-bit word.
    buffers.bits.assign(text.size() / 8 + 16, 0);
    const uint8_t* bits = buffers.bits.data();
    finder.mark_matches(text, buffers.bits.data());
    buffers.holds.resize(end - from);
    uint8_t* holds = buffers.holds.data();
    for (uint32_t e = 0; e < end - from; ++e) {
        const uint32_t lo = offsets[e] - base;
        const uint32_t length = offsets[e + 1] - offsets[e];
        uint64_t word;
        std::memcpy(&word, bits + (lo >> 3), 8);
        word >>= lo & 7;
        uint64_t any;
        if (length <= 56) {
            any = word & ((uint64_t{1} << length) - 1);
        } else {
            // A long name: its bytes' bits one by one.
            any = 0;
            for (uint32_t p = lo; p < lo + length; ++p) any |= bits[p >> 3] & (1u << (p & 7));
        }
        holds[e] = any != 0;
    }
}

// Calls visit(entry) for every entry in [start, end) whose folded name holds the finder's
// needle, in ascending order; once hits turn out dense, it hands the rest of the chunk to
// visit_dense(from, end, holds) instead, with holds[e - from] set for each entry e that holds
// the needle. A needle that holds a 0 byte is in no name: the names are scanned as one text in
// which a 0 byte ends each name, and a match must not reach across two of them.
template <class Visit, class VisitDense>
void for_each_entry_holding(const TableView& table, uint32_t start, uint32_t end,
                            const SubstringFinder& finder, LiteralScanBuffers& buffers,
                            Visit&& visit, VisitDense&& visit_dense) {
    if (finder.needle().find('\0') != std::string::npos) return;
    constexpr uint32_t kSampleEntries = 1024;
    const NumberColumn<uint32_t> offsets = table.offsets;
    const auto [text, base] = chunk_text(table, start, end);
    uint32_t entry = start;
    uint32_t found = 0;
    bool dense = false;
    finder.for_each_match(text, [&](size_t hit) -> size_t {
        entry = entry_holding(offsets, entry, end, base + hit);
        visit(entry);
        ++found;
        // Each entry once: go on at the next name.
        if (++entry == end) return text.size();
        const uint32_t seen = entry - start;
        if (seen >= kSampleEntries && found * 5 > seen) {
            dense = true;
            return text.size();
        }
        // The next name starts after the hit and within the text, unless the offsets changed.
        const uint32_t next = offsets[entry];
        if (next <= base + hit || next - base > text.size()) [[unlikely]]
            table.columns_changed();
        return next - base;
    });
    if (dense) {
        mark_dense(table, entry, end, finder, buffers);
        visit_dense(entry, end, static_cast<const uint8_t*>(buffers.holds.data()));
    }
}

}  // namespace tarn
