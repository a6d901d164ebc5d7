/*
 * Paints a blue rounded square on a zeroed, hence transparent, grid and then two white glyphs over
 * it.
 */
#include "core/icon_pixels.h"

#include <algorithm>

namespace desktop {

namespace {

// "T" and "w", five columns by seven rows each.
constexpr const char* glyphs[2][7] = {
    {"11111", "00100", "00100", "00100", "00100", "00100", "00100"},
    {"00000", "00000", "10001", "10001", "10101", "10101", "01010"},
};

// Does no bounds check: x and y must lie in 0 to 31.
void put(IconPixels& p, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* px = &p[static_cast<size_t>((y * icon_size + x) * 4)];
    px[0] = r;
    px[1] = g;
    px[2] = b;
    px[3] = 0xFF;
}

}  // namespace

IconPixels draw_icon() {
    IconPixels p{};
    for (int y = 0; y < icon_size; ++y) {
        for (int x = 0; x < icon_size; ++x) {
            // Distance to the inner square 6..25, so corners are cut by a circle of radius 6:
            // (0,0) gives 72 and stays clear, (2,2) gives 32 and turns blue.
            const int dx = std::max({0, 6 - x, x - 25});
            const int dy = std::max({0, 6 - y, y - 25});
            if (dx * dx + dy * dy <= 36) put(p, x, y, 0x0A, 0x66, 0xD8);
        }
    }
    for (int g = 0; g < 2; ++g) {
        const int left = g == 0 ? 5 : 17;
        for (int r = 0; r < 7; ++r) {
            for (int c = 0; c < 5; ++c) {
                if (glyphs[g][r][c] != '1') continue;
                for (int yy = 0; yy < 2; ++yy) {
                    for (int xx = 0; xx < 2; ++xx) {
                        // Each glyph cell becomes 2 x 2 pixels: columns 5 to 14 and 17 to 26, rows
                        // 9 to 22.
                        put(p, left + 2 * c + xx, 9 + 2 * r + yy, 0xFF, 0xFF, 0xFF);
                    }
                }
            }
        }
    }
    return p;
}

}  // namespace desktop
