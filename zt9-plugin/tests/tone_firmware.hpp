// A firmware package for the plugin's tests, made from a small bare-metal
// program: it plays a square wave of 44100/32 Hz while a note is held (a
// note-on starts it, a note-off stops it), and on every note-on programs one
// more byte of its flash at 0x80000, so that the instrument's memory changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt9::plugin::test {

inline constexpr double TONE_HZ = 44100.0 / 32.0;
inline constexpr float TONE_LEVEL = 0.5f;      // the square's amplitude
inline constexpr uint32_t NOTE_FLASH = 0x80000;  // the bytes the note-ons program
inline constexpr uint8_t NOTE_MARK = 0x5A;

std::vector<uint8_t> tone_package();

// A firmware package whose program turns the LCD red while no panel key is down and green
// while one is (the test kit's key watch).
std::vector<uint8_t> key_watch_package();

// The plugin state that boots a package (named `name`) with no flash sectors.
std::string tone_state(const std::vector<uint8_t>& package, const std::string& name = "tone");

}  // namespace zt9::plugin::test
