// Whole-text patterns: "*" matches any run of bytes, "?" exactly one byte, every other byte
// itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// A pattern cut at its stars once, so that each text is matched by placing the pieces between
// them: the first at the start, the last at the end, each other one where it first fits. That
// placement is always a match when any is, and takes no backtracking.
class GlobPattern {
  public:
    explicit GlobPattern(std::string_view pattern);
    bool matches(std::string_view text) const;

  private:
    std::vector<std::string> pieces_;  // the runs between stars, "?" kept in them
    std::vector<size_t> fixed_;        // each piece's first byte that is not "?", or its size
    bool starred_ = false;             // the pattern holds a star
};

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace tarn
