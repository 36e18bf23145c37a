// A PNG (8-bit RGB, zlib-compressed) of a frame of 0x00RRGGBB words.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zt9::panel {

std::vector<uint8_t> png(std::span<const uint32_t> frame, unsigned width, unsigned height);

}  // namespace zt9::panel
