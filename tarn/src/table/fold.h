// Lower-case folding that keeps every character's UTF-8 length, so a name and its folded form
// share byte offsets.
#pragma once

#include <string>
#include <string_view>

namespace tarn {

// Appends the folded form of `text` to `out`: exactly text.size() bytes.
void fold_lowercase(std::string_view text, std::string& out);

}  // namespace tarn
