// Small bare-metal images for the runner's tests, built with the test assembler: one that idles
// after painting the LCD, one that plays a square-wave tone through the audio DMA, one that plays it
// once MIDI brings a note-on, one that halts; and images that run both cores.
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

// ---------------------------------------------------------------- both cores

// cpu1's code in the two-core images, and the RAM words the two cores share.
inline constexpr uint32_t CORE1_ENTRY = IMAGE_ENTRY + 0x1000;
inline constexpr uint32_t SHARED = 0x1C20000;

// Lines that release cpu1 at CORE1_ENTRY: its entry word, then bit 3 of 0x10008.
inline std::vector<std::string> release_cpu1() {
    return {"r0 = 0x1C7FFF8", "r1 = " + std::to_string(CORE1_ENTRY), "[r0+0] = r1", "r0 = 0x10008", "r1 = 8",
            "[r0+0] = r1"};
}

// cpu0's program at IMAGE_ENTRY (it releases cpu1 itself) and cpu1's at CORE1_ENTRY; labels are
// shared between the two.
inline std::vector<uint8_t> dual_image(const std::vector<std::string>& cpu0, const std::vector<std::string>& cpu1) {
    testkit::Assembler a(IMAGE_ENTRY);
    a.program(cpu0);
    a.org(CORE1_ENTRY);
    a.program(cpu1);
    return a.assemble();
}

// cpu0 counts in SHARED + 0 without end; cpu1 watches the count and keeps in SHARED + 4 the
// largest step it saw between two of its looks: how far cpu0 runs ahead of it.
inline std::vector<uint8_t> lockstep_image() {
    std::vector<std::string> c0 = release_cpu1();
    c0.insert(c0.end(), {"r8 = " + std::to_string(SHARED), "r3 = 0", "count:", "r3 = r3 + 1", "[r8+0] = r3",
                         "goto count"});
    return dual_image(c0, {"r8 = " + std::to_string(SHARED), "r5 = 0", "r6 = 0", "look:", "r1 = [r8+0]",
                           "r2 = r1 - r5", "r5 = r1", "if (r6 >= r2) goto look", "r6 = r2", "[r8+4] = r6",
                           "goto look"});
}

// Both cores add 1 to SHARED + 0, `rounds` times each, under the hardware lock, with a delay
// between the load and the store; each then sets its done word (SHARED + 8 for cpu0, SHARED + 12
// for cpu1) and spins.
inline std::vector<uint8_t> locked_counter_image(int rounds = 40) {
    auto worker = [&](const std::string& name, uint32_t done) {
        return std::vector<std::string>{
            "r8 = " + std::to_string(SHARED), "r9 = 0", "r10 = " + std::to_string(rounds),
            name + "_loop:", "lockset", "r3 = [r8+0]", "r4 = 300",
            name + "_delay:", "r4 = r4 + -1", "if (r4 != 0) goto " + name + "_delay",
            "r3 = r3 + 1", "[r8+0] = r3", "lockclr", "r9 = r9 + 1", "if (r9 != r10) goto " + name + "_loop",
            "r1 = 1", "[r8+" + std::to_string(done) + "] = r1",
            name + "_end:", "goto " + name + "_end"};
    };
    std::vector<std::string> c0 = release_cpu1();
    auto w0 = worker("c0", 8);
    c0.insert(c0.end(), w0.begin(), w0.end());
    return dual_image(c0, worker("c1", 12));
}

// cpu0 switches the MIDI receiver's DMA on (bytes into 0x1C21000), releases cpu1 and idles in a
// loop that can be skipped. cpu1 works `busy` rounds (storing its count in SHARED + 8), sets
// SHARED + 12 to 1 and waits, touching nothing, for a note-on status byte (0x90) to arrive; then it
// works another `busy` rounds, sets SHARED + 12 to 2 and waits for good.
inline std::vector<uint8_t> waiting_core1_image(uint32_t busy) {
    std::vector<std::string> c0 = {"r0 = 0x12100", "r1 = 0x1C21000", "[r0+0x1C] = r1", "r1 = 0x1C21100",
                                   "[r0+0x20] = r1", "r1 = 0x41", "[r0+0] = r1"};
    auto rel = release_cpu1();
    c0.insert(c0.end(), rel.begin(), rel.end());
    c0.insert(c0.end(), {"idle:", "goto idle"});
    const std::string n = std::to_string(busy);
    return dual_image(c0, {"r8 = " + std::to_string(SHARED), "r4 = " + n,
                           "work:", "[r8+8] = r4", "if (--r4 != 0) goto work",
                           "r1 = 1", "[r8+12] = r1", "r7 = 0x1C21000", "r6 = 0x90",
                           "wait:", "r1 = b[r7+0] (u)", "if (r1 != r6) goto wait",
                           "r4 = " + n,
                           "work2:", "[r8+8] = r4", "if (--r4 != 0) goto work2",
                           "r1 = 2", "[r8+12] = r1",
                           "rest:", "goto rest"});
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
