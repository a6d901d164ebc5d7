/*
 * Sorts the arguments into options and query words in one pass from left to right. Nothing is
 * reported as an error: a bad limit becomes the default.
 */
#include "cli/search_options.h"

#include <optional>
#include <string_view>

namespace tarn {
namespace {

// An optional "+" and ASCII digits whose value fits in 64 bits.
std::optional<uint64_t> parse_limit(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so value cannot wrap: 18446744073709551615 passes, while a
        // last digit of 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

SearchOptions parse_search_options(const std::vector<std::string>& arguments) {
    SearchOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "-n") {
            // A final -n without a value sets the default, even after an earlier "-n 5".
            if (i + 1 == arguments.size()) {
                options.limit = kDefaultShown;
                break;
            }
            // The next argument is used up whatever it is: in "-n foo", foo is not searched for.
            options.limit = parse_limit(arguments[++i]).value_or(kDefaultShown);
        } else if (a == "-c") {
            options.count = true;
        } else if (a == "-l") {
            options.long_form = true;
        } else if (a == "-t") {
            options.timings = true;
        } else if (a == "-p") {
            options.whole_path = true;
        } else {
            options.words.push_back(a);
        }
    }
    return options;
}

}  // namespace tarn
