// Whether a folded name ends with one of an extension list's items: the name's last eight bytes
// are read as one word and compared with every item of up to eight bytes under a mask, since
// this test runs on every entry of the table.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

class ExtensionMatcher {
  public:
    explicit ExtensionMatcher(const std::vector<std::string>& extensions);

    // `name` lies in a column that starts at `column`; bytes before the name may be read.
    bool matches(const char* column, std::string_view name) const {
        const char* end = name.data() + name.size();
        if (word_test() && end - column >= 8) {
            uint64_t last;
            std::memcpy(&last, end - 8, 8);
            return matches_last(last, name.size());
        }
        return matches_text(name);
    }

    // Whether every item is short enough for matches_last.
    bool word_test() const { return !words_.empty(); }

    // The test on a name of `length` bytes whose last eight bytes (with bytes before the name
    // where it is shorter) are `last`, read little-endian; without a branch.
    bool matches_last(uint64_t last, size_t length) const {
        bool any = false;
        if (words_.size() <= kFixedWords) {
            // A fixed count the compiler unrolls; unused slots never match.
            for (const Word& w : fixed_) any |= ((last & w.mask) == w.value) & (length >= w.length);
        } else {
            for (const Word& w : words_) any |= ((last & w.mask) == w.value) & (length >= w.length);
        }
        return any;
    }

  private:
    bool matches_text(std::string_view name) const;

    struct Word {
        uint64_t value;
        uint64_t mask;
        uint32_t length;
    };
    static constexpr size_t kFixedWords = 4;
    std::vector<Word> words_;  // the items of up to eight bytes
    Word fixed_[kFixedWords] = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}};  // the first ones
    std::vector<std::string> items_;  // every item, in list order
};

}  // namespace tarn
