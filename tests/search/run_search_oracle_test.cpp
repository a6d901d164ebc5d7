// run_search against a naive evaluator that follows the definitions entry by entry (ancestors
// walked up, paths built whole, an independent pattern matcher) on random tables of two chunks
// and random queries of every kind.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>

#include "search/path_buffer.h"
#include "search/query_describe.h"
#include "search/run_search.h"
#include "search/sample_table.h"
#include "search/search_pool.h"

using tarn::HitList;
using tarn::Query;
using tarn::Table;
using tarn::TermKind;

namespace {

// Dynamic programming over pattern and text, one row at a time: independent of the search's
// own matcher.
bool naive_glob(std::string_view p, std::string_view t) {
    std::vector<char> row(t.size() + 1, 0), next(t.size() + 1);
    row[0] = 1;
    for (char c : p) {
        next[0] = c == '*' && row[0];
        for (size_t j = 1; j <= t.size(); ++j) {
            next[j] =
                c == '*' ? (row[j] || next[j - 1]) : ((c == '?' || c == t[j - 1]) && row[j - 1]);
        }
        std::swap(row, next);
    }
    return row[t.size()];
}

bool contains(std::string_view text, const std::string& needle) {
    return text.find(needle) != std::string_view::npos;
}

// The mark of a path word: some live entry at or above e holds the text in its folded name.
bool path_marked(const Table& t, uint32_t e, const std::string& text) {
    for (uint32_t a = e; a != tarn::kNoEntry; a = t.parents[a]) {
        if (!t.is_dead(a) && contains(t.folded_name(a), text)) return true;
    }
    return false;
}

bool naive_matches(const Table& t, const Query& q, uint32_t e) {
    if (t.is_dead(e)) return false;
    for (const auto& literal : q.literals) {
        if (!contains(t.folded_name(e), literal)) return false;
    }
    for (const auto& word : q.path_words) {
        if (path_marked(t, e, word.text) == bool(word.negated)) return false;
    }
    std::string folded_path, path;
    for (const auto& term : q.terms) {
        bool holds = false;
        if (term.path && folded_path.empty()) folded_path = t.entry_path(e, true);
        std::string_view folded_text = term.path ? folded_path : t.folded_name(e);
        switch (term.kind) {
            case TermKind::Substring:
                holds = contains(folded_text, term.text);
                break;
            case TermKind::Glob:
                holds = naive_glob(term.text, folded_text);
                break;
            case TermKind::Extensions:
                for (const auto& ext : term.extensions) holds |= t.folded_name(e).ends_with(ext);
                break;
            case TermKind::RegularExpression: {
                if (term.path && path.empty()) path = t.entry_path(e, false);
                std::string_view text = term.path ? path : t.name(e);
                holds = re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()),
                                               *term.expression);
                break;
            }
        }
        if (holds == bool(term.negated)) return false;
    }
    return true;
}

// Short names over a small alphabet so that every kind of word finds something; folders are
// nested up to a dozen deep, and dead entries lie anywhere, also above live ones.
Table random_table(std::mt19937& rng, uint32_t n) {
    Table t;
    std::vector<uint32_t> folders{sample::add_root(t, "/")};
    folders.push_back(sample::add_root(t, "/mnt/Ab"));
    const char* pieces[] = {"a", "b", "c", "A", "B", "ab", "ba", "x", ".", "_", "\xC3\xA9", "*"};
    const char* extensions[] = {"", "", ".txt", ".jpg", ".PNG", ".c", ".tar.gz"};
    std::vector<uint32_t> depth(2, 0);
    while (t.size() < n) {
        uint32_t parent = folders[folders.size() - 1 - rng() % std::min<size_t>(folders.size(), 8)];
        if (rng() % 10 == 0) parent = folders[rng() % folders.size()];
        std::string name;
        for (int k = 1 + rng() % 4; k > 0; --k) name += pieces[rng() % std::size(pieces)];
        name += extensions[rng() % std::size(extensions)];
        bool folder = rng() % 5 == 0 && depth[parent] < 12;
        uint32_t e =
            folder ? sample::add_folder(t, parent, name) : sample::add_file(t, parent, name);
        depth.push_back(depth[parent] + 1);
        if (folder) folders.push_back(e);
        if (rng() % 20 == 0) sample::mark_dead(t, e);
    }
    return t;
}

std::string random_word(std::mt19937& rng) {
    auto text = [&](int max) {
        const char* letters[] = {"a", "b", "c", "A", "ab", "x", ".", "\xC3\xA9"};
        std::string s;
        for (int k = 1 + rng() % max; k > 0; --k) s += letters[rng() % std::size(letters)];
        return s;
    };
    const char* expressions[] = {"^a", "b$", "a.c", "A{2}", "^[^.]*$", "\\.(jpg|png)$", "é"};
    const char* path_expressions[] = {"/a", "b/c", "^/mnt/", "/[ab]+/.*\\.c$", "/.*/.*/"};
    std::string negation = rng() % 4 == 0 ? "!" : "";
    switch (rng() % 9) {
        case 0:
            return negation + text(3);
        case 1:
            return negation + "path:" + text(2);
        case 2:
            return negation + text(2) + "/" + text(1);
        case 3:
            return negation + (rng() % 2 ? "*" : "") + text(2) + (rng() % 2 ? "?" : "*");
        case 4:
            return negation + "*/" + text(1) + "*/*";
        case 5:
            return negation + "ext:" + (rng() % 2 ? "txt" : "jpg;png,c");
        case 6:
            return negation + "regex:" + expressions[rng() % std::size(expressions)];
        case 7:
            return negation + "pathregex:" + path_expressions[rng() % std::size(path_expressions)];
        default:
            return text(1);
    }
}

// Each seed is its own test so that the runs spread over the test jobs.
class RunSearchOracle : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RunSearchOracle, AgreesWithANaiveEvaluatorOnRandomTablesAndQueries) {
    std::mt19937 rng(GetParam());
    // Two chunks, the second one partial.
    const Table t = random_table(rng, tarn::kChunkEntries + 6000);
    // The same table as the read-only commands read it: in place in the file's bytes, here at an
    // odd address, since the columns of a mapped file lie at any offset.
    const std::string bytes = " " + tarn::serialize_index(t);
    auto image = tarn::IndexImage::open(std::string_view(bytes).substr(1));
    ASSERT_TRUE(image.has_value());
    ASSERT_TRUE(image->check().has_value());
    const tarn::TableView in_place = image->view();
    for (int round = 0; round < 12; ++round) {
        std::string text;
        for (int w = 1 + rng() % 4; w > 0; --w) text += random_word(rng) + " ";
        const bool whole_path = rng() % 6 == 0;
        auto q = Query::parse(text, whole_path);
        ASSERT_TRUE(q.has_value()) << text << ": " << q.error();
        HitList expected;
        for (uint32_t e = 0; e < t.size(); ++e) {
            if (naive_matches(t, *q, e)) expected.push_back(e);
        }
        HitList hits, in_place_hits;
        tarn::run_in_search_pool([&] { hits = tarn::run_search(t, *q); });
        ASSERT_EQ(hits, expected) << "query «" << text << "»" << (whole_path ? " -p" : "")
                                  << " compiled as " << describe_query(*q);
        tarn::run_in_search_pool(in_place.size(),
                                 [&] { in_place_hits = tarn::run_search(in_place, *q); });
        ASSERT_EQ(in_place_hits, expected) << "in place: query «" << text << "»";
        uint64_t count = 0;
        tarn::run_in_search_pool([&] { count = tarn::count_search(in_place, *q); });
        ASSERT_EQ(count, expected.size()) << "count: query «" << text << "»";
        // The listing's paths, built from the columns in place.
        tarn::PathBuffer paths(in_place, false);
        for (size_t i = 0; i < std::min<size_t>(hits.size(), 200); ++i) {
            ASSERT_EQ(paths.path_of(hits[i]), t.entry_path(hits[i])) << hits[i];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RunSearchOracle, ::testing::Values(20240611u, 7u, 99u, 31337u));

}  // namespace
