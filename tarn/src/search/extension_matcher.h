// Whether a folded name ends with one of an extension list's items. This test runs on every
// entry of the table, so the name's last eight bytes are read as one word and compared with
// every item of up to eight bytes under a mask. Names stand in a column, each followed by a 0
// byte, and no item holds a 0 byte (one that does is in no name and is dropped): when an item
// equals the bytes before a name's end, they all lie in that name, and no length check is
// needed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

class ExtensionMatcher {
  public:
    struct Word {
        uint64_t value;
        uint64_t mask;
    };

    explicit ExtensionMatcher(const std::vector<std::string>& extensions);

    // `name` lies in a column that starts at `column` and ends every name with a 0 byte.
    bool matches(const char* column, std::string_view name) const {
        const char* end = name.data() + name.size();
        if (word_test() && end - column >= 8)
            return word_matches(words_.data(), words_.size(), last_word(end));
        return text_matches(name);
    }

    // The items as words, when every item is eight bytes or shorter (else empty).
    const std::vector<Word>& words() const { return words_; }
    bool word_test() const { return !words_.empty(); }

    // The eight bytes before `end`, little-endian: the name's last byte is the highest.
    static uint64_t last_word(const char* end) {
        uint64_t last;
        std::memcpy(&last, end - 8, 8);
        return last;
    }
    static bool word_matches(const Word* words, size_t count, uint64_t last) {
        bool any = false;
        for (size_t i = 0; i < count; ++i) any |= (last & words[i].mask) == words[i].value;
        return any;
    }

  private:
    bool text_matches(std::string_view name) const;

    std::vector<Word> words_;
    std::vector<std::string> items_;  // the items that can match, in list order
};

}  // namespace tarn
