/*
 * Encodes a frame in memory as a complete PNG file. The pixels are unpacked into rows of bytes,
 * compressed as one zlib stream, and wrapped with the size header and end marker in checksummed
 * chunks.
 */
#include "png.hpp"

#include <zlib.h>

#include <cstring>

namespace zt9::panel {

namespace {

// Most significant byte first, as PNG requires: 240 becomes 00 00 00 F0.
void be32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    be32(out, uint32_t(data.size()));
    // Marks where the checksum starts: it covers the type and data but not the length before them.
    std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    be32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

}  // namespace

std::vector<uint8_t> png(std::span<const uint32_t> frame, unsigned width, unsigned height) {
    std::vector<uint8_t> raw;
    raw.reserve(std::size_t(height) * (1 + 3 * std::size_t(width)));
    for (unsigned y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (unsigned x = 0; x < width; ++x) {
            // The frame must hold at least width * height words, as nothing here checks its size.
            uint32_t p = frame[std::size_t(y) * width + x];
            raw.push_back(uint8_t(p >> 16));
            raw.push_back(uint8_t(p >> 8));
            raw.push_back(uint8_t(p));
        }
    }
    // Worst-case room for the compressor, which then sets size to the length really used; the
    // resize cuts off the rest.
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(size);
    compress2(z.data(), &size, raw.data(), uLong(raw.size()), 6);
    z.resize(size);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter choice, no interlace
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

}  // namespace zt9::panel
