#include "table/fold.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

#include "base/utf8.h"
#include "table/fold_tables.h"

namespace tarn {
namespace {

using fold_tables::Range;

// ---- The mapping, from the generated ranges ----

// Calls f(c, lower) for every code point below U+20000 that has a lower case.
template <typename F>
constexpr void each_mapping(F f) {
    for (char32_t c = 'A'; c <= 'Z'; ++c) f(c, c + 0x20);
    for (char32_t c = 0xC0; c < 0xDF; ++c) {
        if (c != 0xD7) f(c, c + 0x20);
    }
    auto each_range = [&](const auto& ranges, char32_t plane) {
        for (const Range& r : ranges) {
            for (uint32_t k = 0; k <= r.length; k += r.alternating ? 2 : 1) {
                const uint32_t low = r.first + k;
                f(plane | low, plane | ((low + r.delta) & 0xFFFF));
            }
        }
    };
    each_range(fold_tables::kPlane0Ranges, 0);
    each_range(fold_tables::kPlane1Ranges, 0x10000);
}

// The exceptions lower to several characters and must stay unchanged.
constexpr bool exceptions_unmapped() {
    bool unmapped = true;
    each_mapping([&](char32_t c, char32_t) {
        for (uint16_t e : fold_tables::kPlane0Exceptions) unmapped &= c != e;
        for (uint16_t e : fold_tables::kPlane1Exceptions) unmapped &= c != (0x10000u | e);
    });
    return unmapped;
}
static_assert(exceptions_unmapped());

// For speed the ranges become a two-stage table while compiling: per block of 64 code points
// below U+20000 a block of deltas (added modulo 65536 within the plane); blocks without any
// mapping share the first block, all zeros.
constexpr size_t kBlockBits = 6;
constexpr char32_t kBlockSize = 1 << kBlockBits;
constexpr char32_t kTableEnd = 0x20000;
using BlockIndex = std::array<uint8_t, (kTableEnd >> kBlockBits)>;

// Numbers the blocks that hold a mapping from 1 on; gives the count with the zero block.
constexpr size_t number_blocks(BlockIndex& block_of) {
    std::array<bool, (kTableEnd >> kBlockBits)> used{};
    each_mapping([&](char32_t c, char32_t) { used[c >> kBlockBits] = true; });
    size_t count = 1;
    for (size_t b = 0; b < used.size(); ++b) {
        if (used[b]) block_of[b] = static_cast<uint8_t>(count++);
    }
    return count;
}

constexpr size_t count_blocks() {
    BlockIndex block_of{};
    return number_blocks(block_of);
}

template <size_t Blocks>
struct LowerTable {
    BlockIndex block_of{};
    std::array<std::array<uint16_t, kBlockSize>, Blocks> deltas{};
};

template <size_t Blocks>
constexpr LowerTable<Blocks> build_table() {
    static_assert(Blocks <= 256);
    LowerTable<Blocks> table;
    number_blocks(table.block_of);
    each_mapping([&](char32_t c, char32_t lower) {
        table.deltas[table.block_of[c >> kBlockBits]][c & (kBlockSize - 1)] =
            static_cast<uint16_t>(lower - c);
    });
    return table;
}

constexpr size_t kMappedBlocks = count_blocks();
constexpr auto kLowerTable = build_table<kMappedBlocks>();

// ---- ASCII ----

constexpr uint64_t kHighBits = 0x8080808080808080;
constexpr uint64_t kEachByte = 0x0101010101010101;

// Adds 0x20 to every byte from 'A' to 'Z' in the word, all bytes at once. The high bits are
// masked off first so that no sum carries into the next byte.
constexpr uint64_t lower_ascii_word(uint64_t w) {
    const uint64_t low = w & ~kHighBits;
    const uint64_t from_a = low + kEachByte * (0x80 - 'A');
    const uint64_t past_z = low + kEachByte * (0x80 - 'Z' - 1);
    const uint64_t upper = from_a & ~past_z & ~w & kHighBits;
    return w | (upper >> 2);
}
static_assert(lower_ascii_word(0x4041'5A5B'6061'7A7B) == 0x4061'7A5B'6061'7A7B);
static_assert(lower_ascii_word(0xC1C1'DADA'FFFF'8080) == 0xC1C1'DADA'FFFF'8080);

template <typename Word>
uint64_t load(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

template <typename Word>
void store(char* p, uint64_t w) {
    const auto narrow = static_cast<Word>(w);
    std::memcpy(p, &narrow, sizeof narrow);
}

// Writes lower(word) for the n bytes from src to dst in words; a short end is done as a word
// that overlaps the bytes before it, which come out the same again. Stops at the first word for
// which `lower` returns false and gives its offset, or n.
template <typename Lower>
size_t each_word(const char* src, char* dst, size_t n, Lower lower) {
    if (n < 8) {
        if (n >= 4) {
            uint64_t head = load<uint32_t>(src);
            uint64_t tail = load<uint32_t>(src + n - 4);
            if (!lower(head) || !lower(tail)) return 0;
            store<uint32_t>(dst, head);
            store<uint32_t>(dst + n - 4, tail);
            return n;
        }
        uint64_t w = 0;
        for (size_t i = 0; i < n; ++i) w |= uint64_t{static_cast<unsigned char>(src[i])} << (8 * i);
        if (!lower(w)) return 0;
        for (size_t i = 0; i < n; ++i) dst[i] = static_cast<char>(w >> (8 * i));
        return n;
    }
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w = load<uint64_t>(src + i);
        if (!lower(w)) return i;
        store<uint64_t>(dst + i, w);
    }
    if (i < n) {
        uint64_t w = load<uint64_t>(src + n - 8);
        if (!lower(w)) return n - 8;
        store<uint64_t>(dst + n - 8, w);
    }
    return n;
}

// ---- UTF-8 ----

// Valid UTF-8 only: character by character, each replaced by its lower case when that has the
// same encoded length. The text is copied first and only lower cases of the right length are
// written over it.
void fold_utf8(const char* text, char* out, size_t n) {
    std::memcpy(out, text, n);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    auto* q = reinterpret_cast<unsigned char*>(out);
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            if (static_cast<unsigned char>(b - 'A') < 26) q[i] = b + 0x20;
            i += 1;
        } else if (b < 0xE0) {
            const char32_t lower = simple_lowercase(((b & 0x1F) << 6) | (p[i + 1] & 0x3F));
            if (lower >= 0x80 && lower < 0x800) {
                q[i] = static_cast<unsigned char>(0xC0 | (lower >> 6));
                q[i + 1] = static_cast<unsigned char>(0x80 | (lower & 0x3F));
            }
            i += 2;
        } else if (b < 0xF0) {
            const char32_t lower =
                simple_lowercase(((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
            if (lower >= 0x800) {
                q[i] = static_cast<unsigned char>(0xE0 | (lower >> 12));
                q[i + 1] = static_cast<unsigned char>(0x80 | ((lower >> 6) & 0x3F));
                q[i + 2] = static_cast<unsigned char>(0x80 | (lower & 0x3F));
            }
            i += 3;
        } else {
            // Lower cases stay in their plane, so they keep four bytes.
            const char32_t lower = simple_lowercase(((b & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) |
                                                    ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F));
            q[i] = static_cast<unsigned char>(0xF0 | (lower >> 18));
            q[i + 1] = static_cast<unsigned char>(0x80 | ((lower >> 12) & 0x3F));
            q[i + 2] = static_cast<unsigned char>(0x80 | ((lower >> 6) & 0x3F));
            q[i + 3] = static_cast<unsigned char>(0x80 | (lower & 0x3F));
            i += 4;
        }
    }
}

void fold_into(const char* text, char* out, size_t n) {
    // Names are mostly ASCII: whole words are checked for a high bit and lowered at once.
    const size_t ascii = each_word(text, out, n, [](uint64_t& w) {
        if (w & kHighBits) return false;
        w = lower_ascii_word(w);
        return true;
    });
    if (ascii == n) return;

    // Everything before `ascii` is ASCII, so the text is valid UTF-8 exactly when the rest is.
    if (valid_utf8(std::string_view(text + ascii, n - ascii))) {
        fold_utf8(text + ascii, out + ascii, n - ascii);
    } else {
        each_word(text + ascii, out + ascii, n - ascii, [](uint64_t& w) {
            w = lower_ascii_word(w);
            return true;
        });
    }
}

}  // namespace

char32_t simple_lowercase(char32_t c) {
    if (c >= kTableEnd) return c;
    const uint16_t delta =
        kLowerTable.deltas[kLowerTable.block_of[c >> kBlockBits]][c & (kBlockSize - 1)];
    return (c & ~char32_t{0xFFFF}) | ((c + delta) & 0xFFFF);
}

bool equals_ascii_lowered(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c) != lower[i]) return false;
    }
    return true;
}

void fold_lowercase(std::string_view text, std::string& out) {
    if (text.empty()) return;
    // A text that views `out` itself would move when `out` grows.
    const std::less_equal<const char*> at_or_before;
    if (at_or_before(out.data(), text.data()) &&
        at_or_before(text.data(), out.data() + out.capacity())) {
        const std::string copy(text);
        fold_lowercase(copy, out);
        return;
    }
    // Folded straight into the new bytes: reading back a copy made by append would stall on
    // its stores. The size passed to the callback is not used, as GCC 12 passes the capacity.
    const size_t start = out.size();
    const size_t end = start + text.size();
    out.resize_and_overwrite(end, [&](char* data, size_t) {
        fold_into(text.data(), data + start, text.size());
        return end;
    });
}

}  // namespace tarn
