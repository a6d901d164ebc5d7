#include "search/run_search.h"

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

void test_entry(ScanContext& ctx, uint32_t e, HitList& hits) {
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
    hits.push_back(e);
}

HitList scan_chunk(const SearchPlan& plan, uint32_t chunk) {
    const Table& table = plan.table;
    const uint32_t start = chunk * kChunkEntries;
    const uint32_t end = std::min(table.size(), start + kChunkEntries);
    HitList hits;
    ScanContext ctx{plan, PathBuffer(table, true), PathBuffer(table, false)};
    if (plan.prefilter) {
        for_each_entry_holding(table, start, end, *plan.prefilter,
                               [&](uint32_t e) { test_entry(ctx, e, hits); });
    } else if (plan.pass_map.empty() && plan.finders.empty() && plan.terms.empty()) {
        // The empty query: every live entry.
        hits.reserve(end - start);
        const uint8_t* flags = table.flags.data();
        for (uint32_t e = start; e < end; ++e) {
            if (!(flags[e] & kDead)) hits.push_back(e);
        }
    } else {
        for (uint32_t e = start; e < end; ++e) test_entry(ctx, e, hits);
    }
    return hits;
}

HitList concatenate(std::vector<HitList>& parts) {
    if (parts.size() == 1) return std::move(parts[0]);
    std::vector<size_t> at(parts.size() + 1, 0);
    for (size_t c = 0; c < parts.size(); ++c) at[c + 1] = at[c] + parts[c].size();
    HitList hits(at.back());
    tbb::parallel_for(size_t{0}, parts.size(), [&](size_t c) {
        if (!parts[c].empty()) {
            std::memcpy(hits.data() + at[c], parts[c].data(), parts[c].size() * sizeof(uint32_t));
        }
        HitList().swap(parts[c]);
    });
    return hits;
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
    std::vector<HitList> parts(chunks);
    tbb::parallel_for(
        uint32_t{0}, chunks, [&](uint32_t c) { parts[c] = scan_chunk(plan, c); },
        tbb::simple_partitioner());
    return concatenate(parts);
}

}  // namespace tarn
