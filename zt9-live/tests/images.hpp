// Small bare-metal images for the runner's tests, built with the test assembler: one that idles
// after painting the LCD, one that plays a square-wave tone through the audio DMA, one that plays it
// once MIDI brings a note-on, one that halts.
#pragma once

#include "zt9/testkit/assembler.hpp"
#include "zt9/testkit/fwsc_pack.hpp"
#include "zt9/testkit/key_watch.hpp"
#include "zt9/testkit/tone.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zt9::live::test {

inline constexpr uint32_t IMAGE_ENTRY = 0x2000000;
// The tone: halves of 100 stereo frames, each one period (50 frames high, 50 low).
inline constexpr int TONE_PERIOD_FRAMES = 100;
inline constexpr int16_t TONE_LEVEL = 0x4000;

inline std::vector<uint8_t> idle_image(uint32_t base = IMAGE_ENTRY) {
    testkit::Assembler a(base);
    a.program(std::vector<std::string>{
        "r6 = 0x50080", "r7 = 0x11D00",
        // Display on, then a red window over the whole screen.
        "r1 = 0", "[r6+0] = r1", "r1 = 0x29", "[r7+8] = r1", "r1 = 0x100", "[r6+0] = r1",
        "r1 = 0", "[r6+0] = r1", "r1 = 0x2c", "[r7+8] = r1", "r1 = 0x100", "[r6+0] = r1",
        "r2 = 57600", "r3 = 0xf8", "r4 = 0",
        "fill:", "[r7+8] = r3", "[r7+8] = r4", "r2 = r2 + -1", "if (r2 != 0) goto fill",
        "done:", "goto done"});
    return a.assemble();
}

// Watches the key matrix with every row line active: the LCD turns red while no key is down and
// green while one is.
inline std::vector<uint8_t> key_watch_image() {
    testkit::Assembler a(IMAGE_ENTRY);
    a.program(testkit::key_watch_program());
    return a.assemble();
}

inline std::vector<uint8_t> tone_image() {
    testkit::Assembler a(IMAGE_ENTRY);
    std::vector<std::string> lines = testkit::square_tone(uint32_t(TONE_LEVEL) << 8);
    lines.insert(lines.end(), {"done:", "goto done"});
    a.program(lines);
    return a.assemble();
}

// Silent until a note-on of middle C (90 3C) reaches the DIN MIDI receiver, read through its
// receive DMA; then the tone.
inline std::vector<uint8_t> note_tone_image() {
    std::vector<std::string> p = {
        "r0 = 0x12100", "r1 = 0x1C21000", "[r0+0x1C] = r1", "r1 = 0x1C21100", "[r0+0x20] = r1",
        "r1 = 0x41", "[r0+0] = r1",  // on, with receive DMA
        "r4 = 0x1C21000", "r6 = 0x90",
        "status:", "r1 = b[r4+0] (u)", "if (r1 != r6) goto status",
        "r6 = 0x3C",
        "note:", "r1 = b[r4+1] (u)", "if (r1 != r6) goto note"};
    std::vector<std::string> tone = testkit::square_tone(uint32_t(TONE_LEVEL) << 8);
    p.insert(p.end(), tone.begin(), tone.end());
    p.insert(p.end(), {"done:", "goto done"});
    testkit::Assembler a(IMAGE_ENTRY);
    a.program(p);
    return a.assemble();
}

inline std::vector<uint8_t> halting_image() {
    testkit::Assembler a(IMAGE_ENTRY);
    a.program(std::vector<std::string>{"r2 = 1000", "wait:", "r2 = r2 + -1", "if (r2 != 0) goto wait"});
    a.bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    return a.assemble();
}

// A firmware package whose app starts at 0x2000120 with the idle image's code, for a board named
// by `identity`.
inline std::vector<uint8_t> idle_package(const std::string& identity) {
    testkit::fwsc::FlashSpec spec = testkit::fwsc::standard_flash();
    spec.app_data = {{0x4000 + 0x120, idle_image(0x2000120)}};
    return testkit::fwsc::package_of(testkit::fwsc::build_flash(spec).stored, identity);
}

inline void write_image(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace zt9::live::test
