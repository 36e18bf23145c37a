/*
 * Turns LCD or panel pixels into three bytes each and puts the binary PPM header in front, so the
 * returned bytes form a whole picture file.
 */
#include "ppm.hpp"

#include <fmt/format.h>

namespace zt9::live {

namespace {
// Callers keep pixels.size() equal to w * h * 3: a reader knows the length of the data from the
// header alone.
std::vector<uint8_t> with_header(uint32_t w, uint32_t h, std::vector<uint8_t> pixels) {
    std::string head = fmt::format("P6\n{} {}\n255\n", w, h);
    std::vector<uint8_t> out;
    out.reserve(head.size() + pixels.size());
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}
}  // namespace

std::vector<uint8_t> lcd_ppm(std::span<const uint16_t> frame) {
    std::vector<uint8_t> px(frame.size() * 3);
    uint8_t* o = px.data();
    for (uint16_t p : frame) {
        // Full scale stays full scale: red 31 gives 248 | 7 = 255, and red 16 gives 128 | 4 = 132.
        uint32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
        *o++ = uint8_t(r << 3 | r >> 2);
        *o++ = uint8_t(g << 2 | g >> 4);
        *o++ = uint8_t(b << 3 | b >> 2);
    }
    return with_header(240, 240, std::move(px));
}

std::vector<uint8_t> panel_ppm(std::span<const uint32_t> frame, uint32_t width, uint32_t height) {
    std::vector<uint8_t> px(frame.size() * 3);
    uint8_t* o = px.data();
    for (uint32_t p : frame) {
        *o++ = uint8_t(p >> 16);
        *o++ = uint8_t(p >> 8);
        *o++ = uint8_t(p);
    }
    return with_header(width, height, std::move(px));
}

}  // namespace zt9::live
