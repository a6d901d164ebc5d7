/*
 * Prepares the extension items for matching, as masked words when all of them are short enough;
 * one longer item leaves words_ empty and every name to text_matches.
 */
#include "search/extension_matcher.h"

namespace tarn {

ExtensionMatcher::ExtensionMatcher(const std::vector<std::string>& extensions) {
    bool short_items = true;
    for (const std::string& ext : extensions) {
        if (ext.find('\0') != std::string::npos) continue;
        items_.push_back(ext);
        short_items = short_items && ext.size() <= 8;
    }
    if (!short_items) return;
    for (const std::string& ext : items_) {
        uint64_t value = 0;
        // Items sit at the high end: a 3-byte item fills bytes 5 to 7, under the mask
        // 0xFFFFFF0000000000.
        std::memcpy(reinterpret_cast<char*>(&value) + (8 - ext.size()), ext.data(), ext.size());
        const uint64_t mask = ext.empty() ? 0 : ~uint64_t{0} << (8 * (8 - ext.size()));
        words_.push_back(Word{value, mask});
    }
}

bool ExtensionMatcher::text_matches(std::string_view name) const {
    for (const std::string& ext : items_) {
        if (name.ends_with(ext)) return true;
    }
    return false;
}

}  // namespace tarn
