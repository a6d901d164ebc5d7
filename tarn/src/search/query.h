// A compiled search: the literals that preselect candidates, the words that may match any folder
// above an entry, and the terms every candidate must pass; and the compiler that makes it from
// the query language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace tarn {

enum class TermKind : uint8_t {
    Substring = 0,
    Glob = 1,
    Extensions = 2,
    RegularExpression = 3,
};

struct QueryTerm {
    TermKind kind = TermKind::Substring;
    uint8_t path = 0;     // test the whole path instead of the name
    uint8_t negated = 0;  // the term must fail instead of hold
    // Substring and Glob: the folded word or pattern.
    std::string text;
    // Extensions: each "." followed by a type, folded.
    std::vector<std::string> extensions;
    // RegularExpression: compiled with case ignored; matched from many threads at once.
    std::shared_ptr<const re2::RE2> expression;
};

// Holds for an entry when `text` occurs in the folded name of the entry or of a folder above it
// (with `negated`: in none of them).
struct PathWord {
    std::string text;
    uint8_t negated = 0;

    bool operator==(const PathWord&) const = default;
};

// The most words a query may have, each type in an ext: list counted as one: every word is
// another test of each candidate, or another pass over all names, so that one query of
// thousands would hold the index for seconds while every other search waits behind it.
inline constexpr size_t kMaxQueryWords = 100;
// What a regular expression counts for among them: matching one costs about ten times what a
// word's test does, so that a hundred of them would hold the index as long as a thousand words.
inline constexpr size_t kExpressionWords = 10;

struct Query {
    // Folded; longest first, equal lengths in word order. The first is scanned for over the
    // concatenated names, the others are tested entry by entry.
    std::vector<std::string> literals;
    std::vector<PathWord> path_words;
    std::vector<QueryTerm> terms;

    // Compiles a query text; `whole_path` gives every word the path flag. The errors are a
    // regular expression that does not compile, "bad regular expression: {}", and a query of
    // more than kMaxQueryWords words, "too many words: at most {} (each type in an ext: list
    // counts as one, each regular expression as {})".
    static std::expected<Query, std::string> parse(std::string_view text, bool whole_path);
};

// The items of an extension list (the text after "ext:"): cut at "," and ";", empty pieces
// skipped, each item "." followed by the piece without one leading ".".
std::vector<std::string> ext_list_items(std::string_view list);

// Stable sort by byte length, longest first.
void sort_words_longest_first(std::vector<std::string>& words);

}  // namespace tarn
