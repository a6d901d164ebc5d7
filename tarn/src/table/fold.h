// Lower-case folding that keeps every character's UTF-8 length, so a name and its folded form
// share byte offsets.
#pragma once

#include <string>
#include <string_view>

namespace tarn {

// Appends the folded form of `text` to `out`: exactly text.size() bytes.
void fold_lowercase(std::string_view text, std::string& out);

// The lower case that folding starts from, before it keeps lengths: `c` itself when it has none.
char32_t simple_lowercase(char32_t c);

// Whether `text` equals `lower` (lower-case ASCII) once its ASCII letters are lowered: command
// words, prefixes and file-system names compared without regard to case.
bool equals_ascii_lowered(std::string_view text, std::string_view lower);

}  // namespace tarn
