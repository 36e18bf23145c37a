/*
 * Turns a frame of 0xRRGGBB words into a binary PPM image: a short text header, then red, green
 * and blue bytes for each pixel, dropping the word's top byte.
 */
#include "zt9/panel/image.hpp"

#include <fmt/format.h>

namespace zt9::panel {

std::vector<uint8_t> ppm(std::span<const uint32_t> frame, unsigned width, unsigned height) {
    std::string head = fmt::format("P6\n{} {}\n255\n", width, height);
    std::vector<uint8_t> out(head.begin(), head.end());
    std::size_t n = std::min<std::size_t>(frame.size(), std::size_t(width) * height);
    out.reserve(out.size() + 3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        uint32_t p = frame[i];
        out.push_back(uint8_t(p >> 16));
        out.push_back(uint8_t(p >> 8));
        out.push_back(uint8_t(p));
    }
    return out;
}

}  // namespace zt9::panel
