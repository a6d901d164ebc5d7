// Splitting a query text into words: white space (Unicode White_Space) ends a word, double
// quotes keep it inside one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// The byte length of the White_Space character at text[i], or 0.
size_t white_space_length(std::string_view text, size_t i);

// The words of `text`, in order, without the quotes; empty words are dropped and an
// unterminated quote runs to the end of the text.
std::vector<std::string> split_query_words(std::string_view text);

}  // namespace tarn
