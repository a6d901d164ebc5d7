#include "search/path_word_map.h"

#include <algorithm>
#include <cstring>

#include "search/literal_scan.h"
#include "search/run_search.h"

namespace tarn {
namespace {

// Sizes `marks` to one byte per entry: 1 for every live entry whose folded name holds `text`,
// else 0 (each chunk clears its own part first).
void mark_holders(const TableView& table, const std::string& text, ByteMap& marks) {
    const uint32_t n = table.size();
    marks.resize(n);
    const SubstringFinder finder(text);
    for_each_chunk(chunk_count(n), [&](uint32_t c) {
        uint32_t start = c * kChunkEntries;
        uint32_t end = std::min(n, start + kChunkEntries);
        std::memset(marks.data() + start, 0, end - start);
        thread_local LiteralScanBuffers buffers;
        const uint8_t* flags = table.flags;
        for_each_entry_holding(
            table, start, end, finder, buffers, [&](uint32_t e) { marks[e] = !(flags[e] & kDead); },
            [&](uint32_t from, uint32_t to, const uint8_t* holds) {
                for (uint32_t e = from; e < to; ++e) {
                    marks[e] = holds[e - from] & ~(flags[e] >> 1) & 1u;
                }
            });
    });
}

}  // namespace

ByteMap path_word_pass_map(const TableView& table, const std::vector<PathWord>& words) {
    ByteMap pass;
    if (words.empty()) return pass;
    const uint32_t n = table.size();
    const NumberColumn<uint32_t> parents = table.parents;
    // Parents precede their children, so one forward pass carries a folder's mark to
    // everything below it. A root stands for its own parent, which keeps the pass free of
    // branches; so does a parent that does not precede its entry (the column changed since the
    // check), which ends the search after the pass.
    bool out_of_order = false;
    auto carry_down = [&](uint8_t* marks, uint32_t e) {
        const uint32_t parent = parents[e];
        // No parent (all ones) wraps to 0: parent + 1 <= e holds for it and for a parent before e.
        out_of_order |= static_cast<uint32_t>(parent + 1) > e;
        marks[e] |= marks[parent < e ? parent : e];
    };
    ByteMap marks;
    for (size_t w = 0; w < words.size(); ++w) {
        const uint8_t negated = words[w].negated ? 1 : 0;
        if (w == 0) {
            // The first word's marks become the running map in place.
            mark_holders(table, words[w].text, pass);
            for (uint32_t e = 0; e < n; ++e) carry_down(pass.data(), e);
            if (negated) {
                for_each_chunk(chunk_count(n), [&](uint32_t c) {
                    const uint32_t end = std::min(n, (c + 1) * kChunkEntries);
                    for (uint32_t e = c * kChunkEntries; e < end; ++e) pass[e] ^= 1;
                });
            }
        } else {
            mark_holders(table, words[w].text, marks);
            for (uint32_t e = 0; e < n; ++e) {
                carry_down(marks.data(), e);
                pass[e] &= marks[e] ^ negated;
            }
        }
        if (out_of_order) [[unlikely]]
            table.columns_changed();
    }
    return pass;
}

}  // namespace tarn
