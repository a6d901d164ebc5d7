/*
 * Turns the text of a query into three lists, by how each word can be tested. Query::parse splits
 * the text and hands the words one by one to compile_word, which strips the prefixes, folds the
 * rest and appends to the shared Query: to literals what a name must hold, to path_words what any
 * folder above may hold instead, to terms what needs a test of its own. The counts it returns add
 * up against kMaxQueryWords. The first error ends the parse and the half-filled query is dropped.
 * The literals are sorted last, once all words have added theirs.
 */
#include "search/query.h"

#include <re2/re2.h>

#include <algorithm>

#include "search/query_words.h"
#include "table/fold.h"
#include "table/table.h"

namespace tarn {
namespace {

std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_expression(
    std::string_view pattern) {
    re2::RE2::Options options;
    options.set_case_sensitive(false);
    // RE2 reports a bad pattern through ok() and error(), not by an exception; with logging off,
    // the returned error is the only report of it.
    options.set_log_errors(false);
    auto expression =
        std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!expression->ok()) return std::unexpected("bad regular expression: " + expression->error());
    return expression;
}

void add_text_term(Query& query, TermKind kind, bool path, bool negated, std::string text) {
    QueryTerm term;
    term.kind = kind;
    term.path = path;
    term.negated = negated;
    term.text = std::move(text);
    query.terms.push_back(std::move(term));
}

// Adds one word to the query and returns how many words it counts for: each type of an
// extension list is tested on its own, and a regular expression costs as much as several
// words. Fails only for a regular expression that does not compile.
std::expected<size_t, std::string> compile_word(std::string_view word, bool whole_path,
                                                Query& query) {
    bool negated = false;
    // The "!" is taken off before "path:", so "!path:src" is a negated path word, while
    // "path:!src" looks for the text "!src". A lone "!" is searched for as it stands, as is a bare
    // "path:" below.
    if (word.size() > 1 && word[0] == '!') {
        negated = true;
        word.remove_prefix(1);
    }
    bool path_prefix = whole_path;
    if (word.size() > 5 && equals_ascii_lowered(word.substr(0, 5), "path:")) {
        path_prefix = true;
        word.remove_prefix(5);
    }
    std::string folded;
    fold_lowercase(word, folded);
    std::string_view f = folded;

    if (f.starts_with("regex:") || f.starts_with("pathregex:")) {
        const bool whole = f.starts_with("pathregex:");
        // The pattern is cut from the word as typed, not from the folded copy: folding would turn
        // "\S" into "\s", which means the opposite.
        auto expression = compile_expression(word.substr(whole ? 10 : 6));
        if (!expression) return std::unexpected(std::move(expression.error()));
        QueryTerm term;
        term.kind = TermKind::RegularExpression;
        term.path = whole || path_prefix;
        term.negated = negated;
        term.expression = std::move(*expression);
        query.terms.push_back(std::move(term));
        return kExpressionWords;
    }
    if (f.starts_with("ext:")) {
        std::vector<std::string> items = ext_list_items(f.substr(4));
        // A list without items, such as "ext:" or "ext:,", adds no term and so excludes nothing,
        // but still counts as a word.
        if (items.empty()) return 1;
        const size_t types = items.size();
        // A negated list excludes its types; it cannot preselect by them.
        if (items.size() == 1 && !negated) query.literals.push_back(items[0]);
        QueryTerm term;
        term.kind = TermKind::Extensions;
        term.negated = negated;
        term.extensions = std::move(items);
        query.terms.push_back(std::move(term));
        return types;
    }

    // Both separators mean the platform's own in a query word.
    const bool separator = folded.find_first_of("/\\") != std::string::npos;
    if (separator) std::replace(folded.begin(), folded.end(), '\\', kSeparator);
    const bool path = path_prefix || separator;
    const bool pattern = folded.find_first_of("*?") != std::string::npos;

    if (pattern) {
        // Each run between wildcards must occur in a matching name: "ab*c?d" gives "ab", "c" and
        // "d", and the Glob term then checks their order and places. Path globs give none, since a
        // run may lie in a folder's name; negated ones give none, since their runs need not occur.
        if (!path && !negated) {
            size_t start = 0;
            while (start < folded.size()) {
                size_t end = folded.find_first_of("*?", start);
                if (end == std::string::npos) end = folded.size();
                if (end > start) query.literals.push_back(folded.substr(start, end - start));
                start = end + 1;
            }
        }
        add_text_term(query, TermKind::Glob, path, negated, std::move(folded));
    } else if (!path && !negated) {
        // A literal is the whole test of a plain word, so no term is added for it.
        query.literals.push_back(std::move(folded));
    } else if (path && !separator) {
        // Without a separator the text can only lie within a single name of the path, so marking
        // names and carrying the marks down to the entries below is enough. A text such as
        // "src/main" spans two names and needs the Substring term on the whole path.
        query.path_words.push_back(PathWord{std::move(folded), negated});
    } else {
        add_text_term(query, TermKind::Substring, path, negated, std::move(folded));
    }
    return 1;
}

std::string too_many_words() {
    return "too many words: at most " + std::to_string(kMaxQueryWords) +
           " (each type in an ext: list counts as one, each regular expression as " +
           std::to_string(kExpressionWords) + ")";
}

}  // namespace

std::vector<std::string> ext_list_items(std::string_view list) {
    std::vector<std::string> items;
    size_t start = 0;
    // The end of the list closes the last piece like a separator would; start then becomes size +
    // 1 and the loop ends. "txt;.md,," gives ".txt" and ".md".
    while (start <= list.size()) {
        size_t end = list.find_first_of(",;", start);
        if (end == std::string_view::npos) end = list.size();
        std::string_view piece = list.substr(start, end - start);
        if (!piece.empty()) {
            if (piece[0] == '.') piece.remove_prefix(1);
            std::string item = ".";
            item.append(piece);
            items.push_back(std::move(item));
        }
        start = end + 1;
    }
    return items;
}

void sort_words_longest_first(std::vector<std::string>& words) {
    // Strictly longer, so words of equal length are never swapped and both branches below keep
    // their order.
    auto longer = [](const std::string& a, const std::string& b) { return a.size() > b.size(); };
    if (words.size() <= 20) {
        for (size_t i = 1; i < words.size(); ++i) {
            for (size_t j = i; j > 0 && longer(words[j], words[j - 1]); --j) {
                std::swap(words[j], words[j - 1]);
            }
        }
    } else {
        std::stable_sort(words.begin(), words.end(), longer);
    }
}

std::expected<Query, std::string> Query::parse(std::string_view text, bool whole_path) {
    Query query;
    const std::vector<std::string> words = split_query_words(text);
    // Counted before any is compiled, so that a query of thousands of regular expressions is
    // refused without compiling them.
    if (words.size() > kMaxQueryWords) return std::unexpected(too_many_words());
    size_t counted = 0;
    for (const std::string& word : words) {
        auto r = compile_word(word, whole_path, query);
        if (!r) return std::unexpected(std::move(r.error()));
        counted += *r;
        // The check on words.size() sees only the number of words; this one sees their weight.
        // Eleven regular expressions pass the first, but reach 110 here and are refused, while ten
        // make exactly 100 and are accepted.
        if (counted > kMaxQueryWords) return std::unexpected(too_many_words());
    }
    if (query.literals.size() >= 2) {
        sort_words_longest_first(query.literals);
        auto last = std::unique(query.literals.begin(), query.literals.end());
        query.literals.erase(last, query.literals.end());
    }
    return query;
}

}  // namespace tarn
