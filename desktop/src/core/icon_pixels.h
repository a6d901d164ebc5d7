// The program's drawn icon: a blue rounded square with a two-letter mark in white, 32 x 32
// pixels of red, green, blue and alpha bytes, rows from the top.
#pragma once

#include <array>
#include <cstdint>

namespace desktop {

constexpr int icon_size = 32;
using IconPixels = std::array<uint8_t, icon_size * icon_size * 4>;

IconPixels draw_icon();

}  // namespace desktop
