// Sizes for people: "512B" below 1,024, else one decimal and the unit K, M, G or T ("1.5K").
#pragma once

#include <cstdint>
#include <string>

namespace tarn {

std::string size_text(uint64_t size);

}  // namespace tarn
