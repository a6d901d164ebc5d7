/*
 * Checks that a path of arbitrary bytes survives being carried as percent-encoded text, and that
 * such text is accepted only if it fits the path shown beside it. The first two tests pin the
 * encoder and decoder; the third pins exact_path, which returns the decoded bytes if their
 * readable form equals the shown path. Bad input gives nullopt, not a partly decoded path.
 */
#include "base/path_bytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace std::string_literals;

TEST(PathBytes, EveryByteSurvivesTheWayThereAndBack) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string encoded = tarn::percent_encode_bytes(all);
    // A byte of 0x80 or more fails one of the two bounds whether char is signed or not, so the
    // encoded text has to be printable ASCII without blanks.
    for (char c : encoded) EXPECT_TRUE(c > 0x20 && c < 0x7f) << encoded;
    EXPECT_EQ(tarn::percent_decode_bytes(encoded), all);

    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"/a b/\xff\xfe.txt", "/a%20b/%FF%FE.txt"},
        {"/Az09-._~/", "/Az09-._~/"},
        {"/100%+\"'", "/100%25%2B%22%27"},
        {"/\xef\xbf\xbd", "/%EF%BF%BD"},
        {"/a\0b"s, "/a%00b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarn::percent_encode_bytes(c.bytes), c.text) << c.text;
        EXPECT_EQ(tarn::percent_decode_bytes(c.text), c.bytes) << c.text;
    }
}

TEST(PathBytes, DecodingTakesEitherCaseAndRefusesAStrayPercent) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"/%ff%Fe", "/\xff\xfe"}, {"/plain é", "/plain é"}, {"%", std::nullopt},
        {"/a%4", std::nullopt},   {"/a%g0", std::nullopt},  {"/a%0g/b", std::nullopt},
        {"/100%", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tarn::percent_decode_bytes(c.text), c.bytes) << c.text;
}

TEST(PathBytes, TheExactPathMustReadAsThePathShown) {
    const std::string raw = "/t/bad\xff\xfe.txt";
    // Each of the two bad bytes reads as one U+FFFD (EF BF BD), so different raw names can share
    // one shown path.
    const std::string shown = "/t/bad\xef\xbf\xbd\xef\xbf\xbd.txt";
    struct Case {
        std::string shown, encoded;
        std::optional<std::string> path;
    } cases[] = {
        {shown, "/t/bad%FF%FE.txt", raw},
        // The look-alike's own bytes: valid UTF-8 reads as itself.
        {shown, "/t/bad%EF%BF%BD%EF%BF%BD.txt", shown},
        {"/t/other.txt", "/t/bad%FF%FE.txt", std::nullopt},
        {shown, "/t/bad%FF%FE.txt/", std::nullopt},
        {"", "/t/bad%FF%FE.txt", std::nullopt},
        {shown, "", std::nullopt},
        {shown, "/t/bad%FF%F", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarn::exact_path(c.shown, c.encoded), c.path) << c.encoded;
    }
}

}  // namespace
