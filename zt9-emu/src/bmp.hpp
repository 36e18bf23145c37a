// Pictures of the emulated LCD as uncompressed 24-bit BMP files.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zt9::emu {

inline constexpr uint32_t BMP_SIDE = 240;
inline constexpr uint32_t BMP_PIXELS = BMP_SIDE * BMP_SIDE;                // 57600
inline constexpr uint32_t BMP_HEADER = 54;                                   // file and information headers
inline constexpr uint32_t BMP_FILE_SIZE = BMP_HEADER + BMP_PIXELS * 3;       // 172854

// The BMP file of a 240 x 240 RGB565 frame (pixel (x, y) at y x 240 + x): rows bottom-up, each
// pixel blue, green, red, each channel widened as floor(v x 255 / 31) or floor(v x 255 / 63).
// Reads the first 57600 pixels; none when the frame holds fewer.
std::optional<std::vector<uint8_t>> bmp_bytes(std::span<const uint16_t> frame);

// Writes the frame's BMP file to `path`, whole or not at all; the error is the operating
// system's text.
std::expected<void, std::string> write_bmp(const std::string& path, std::span<const uint16_t> frame);

}  // namespace zt9::emu
