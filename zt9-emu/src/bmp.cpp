/*
 * Builds the whole picture in a zeroed buffer, headers first and then pixels, before the file
 * writer sees it. A frame that is too short gives an error before that writer is called.
 */
#include "bmp.hpp"

#include "outfile.hpp"

#include <fmt/format.h>

namespace zt9::emu {

namespace {
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
}  // namespace

std::optional<std::vector<uint8_t>> bmp_bytes(std::span<const uint16_t> frame) {
    if (frame.size() < BMP_PIXELS) return std::nullopt;
    std::vector<uint8_t> b(BMP_FILE_SIZE, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, BMP_FILE_SIZE);
    put32(b, 10, BMP_HEADER);
    put32(b, 14, 40);
    put32(b, 18, BMP_SIDE);
    put32(b, 22, BMP_SIDE);  // positive: bottom row first
    put16(b, 26, 1);
    put16(b, 28, 24);
    put32(b, 34, BMP_PIXELS * 3);
    size_t at = BMP_HEADER;
    // The test uses y before the decrement, so the body sees 239 down to 0. A row takes 240 x 3 =
    // 720 bytes, a multiple of 4, so it needs no BMP padding.
    for (uint32_t y = BMP_SIDE; y-- > 0;) {
        for (uint32_t x = 0; x < BMP_SIDE; ++x) {
            uint16_t p = frame[y * BMP_SIDE + x];
            // For p = 0xF800, r5 is 31 and the bytes are 0, 0, 255.
            uint32_t r5 = p >> 11, g6 = (p >> 5) & 63, b5 = p & 31;
            b[at++] = uint8_t(b5 * 255 / 31);
            b[at++] = uint8_t(g6 * 255 / 63);
            b[at++] = uint8_t(r5 * 255 / 31);
        }
    }
    return b;
}

std::expected<void, std::string> write_bmp(const std::string& path, std::span<const uint16_t> frame) {
    auto bytes = bmp_bytes(frame);
    if (!bytes) return std::unexpected(fmt::format("the frame holds {} pixels, not {}", frame.size(), BMP_PIXELS));
    return write_whole_file(path, *bytes);
}

}  // namespace zt9::emu
