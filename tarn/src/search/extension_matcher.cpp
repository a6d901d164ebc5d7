#include "search/extension_matcher.h"

namespace tarn {

ExtensionMatcher::ExtensionMatcher(const std::vector<std::string>& extensions)
    : items_(extensions) {
    for (const std::string& ext : extensions) {
        if (ext.size() > 8) {
            words_.clear();
            return;  // the word test cannot cover every item: compare texts
        }
        // Little-endian: the name's last byte is the word's highest one.
        uint64_t value = 0;
        std::memcpy(reinterpret_cast<char*>(&value) + (8 - ext.size()), ext.data(), ext.size());
        const uint64_t mask = ext.empty() ? 0 : ~uint64_t{0} << (8 * (8 - ext.size()));
        words_.push_back(Word{value, mask, static_cast<uint32_t>(ext.size())});
    }
    for (size_t i = 0; i < words_.size() && i < kFixedWords; ++i) fixed_[i] = words_[i];
}

bool ExtensionMatcher::matches_text(std::string_view name) const {
    for (const std::string& ext : items_) {
        if (name.size() >= ext.size() && name.ends_with(ext)) return true;
    }
    return false;
}

}  // namespace tarn
