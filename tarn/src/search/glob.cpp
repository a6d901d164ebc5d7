#include "search/glob.h"

namespace tarn {
namespace {

// A piece against the same number of bytes of text; "?" matches any byte.
bool piece_fits(std::string_view piece, const char* text) {
    for (size_t k = 0; k < piece.size(); ++k) {
        if (piece[k] != '?' && piece[k] != text[k]) return false;
    }
    return true;
}

}  // namespace

GlobPattern::GlobPattern(std::string_view pattern) {
    size_t start = 0;
    for (;;) {
        size_t star = pattern.find('*', start);
        // Stars side by side are one star: an empty piece between two of them fits anywhere,
        // and thousands of them would each be placed in every name.
        if (star == start && !pieces_.empty()) {
            start = star + 1;
            continue;
        }
        pieces_.emplace_back(pattern.substr(start, star - start));
        if (star == std::string_view::npos) break;
        starred_ = true;
        start = star + 1;
    }
}

bool GlobPattern::matches(std::string_view text) const {
    if (!starred_) return text.size() == pieces_[0].size() && piece_fits(pieces_[0], text.data());
    const std::string& head = pieces_.front();
    const std::string& tail = pieces_.back();
    if (text.size() < head.size() + tail.size()) return false;
    if (!piece_fits(head, text.data())) return false;
    if (!piece_fits(tail, text.data() + text.size() - tail.size())) return false;
    // The pieces between stars, each at the first place it fits after the one before.
    size_t at = head.size();
    const size_t end = text.size() - tail.size();
    for (size_t i = 1; i + 1 < pieces_.size(); ++i) {
        const std::string& piece = pieces_[i];
        while (at + piece.size() <= end && !piece_fits(piece, text.data() + at)) ++at;
        if (at + piece.size() > end) return false;
        at += piece.size();
    }
    return true;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    return GlobPattern(pattern).matches(text);
}

}  // namespace tarn
