#include "search/path_word_map.h"

#include <tbb/parallel_for.h>

#include "search/literal_scan.h"
#include "search/run_search.h"

namespace tarn {
namespace {

// marks[e] = 1 for every live entry whose folded name holds `text`.
void mark_holders(const Table& table, const std::string& text, std::vector<uint8_t>& marks) {
    // A 0 byte ends every name: no name holds such a text.
    if (text.find('\0') != std::string::npos) return;
    const SubstringFinder finder(text);
    const uint32_t n = table.size();
    const uint32_t chunks = (n + kChunkEntries - 1) / kChunkEntries;
    tbb::parallel_for(
        uint32_t{0}, chunks,
        [&](uint32_t c) {
            uint32_t start = c * kChunkEntries;
            uint32_t end = std::min(n, start + kChunkEntries);
            thread_local LiteralScanBuffers buffers;
            const uint8_t* flags = table.flags.data();
            for_each_entry_holding(
                table, start, end, finder, buffers,
                [&](uint32_t e) { marks[e] = !(flags[e] & kDead); },
                [&](uint32_t from, uint32_t to, const uint8_t* holds) {
                    for (uint32_t e = from; e < to; ++e) {
                        marks[e] = holds[e - from] & ~(flags[e] >> 1) & 1u;
                    }
                });
        },
        tbb::simple_partitioner());
}

}  // namespace

std::vector<uint8_t> path_word_pass_map(const Table& table, const std::vector<PathWord>& words) {
    std::vector<uint8_t> pass;
    if (words.empty()) return pass;
    const uint32_t n = table.size();
    const uint32_t* parents = table.parents.data();
    std::vector<uint8_t> marks;
    for (size_t w = 0; w < words.size(); ++w) {
        const uint8_t negated = words[w].negated ? 1 : 0;
        // Parents precede their children, so one forward pass carries a folder's mark to
        // everything below it.
        if (w == 0) {
            // The first word's marks become the running map in place, stored as mark ^ negated.
            pass.assign(n, 0);
            mark_holders(table, words[w].text, pass);
            for (uint32_t e = 0; e < n; ++e) {
                uint32_t parent = parents[e];
                if (!pass[e] && parent != kNoEntry && (pass[parent] ^ negated)) pass[e] = 1;
                pass[e] ^= negated;
            }
        } else {
            marks.assign(n, 0);
            mark_holders(table, words[w].text, marks);
            for (uint32_t e = 0; e < n; ++e) {
                uint32_t parent = parents[e];
                if (!marks[e] && parent != kNoEntry && marks[parent]) marks[e] = 1;
                pass[e] &= marks[e] ^ negated;
            }
        }
    }
    return pass;
}

}  // namespace tarn
