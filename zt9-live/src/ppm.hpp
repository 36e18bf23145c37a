// PPM (P6) pictures of the LCD and of the drawn panel.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zt9::live {

// The header "P6\n240 240\n255\n" and three bytes per RGB565 value, each channel widened by
// repeating its top bits.
std::vector<uint8_t> lcd_ppm(std::span<const uint16_t> frame);

// The header for width x height and three bytes (red, green, blue) per 0x00RRGGBB pixel.
std::vector<uint8_t> panel_ppm(std::span<const uint32_t> frame, uint32_t width, uint32_t height);

}  // namespace zt9::live
