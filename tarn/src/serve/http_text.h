// The texts of HTTP requests: white space as Unicode defines it, the words of a request line,
// trimmed header values, percent-decoding and the pairs of a query string.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarn {

// The text without leading and trailing Unicode White_Space.
std::string_view trimmed(std::string_view text);
// The same as an owned copy.
std::string trimmed_copy(std::string_view text);

// The words of a line, split at runs of Unicode White_Space (the line ends included).
std::vector<std::string_view> split_words(std::string_view line);

// URL query decoding: "+" is a blank, "%" and two hexadecimal digits the byte they spell, any
// other "%" stays; the bytes are then made valid UTF-8 (U+FFFD for invalid sequences).
std::string percent_decode(std::string_view text);

// The pairs of a query string as one object of texts: pieces between "&" (empty ones skipped),
// split at their first "=", both halves decoded; a later key replaces an earlier one.
nlohmann::json query_object(std::string_view query);

// An unsigned decimal number: an optional "+", then ASCII digits only; false when the text is
// anything else or too large.
bool read_decimal(std::string_view text, uint64_t& value);

}  // namespace tarn
