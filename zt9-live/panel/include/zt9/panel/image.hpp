// Pictures of a drawn panel.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zt9::panel {

// A binary PPM (P6) of a frame of 0x00RRGGBB words, row by row from the top.
std::vector<uint8_t> ppm(std::span<const uint32_t> frame, unsigned width, unsigned height);

}  // namespace zt9::panel
