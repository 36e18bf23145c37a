// Bare-metal images for the machine tests: assembled from text, placed in the
// flash view at 0x2000000 and started there.
#pragma once

#include "zt9/soc/machine.hpp"
#include "zt9/testkit/assembler.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zt9::soc::test {

inline constexpr uint32_t CODE = 0x2000000;
inline constexpr uint32_t DATA = 0x1C20000;   // scratch words of the test programs
inline constexpr uint32_t STACK = 0x1C40000;

// An assembled program: lines ending in ':' are labels.
struct Program {
    testkit::Assembler assembler{CODE};
    std::vector<uint8_t> bytes;

    explicit Program(const std::vector<std::string>& lines, uint32_t base = CODE) : assembler(base) {
        assembler.program(lines);
        bytes = assembler.assemble();
        // Room behind the code, so that the decoder's look-ahead reads nops.
        bytes.resize(std::max<size_t>(bytes.size() + 0x100, 0x1000), 0);
    }
    uint32_t at(std::string_view label) const { return assembler.address_of(label); }
};

// A machine running `p` from its first byte, with a stack in main RAM.
inline machine::Machine boot(const Program& p, machine::StartOptions o = {}) {
    machine::Machine m = machine::Machine::start(p.bytes, p.assembler.base(), o);
    m.cpu0.sp = m.cpu0.ssp = STACK;
    return m;
}

inline uint32_t ram32(const Soc& soc, uint32_t addr) { return soc.main.read32(addr - MAIN_BASE); }
inline void set_ram32(Soc& soc, uint32_t addr, uint32_t v) { soc.main.write32(addr - MAIN_BASE, v); }
// The firmware's handler word of interrupt `source`.
inline void set_handler(Soc& soc, unsigned source, uint32_t handler) { set_ram32(soc, IRQ_TABLE + 4 * source, handler); }

// Enable-and-priority nibble of interrupt `source` for `core` (as 0x1EEF300 / 0x1EEF500 hold it).
inline void enable_irq(Soc& soc, unsigned core, unsigned source, unsigned priority) {
    uint32_t& w = soc.periph.enables[core][source / 8];
    unsigned shift = 4 * (source % 8);
    w = (w & ~(0xFu << shift)) | ((1u | (priority & 7) << 1) << shift);
}

}  // namespace zt9::soc::test
