// The audio of a run as a WAV file: 44100 Hz, stereo, 16-bit PCM.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "zt9/panel/wav_header.hpp"

namespace zt9::emu {

inline constexpr uint32_t WAV_RATE = wav::RATE;
inline constexpr std::size_t WAV_HEADER = wav::HEADER;

// Whether n 16-bit values fit the 32-bit sizes of the header.
bool wav_fits(uint64_t values);

// The 44-byte header for n 16-bit values (wav_fits(n) must hold).
std::array<uint8_t, WAV_HEADER> wav_header(uint64_t values);

// Seconds of audio in n interleaved stereo values.
double wav_seconds(uint64_t values);

// Writes the interleaved stereo values (left, right, ...) to `path`, whole or not at all; the
// error is the operating system's text, or a note that the audio is too long for a WAV file.
std::expected<void, std::string> write_wav(const std::string& path, std::span<const int16_t> samples);

}  // namespace zt9::emu
