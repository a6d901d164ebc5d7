#include "table/fold.h"

namespace tarn {

// ASCII-only for now; the Unicode tables follow.
void fold_lowercase(std::string_view text, std::string& out) {
    size_t start = out.size();
    out.append(text);
    for (size_t i = start; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 0x20);
    }
}

}  // namespace tarn
