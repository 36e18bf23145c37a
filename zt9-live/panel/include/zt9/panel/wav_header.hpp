// The layout of the WAV files zt9 writes: 44100 Hz, 16-bit stereo PCM under a canonical header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zt9::wav {

inline constexpr uint32_t RATE = 44100;
inline constexpr std::size_t HEADER = 44;
// The most frames whose sizes still fit the header's 32-bit fields.
inline constexpr uint64_t MAX_FRAMES = 1'073'741'814;
// Frames between two header rewrites (two seconds).
inline constexpr uint64_t PATCH_EVERY = 88'200;

// The canonical 44-byte header of a 16-bit stereo PCM file at RATE with `data_bytes` of samples.
std::array<uint8_t, HEADER> header(uint32_t data_bytes);

}  // namespace zt9::wav
