#include "search/run_search.h"

#include <emmintrin.h>
#include <re2/re2.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "search/glob.h"
#include "search/literal_scan.h"
#include "search/path_word_map.h"
#include "search/substring_finder.h"

namespace tarn {
namespace {

// A term with what its test needs prepared once per search.
struct PreparedTerm {
    const QueryTerm* term;
    std::optional<SubstringFinder> finder;  // Substring
};

// What all chunks share, read only.
struct SearchPlan {
    const Table& table;
    std::vector<uint8_t> pass_map;  // empty without path words
    std::optional<SubstringFinder> prefilter;
    std::vector<SubstringFinder> finders;  // the literals after the first
    std::vector<PreparedTerm> terms;
};

// The full path of one entry at a time, built as Table::entry_path builds it, and only when a
// term asks for it. Entries of one folder stand side by side, so the parent's path is kept and
// only the name is replaced.
class PathBuffer {
  public:
    PathBuffer(const Table& table, bool folded) : table_(table), folded_(folded) {}

    std::string_view path_of(uint32_t entry) {
        if (entry == entry_) return out_;
        const uint32_t parent = table_.parents[entry];
        if (parent != parent_ || !has_parent_) {
            table_.entry_path(parent, folded_, out_, scratch_);
            parent_ = parent;
            has_parent_ = true;
            prefix_ = out_.size();
        }
        out_.resize(prefix_);
        if (!out_.empty() && out_.back() != kSeparator) out_.push_back(kSeparator);
        out_.append(folded_ ? table_.folded_name(entry) : table_.name(entry));
        entry_ = entry;
        return out_;
    }

  private:
    const Table& table_;
    const bool folded_;
    std::string out_;
    std::vector<uint32_t> scratch_;
    uint32_t entry_ = kNoEntry;
    uint32_t parent_ = kNoEntry;
    bool has_parent_ = false;
    size_t prefix_ = 0;
};

// One chunk's buffers.
struct ScanContext {
    const SearchPlan& plan;
    PathBuffer folded_path;
    PathBuffer unfolded_path;
};

bool has_zero_byte(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

bool ends_with_any(std::string_view name, const std::vector<std::string>& extensions) {
    for (const std::string& ext : extensions) {
        if (name.size() >= ext.size() && name.ends_with(ext)) return true;
    }
    return false;
}

bool term_holds(ScanContext& ctx, const PreparedTerm& prepared, uint32_t e) {
    const QueryTerm& term = *prepared.term;
    const Table& table = ctx.plan.table;
    bool holds = false;
    switch (term.kind) {
        case TermKind::Substring: {
            std::string_view text = term.path ? ctx.folded_path.path_of(e) : table.folded_name(e);
            holds = prepared.finder->occurs_in(text);
            break;
        }
        case TermKind::Glob: {
            std::string_view text = term.path ? ctx.folded_path.path_of(e) : table.folded_name(e);
            holds = glob_match(term.text, text);
            break;
        }
        case TermKind::Extensions:
            holds = ends_with_any(table.folded_name(e), term.extensions);
            break;
        case TermKind::RegularExpression: {
            std::string_view text = term.path ? ctx.unfolded_path.path_of(e) : table.name(e);
            holds = re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()),
                                           *term.expression);
            break;
        }
    }
    return holds != (term.negated != 0);
}

// A chunk's hits as one bit per entry (8 KiB for a whole chunk), so that every hit is written
// to the result once, straight into its place, when all chunks are done and counted.
constexpr uint32_t kChunkWords = kChunkEntries / 64;

struct ChunkHits {
    uint64_t* bits;  // kChunkWords words, all 0 at the start
    uint32_t start;
    void add(uint32_t e) { bits[(e - start) >> 6] |= uint64_t{1} << ((e - start) & 63); }
    uint32_t count() const {
        uint32_t count = 0;
        for (uint32_t w = 0; w < kChunkWords; ++w) {
            count += static_cast<uint32_t>(__builtin_popcountll(bits[w]));
        }
        return count;
    }
};

void test_entry(ScanContext& ctx, uint32_t e, ChunkHits& hits) {
    const SearchPlan& plan = ctx.plan;
    const Table& table = plan.table;
    if (table.flags[e] & kDead) return;
    if (!plan.pass_map.empty() && !plan.pass_map[e]) return;
    if (!plan.finders.empty()) {
        std::string_view name = table.folded_name(e);
        for (const SubstringFinder& finder : plan.finders) {
            if (!finder.occurs_in(name)) return;
        }
    }
    for (const PreparedTerm& term : plan.terms) {
        if (!term_holds(ctx, term, e)) return;
    }
    hits.add(e);
}

// Sets the bits of the live entries in [from, to) that hold the literal (holds[e - from] is 1;
// every entry when holds is null) and pass the path words (pass[e] is 1; all when null),
// sixteen entries at a time without a branch.
void add_live(ChunkHits& hits, uint32_t from, uint32_t to, const uint8_t* holds,
              const uint8_t* flags, const uint8_t* pass) {
    auto keep = [&](uint32_t e) -> uint64_t {
        return (holds ? holds[e - from] : 1u) & ~(flags[e] >> 1) & (pass ? pass[e] : 1u) & 1u;
    };
    auto add_bits = [&](uint32_t e, uint64_t bits) {
        hits.bits[(e - hits.start) >> 6] |= bits << ((e - hits.start) & 63);
    };
    uint32_t e = from;
    for (; e < to && ((e - hits.start) & 15) != 0; ++e) add_bits(e, keep(e));
    const __m128i zero = _mm_setzero_si128();
    const __m128i dead = _mm_set1_epi8(static_cast<char>(kDead));
    for (; e + 16 <= to; e += 16) {
        auto load = [](const uint8_t* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        // 0xFF where an entry is out: dead, not holding the literal, or failing a path word.
        __m128i out = _mm_cmpeq_epi8(_mm_and_si128(load(flags + e), dead), dead);
        if (holds) out = _mm_or_si128(out, _mm_cmpeq_epi8(load(holds + (e - from)), zero));
        if (pass) out = _mm_or_si128(out, _mm_cmpeq_epi8(load(pass + e), zero));
        add_bits(e, static_cast<uint64_t>(~_mm_movemask_epi8(out) & 0xFFFF));
    }
    for (; e < to; ++e) add_bits(e, keep(e));
}

// Marks the chunk's hits in `bits` and returns their number.
uint32_t scan_chunk(const SearchPlan& plan, uint32_t chunk, uint64_t* bits) {
    const Table& table = plan.table;
    const uint32_t start = chunk * kChunkEntries;
    const uint32_t end = std::min(table.size(), start + kChunkEntries);
    thread_local LiteralScanBuffers buffers;
    std::memset(bits, 0, kChunkWords * sizeof(uint64_t));
    ChunkHits hits{bits, start};
    ScanContext ctx{plan, PathBuffer(table, true), PathBuffer(table, false)};
    const uint8_t* flags = table.flags.data();
    // Only the dead bit and the path words left to test: no branch per entry.
    const bool literal_only = plan.finders.empty() && plan.terms.empty();
    const uint8_t* pass = plan.pass_map.empty() ? nullptr : plan.pass_map.data();
    if (plan.prefilter) {
        for_each_entry_holding(
            table, start, end, *plan.prefilter, buffers,
            [&](uint32_t e) { test_entry(ctx, e, hits); },
            [&](uint32_t from, uint32_t to, const uint8_t* holds) {
                if (literal_only) {
                    add_live(hits, from, to, holds, flags, pass);
                } else {
                    for (uint32_t e = from; e < to; ++e) {
                        if (holds[e - from]) test_entry(ctx, e, hits);
                    }
                }
            });
    } else if (literal_only && pass == nullptr) {
        // The empty query: every live entry.
        add_live(hits, start, end, nullptr, flags, nullptr);
    } else {
        for (uint32_t e = start; e < end; ++e) test_entry(ctx, e, hits);
    }
    return hits.count();
}

// Writes the entry numbers of a chunk's set bits, in order.
void expand_chunk(const uint64_t* bits, uint32_t start, uint32_t* out) {
    for (uint32_t w = 0; w < kChunkWords; ++w) {
        for (uint64_t word = bits[w]; word != 0; word &= word - 1) {
            *out++ = start + w * 64 + static_cast<uint32_t>(__builtin_ctzll(word));
        }
    }
}

}  // namespace

HitList run_search(const Table& table, const Query& query) {
    const uint32_t n = table.size();
    if (n == 0) return {};
    // A 0 byte ends every name, so a literal that holds one is in no name (the prefilter would
    // otherwise find it across two of them).
    for (const std::string& literal : query.literals) {
        if (has_zero_byte(literal)) return {};
    }
    SearchPlan plan{table, path_word_pass_map(table, query.path_words), {}, {}, {}};
    if (!query.literals.empty()) {
        plan.prefilter.emplace(query.literals[0]);
        for (size_t i = 1; i < query.literals.size(); ++i)
            plan.finders.emplace_back(query.literals[i]);
    }
    for (const QueryTerm& term : query.terms) {
        PreparedTerm prepared{&term, std::nullopt};
        if (term.kind == TermKind::Substring) prepared.finder.emplace(term.text);
        plan.terms.push_back(std::move(prepared));
    }

    const uint32_t chunks = (n + kChunkEntries - 1) / kChunkEntries;
    // Each chunk clears its own part.
    std::unique_ptr<uint64_t[]> bits(new uint64_t[size_t{chunks} * kChunkWords]);
    std::vector<size_t> counts(chunks + 1, 0);
    tbb::parallel_for(
        uint32_t{0}, chunks,
        [&](uint32_t c) {
            counts[c + 1] = scan_chunk(plan, c, bits.get() + size_t{c} * kChunkWords);
        },
        tbb::simple_partitioner());
    for (uint32_t c = 0; c < chunks; ++c) counts[c + 1] += counts[c];
    HitList hits(counts[chunks]);
    tbb::parallel_for(
        uint32_t{0}, chunks,
        [&](uint32_t c) {
            if (counts[c + 1] > counts[c]) {
                expand_chunk(bits.get() + size_t{c} * kChunkWords, c * kChunkEntries,
                             hits.data() + counts[c]);
            }
        },
        tbb::simple_partitioner());
    return hits;
}

}  // namespace tarn
