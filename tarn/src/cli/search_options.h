// The arguments of the search command: the options -n N, -c, -l, -t and -p wherever they stand,
// and the words that make the query.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarn {

inline constexpr uint64_t kDefaultShown = 1000;

struct SearchOptions {
    uint64_t limit = kDefaultShown;  // 0 shows all
    bool count = false;
    bool long_form = false;
    bool timings = false;
    bool whole_path = false;
    std::vector<std::string> words;
};

SearchOptions parse_search_options(const std::vector<std::string>& arguments);

}  // namespace tarn
