#include "search/run_search.h"

#include <emmintrin.h>
#include <re2/re2.h>
#include <sys/mman.h>
#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "search/extension_matcher.h"
#include "search/glob.h"
#include "search/literal_scan.h"
#include "search/path_buffer.h"
#include "search/path_word_map.h"
#include "search/substring_finder.h"

namespace tarn {
namespace {

// A term with what its test needs prepared once per search.
struct PreparedTerm {
    const QueryTerm* term;
    std::optional<SubstringFinder> finder;       // Substring
    std::optional<GlobPattern> glob;             // Glob
    std::optional<ExtensionMatcher> extensions;  // Extensions
    size_t expression = 0;                       // RegularExpression: its place in Expressions
};

// A thread's own copies of the query's regular expressions: one compiled expression matched
// from every thread at once serialises them on the lock around its match cache.
using Expressions = std::vector<std::unique_ptr<const re2::RE2>>;

// Up to this many expressions are copied per thread; beyond, the copies would cost more
// memory and compiling than the shared ones cost waiting.
constexpr size_t kCopiedExpressions = 8;

// What all chunks share, read only (but for the threads' copies of the expressions).
struct SearchPlan {
    const TableView table;
    ByteMap pass_map;  // empty without path words
    std::optional<SubstringFinder> prefilter;
    std::vector<SubstringFinder> finders;  // the literals after the first
    std::vector<PreparedTerm> terms;
    std::vector<const re2::RE2*> expressions;  // the query's own, in term order
    tbb::enumerable_thread_specific<Expressions> copies;

    // The expressions this thread matches with.
    std::vector<const re2::RE2*> thread_expressions() {
        if (expressions.empty() || expressions.size() > kCopiedExpressions) return expressions;
        Expressions& own = copies.local();
        if (own.empty()) {
            for (const re2::RE2* e : expressions) {
                own.push_back(std::make_unique<const re2::RE2>(e->pattern(), e->options()));
            }
        }
        std::vector<const re2::RE2*> result;
        for (const auto& e : own) result.push_back(e.get());
        return result;
    }
};

// One chunk's buffers.
struct ScanContext {
    const SearchPlan& plan;
    PathBuffer folded_path;
    PathBuffer unfolded_path;
    std::vector<const re2::RE2*> expressions;
};

bool term_holds(ScanContext& ctx, const PreparedTerm& prepared, uint32_t e) {
    const QueryTerm& term = *prepared.term;
    const TableView& table = ctx.plan.table;
    bool holds = false;
    switch (term.kind) {
        case TermKind::Substring: {
            std::string_view text = term.path ? ctx.folded_path.path_of(e) : table.folded_name(e);
            holds = prepared.finder->occurs_in(text);
            break;
        }
        case TermKind::Glob: {
            std::string_view text = term.path ? ctx.folded_path.path_of(e) : table.folded_name(e);
            holds = prepared.glob->matches(text);
            break;
        }
        case TermKind::Extensions:
            holds = prepared.extensions->matches(table.folded.data(), table.folded_name(e));
            break;
        case TermKind::RegularExpression: {
            std::string_view text = term.path ? ctx.unfolded_path.path_of(e) : table.name(e);
            holds = re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()),
                                           *ctx.expressions[prepared.expression]);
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
    const TableView& table = plan.table;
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

// Sets the bits of the entries in [from, to) for which keep(e) is 1, without a branch.
template <class Keep>
void add_each(ChunkHits& hits, uint32_t from, uint32_t to, Keep&& keep) {
    for (uint32_t e = from; e < to;) {
        const uint32_t word = (e - hits.start) >> 6;
        const uint32_t word_end = std::min(to, hits.start + (word + 1) * 64);
        uint64_t bits = 0;
        for (; e < word_end; ++e) bits |= uint64_t{keep(e)} << ((e - hits.start) & 63);
        hits.bits[word] |= bits;
    }
}

// The one term of a query that is only an extension list (and perhaps path words), which
// every entry of the table must be tested against.
const PreparedTerm* only_extensions(const SearchPlan& plan) {
    if (plan.prefilter || !plan.finders.empty() || plan.terms.size() != 1) return nullptr;
    const PreparedTerm& term = plan.terms[0];
    if (term.term->kind != TermKind::Extensions || !term.extensions->word_test()) return nullptr;
    return &term;
}

// An extension list alone: each name's last eight bytes against the items, without a branch;
// with Count items known at compile time (0: `count` of them). Every name of the chunk ends
// eight bytes or more into the column, which holds more than eight.
template <size_t Count>
void add_extension_hits(ChunkHits& hits, const TableView& table, uint32_t start, uint32_t end,
                        const ExtensionMatcher::Word* words, uint32_t negated, const uint8_t* pass,
                        size_t count = Count) {
    const NumberColumn<uint32_t> offsets = table.offsets;
    const char* folded = table.folded.data();
    const size_t column_size = table.folded.size();
    const uint8_t* flags = table.flags;
    // A name end outside the column (the offsets changed since the check) is read at the
    // column's start, and the search ends once the chunk is done.
    bool outside = false;
    add_each(hits, start, end, [&](uint32_t e) -> uint32_t {
        const uint32_t stop = offsets[e + 1];
        const bool inside = stop > 8 && stop <= column_size;
        outside |= !inside;
        const uint64_t last = ExtensionMatcher::last_word(folded + (inside ? stop : 9) - 1);
        const uint32_t holds =
            ExtensionMatcher::word_matches(words, Count ? Count : count, last) ^ negated;
        return holds & ~(flags[e] >> 1) & (pass ? pass[e] : 1u) & 1u;
    });
    if (outside) [[unlikely]]
        table.columns_changed();
}

// Marks the chunk's hits in `bits` and returns their number.
uint32_t scan_chunk(SearchPlan& plan, uint32_t chunk, uint64_t* bits) {
    const TableView& table = plan.table;
    const uint32_t start = chunk * kChunkEntries;
    const uint32_t end = std::min(table.size(), start + kChunkEntries);
    thread_local LiteralScanBuffers buffers;
    std::memset(bits, 0, kChunkWords * sizeof(uint64_t));
    ChunkHits hits{bits, start};
    ScanContext ctx{plan, PathBuffer(table, true), PathBuffer(table, false),
                    plan.thread_expressions()};
    const uint8_t* flags = table.flags;
    // Only the dead bit and the path words left to test (no other literal, no term): then
    // entries are kept without a branch.
    const bool bare = plan.finders.empty() && plan.terms.empty();
    const uint8_t* pass = plan.pass_map.empty() ? nullptr : plan.pass_map.data();
    if (plan.prefilter) {
        for_each_entry_holding(
            table, start, end, *plan.prefilter, buffers,
            [&](uint32_t e) { test_entry(ctx, e, hits); },
            [&](uint32_t from, uint32_t to, const uint8_t* holds) {
                if (bare) {
                    add_live(hits, from, to, holds, flags, pass);
                } else {
                    for (uint32_t e = from; e < to; ++e) {
                        if (holds[e - from]) test_entry(ctx, e, hits);
                    }
                }
            });
    } else if (bare) {
        // The empty query, or path words alone: every live entry that passes them.
        add_live(hits, start, end, nullptr, flags, pass);
    } else if (const PreparedTerm* ext = only_extensions(plan);
               ext && table.offsets[start + 1] > 8 && table.folded.size() > 8) {
        const auto& words = ext->extensions->words();
        const uint32_t negated = ext->term->negated;
        switch (words.size()) {
            case 1:
                add_extension_hits<1>(hits, table, start, end, words.data(), negated, pass);
                break;
            case 2:
                add_extension_hits<2>(hits, table, start, end, words.data(), negated, pass);
                break;
            case 3:
                add_extension_hits<3>(hits, table, start, end, words.data(), negated, pass);
                break;
            default:
                add_extension_hits<0>(hits, table, start, end, words.data(), negated, pass,
                                      words.size());
                break;
        }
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

// A large hit list is written once, right away: in huge pages that costs a few hundred page
// faults instead of one per 4 KiB. Only advice; nothing depends on it.
void advise_huge_pages(void* data, size_t size) {
    constexpr uintptr_t kHuge = 2 << 20;
    if (size < 4 * kHuge) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

HitBits search_hit_bits(const TableView& table, const Query& query) {
    HitBits scanned;
    const uint32_t n = table.size();
    if (n == 0) return scanned;
    SearchPlan plan{table, path_word_pass_map(table, query.path_words), {}, {}, {}, {}, {}};
    if (!query.literals.empty()) {
        plan.prefilter.emplace(query.literals[0]);
        for (size_t i = 1; i < query.literals.size(); ++i)
            plan.finders.emplace_back(query.literals[i]);
    }
    for (const QueryTerm& term : query.terms) {
        PreparedTerm prepared{&term, std::nullopt, std::nullopt, std::nullopt, 0};
        if (term.kind == TermKind::Substring) prepared.finder.emplace(term.text);
        if (term.kind == TermKind::Glob) prepared.glob.emplace(term.text);
        if (term.kind == TermKind::Extensions) prepared.extensions.emplace(term.extensions);
        if (term.kind == TermKind::RegularExpression) {
            prepared.expression = plan.expressions.size();
            plan.expressions.push_back(term.expression.get());
        }
        plan.terms.push_back(std::move(prepared));
    }

    const uint32_t chunks = chunk_count(n);
    scanned.chunks = chunks;
    // Each chunk clears its own part.
    scanned.bits.reset(new uint64_t[size_t{chunks} * kChunkWords]);
    std::vector<size_t>& counts = scanned.counts;
    counts.assign(chunks + 1, 0);
    for_each_chunk(chunks, [&](uint32_t c) {
        counts[c + 1] = scan_chunk(plan, c, scanned.bits.get() + size_t{c} * kChunkWords);
    });
    for (uint32_t c = 0; c < chunks; ++c) counts[c + 1] += counts[c];
    return scanned;
}

HitList run_search(const TableView& table, const Query& query) {
    return hit_list(search_hit_bits(table, query));
}

HitList hit_list(const HitBits& scanned) {
    const std::vector<size_t>& counts = scanned.counts;
    const uint32_t chunks = scanned.chunks;
    HitList hits(counts[chunks]);
    advise_huge_pages(hits.data(), hits.size() * sizeof(uint32_t));
    auto expand = [&](uint32_t c) {
        if (counts[c + 1] > counts[c]) {
            expand_chunk(scanned.bits.get() + size_t{c} * kChunkWords, c * kChunkEntries,
                         hits.data() + counts[c]);
        }
    };
    // A few hits are written faster than the threads would be woken for them.
    if (hits.size() < kChunkEntries) {
        for (uint32_t c = 0; c < chunks; ++c) expand(c);
    } else {
        for_each_chunk(chunks, expand);
    }
    return hits;
}

uint64_t count_search(const TableView& table, const Query& query) {
    return search_hit_bits(table, query).count();
}

}  // namespace tarn
