#include "search/glob.h"

#include <algorithm>
#include <cstring>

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
        fixed_.push_back(std::min(pieces_.back().find_first_not_of('?'), pieces_.back().size()));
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
        const size_t k = fixed_[i];
        for (;;) {
            if (at + piece.size() > end) return false;
            if (k == piece.size()) break;  // only "?": it fits where it is
            // Only the places where the first fixed byte stands are tried: a whole path is
            // long, and a pattern on it may hold many pieces.
            const char* hit = static_cast<const char*>(
                std::memchr(text.data() + at + k, piece[k], end - piece.size() - at + 1));
            if (hit == nullptr) return false;
            at = static_cast<size_t>(hit - text.data()) - k;
            if (piece_fits(piece, text.data() + at)) break;
            ++at;
        }
        at += piece.size();
    }
    return true;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    return GlobPattern(pattern).matches(text);
}

}  // namespace tarn
