#include "tone_firmware.hpp"

#include "b64.hpp"
#include "params.hpp"

#include "zt9/testkit/assembler.hpp"
#include "zt9/testkit/fwsc_pack.hpp"
#include "zt9/testkit/key_watch.hpp"
#include "zt9/testkit/tone.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <string>

namespace zt9::plugin::test {

namespace pack = testkit::fwsc;

namespace {

constexpr uint32_t ENTRY = 0x2000120;
constexpr uint32_t BUF = 0x1C30000;   // audio: two halves of 128 words (64 stereo frames each)
constexpr uint32_t MBUF = 0x1C31000;  // MIDI receive ring, 256 bytes

std::vector<std::string> program() {
    std::vector<std::string> p = {
        // The MIDI receiver's interrupt (source 20, level 1) and its handler.
        "r0 = 0x1C7FE50", "r1 = handler", "[r0+0] = r1",
        "r0 = 0x1EEF308", "r1 = 0x30000", "[r0+0] = r1",
        // The audio DMA's interrupt (source 11, level 1) acknowledges finished halves.
        "r0 = 0x1C7FE2C", "r1 = audio", "[r0+0] = r1",
        "r0 = 0x1EEF304", "r1 = 0x3000", "[r0+0] = r1",
        "r0 = 0x12100", fmt::format("r1 = {:#x}", MBUF), "[r0+0x1C] = r1",
        fmt::format("r1 = {:#x}", MBUF + 0x100), "[r0+0x20] = r1",
        "r1 = 1", "[r0+0x24] = r1", "r1 = 0x49", "[r0+0] = r1",
        // Audio output: silence until a note comes.
        "r3 = 0x12E00", fmt::format("r0 = {:#x}", BUF), "[r3+0x1C] = r0", "r1 = 128", "[r3+0x20] = r1",
        "r1 = 0x800", "[r3+0] = r1",
        "r12 = 0", "r13 = 0",
        "r1 = 0x300", "icfg = r1",
        "main:", "idle", "goto main",

        "handler:",
        "r0 = 0x12100", "r2 = 0x10C9", "[r0+0] = r2", "r5 = [r0+0x28]",
        fmt::format("r4 = {:#x}", MBUF),
        "next:", "if (r5 == 0) goto done",
        "r6 = r4 + r12", "r1 = b[r6+0] (u)", "r12 = r12 + 1", "r12 = r12 & 255", "r5 = r5 + -1",
        "r7 = r1 & 0xF0",
        "if (r7 == 0x90) goto on",
        "if (r7 == 0x80) goto off",
        "goto next",

        "on:",
        fmt::format("r8 = {:#x}", BUF), "r9 = 0",
        "fill:", "r10 = r9 & 32", "r11 = 0x400000", "if (r10 == 0) goto put", "r11 = 0xFFC00000",
        "put:", "[r8+0] = r11", "r8 = r8 + 4", "r9 = r9 + 1", "if (r9 != 256) goto fill",
        // One more byte of flash: write enable, then a page program of one byte.
        "r0 = 0x50000", "r2 = 0", "[r0+0xC0] = r2",
        "r3 = 0x11C00", "r2 = 6", "[r3+8] = r2",
        "r2 = 1", "[r0+0xC0] = r2", "r2 = 0", "[r0+0xC0] = r2",
        "r2 = 2", "[r3+8] = r2", "r2 = 8", "[r3+8] = r2", "r2 = 0", "[r3+8] = r2", "[r3+8] = r13",
        fmt::format("r2 = {:#x}", NOTE_MARK), "[r3+8] = r2",
        "r2 = 1", "[r0+0xC0] = r2",
        "r13 = r13 + 1",
        "goto next",

        "off:",
        fmt::format("r8 = {:#x}", BUF), "r9 = 0", "r11 = 0",
        "clear:", "[r8+0] = r11", "r8 = r8 + 4", "r9 = r9 + 1", "if (r9 != 256) goto clear",
        "goto next",

        "done:", "rti",

        "audio:", "r0 = 0x12E00", "r1 = 15", "[r0+8] = r1", "rti",
    };
    return p;
}

// A package whose app is the program, at the entry.
std::vector<uint8_t> package_of(const std::vector<std::string>& lines) {
    testkit::Assembler a(ENTRY);
    a.program(lines);
    std::vector<uint8_t> code = a.assemble();
    if (code.size() > 0x800) throw std::runtime_error("the test program outgrew its app area");
    code.resize(0x800, 0);
    pack::FlashSpec spec = pack::standard_flash(0x980F, 0x120);
    spec.app_data = {{0x4000 + 0x120, code}};
    return pack::package_of(pack::build_flash(spec).stored, "ZT9 TEST");
}

}  // namespace

std::vector<uint8_t> tone_package() { return package_of(program()); }

std::vector<uint8_t> key_watch_package() {
    // A silent sound first: the machine thread hands host MIDI on as its sound plays.
    std::vector<std::string> p = testkit::square_tone(0);
    auto watch = testkit::key_watch_program();
    p.insert(p.end(), watch.begin(), watch.end());
    return package_of(p);
}

std::string tone_state(const std::vector<uint8_t>& package, const std::string& name) {
    Zt9Params p;
    {
        std::lock_guard lock(p.firmware.mutex);
        p.firmware.value = Firmware{name, std::make_shared<const Bytes>(package)};
    }
    return p.save_state();
}

}  // namespace zt9::plugin::test
