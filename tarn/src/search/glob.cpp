#include "search/glob.h"

namespace tarn {

// One remembered star is enough: a later star only ever moves the retry point forward, so this
// runs in time proportional to pattern times text at worst, never exponentially.
bool glob_match(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0;
    size_t star = std::string_view::npos, star_t = 0;
    while (t < text.size()) {
        // The star is looked at first: a Linux name may hold a "*" itself, which must not be
        // taken as the pattern's star matching only itself.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p;
            star_t = t;
            ++p;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            t = ++star_t;
            p = star + 1;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace tarn
