/*
 * Checks the drawn icon pixel by pixel and the built-in pages as text. For the icon, some chosen
 * pixels pin down the corners and the mark, and a pass over the whole picture then makes sure that
 * nothing is clear or white where it should not be. The pages are compared with literal HTML,
 * which also fixes how an error message is escaped.
 */
#include <gtest/gtest.h>

#include "core/icon_pixels.h"
#include "core/pages.h"

namespace {

using namespace desktop;

struct Rgba {
    uint8_t r, g, b, a;
    // Compares alpha along with the colours, so a pixel counts as clear only if all four bytes are
    // zero.
    bool operator==(const Rgba&) const = default;
};

Rgba at(const IconPixels& p, int x, int y) {
    // Pixels lie row by row, four bytes each: (6, 0) begins at byte 24, and (0, 1) at icon_size *
    // 4.
    const uint8_t* px = &p[static_cast<size_t>((y * icon_size + x) * 4)];
    return {px[0], px[1], px[2], px[3]};
}

TEST(Icon, ARoundedBlueSquareWithAWhiteMark) {
    const IconPixels p = draw_icon();
    const Rgba clear{0, 0, 0, 0}, blue{0x0A, 0x66, 0xD8, 0xFF}, white{255, 255, 255, 255};
    EXPECT_EQ(at(p, 0, 0), clear);
    EXPECT_EQ(at(p, 1, 1), clear);
    // The rounding takes the first six columns of the top row and, likewise, the first six rows of
    // the left column; on the diagonal, (1, 1) is outside and (2, 2) already inside.
    EXPECT_EQ(at(p, 6, 0), blue);
    EXPECT_EQ(at(p, 0, 6), blue);
    EXPECT_EQ(at(p, 2, 2), blue);
    EXPECT_EQ(at(p, 31, 16), blue);
    EXPECT_EQ(at(p, 25, 31), blue);
    EXPECT_EQ(at(p, 26, 31), clear);
    // The first glyph's top-left bit is set ("T"); the second's is not ("w").
    EXPECT_EQ(at(p, 5, 9), white);
    EXPECT_EQ(at(p, 6, 10), white);
    EXPECT_EQ(at(p, 17, 9), blue);
    int transparent = 0, white_count = 0;
    for (int y = 0; y < icon_size; ++y) {
        for (int x = 0; x < icon_size; ++x) {
            transparent += at(p, x, y) == clear;
            white_count += at(p, x, y) == white;
            if (x >= 6 && x <= 25) {
                EXPECT_NE(at(p, x, y), clear) << x << "," << y;
            }
            // The two glyphs lie in boxes 10 wide and 14 high, in rows 9 to 22; white anywhere
            // else is an error.
            const bool in_glyphs =
                y >= 9 && y <= 22 && ((x >= 5 && x <= 14) || (x >= 17 && x <= 26));
            if (!in_glyphs) {
                EXPECT_NE(at(p, x, y), white) << x << "," << y;
            }
        }
    }
    // With four equal corners this is 14 clear pixels in each.
    EXPECT_EQ(transparent, 56);
    // Fits glyph bits drawn as blocks of two by two: (5, 9) and (6, 10) above belong to the same
    // bit.
    EXPECT_EQ(white_count % 4, 0);
    EXPECT_GT(white_count, 0);
}

TEST(Pages, TheLoadingPageAndTheFailurePage) {
    EXPECT_EQ(loading_page(),
              "<!doctype html><meta charset=utf-8><body style=\"font:15px system-ui;"
              "color:#6b6f76;display:grid;place-items:center;height:90vh\">Starting Tarn..."
              "</body>");
    const std::string failed = failure_page("a & b <c> \"d\" 'e'");
    EXPECT_EQ(failed.find("Starting Tarn..."), std::string::npos);
    // The message stands in element text, and the single quotes stay as they are while &, <, > and
    // double quotes are escaped.
    EXPECT_NE(failed.find(">Tarn could not start: a &amp; b &lt;c&gt; &quot;d&quot; 'e'</body>"),
              std::string::npos)
        << failed;
    EXPECT_EQ(failed.substr(0, 20), loading_page().substr(0, 20));
}

}  // namespace
