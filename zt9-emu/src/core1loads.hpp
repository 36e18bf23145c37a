// The second core's bus while its loads are made unreliable (--flaky-core1): cpu1 reaches the
// same chip as cpu0, but its data loads tell the peripherals that they come from core 1 and its
// main-RAM loads pass through the chip's fault injection (a seeded SplitMix64 draw per load that
// may flip bit 21 of the loaded word). Instruction fetches and stores are never altered.
//
// The bus keeps no state of its own: the generator and its tallies live in `Soc::flaky`.
#pragma once

#include "zt9/core/cpu.hpp"
#include "zt9/soc/soc.hpp"

#include <cstdint>

namespace zt9::emu::machine {

class Core1Loads {
public:
    // Holds the chip for the length of one step of cpu1.
    explicit Core1Loads(soc::Soc& soc) : soc(soc) {}

    // Data loads: the load-from-core-1 flag is set for the load, then the fault injection runs
    // on main-RAM addresses (every such load draws; only the part holding bit 21 of its word can
    // flip: bit 21 of a word, bit 5 of a halfword at address & 2, bit 5 of a byte at address & 3
    // = 2).
    uint8_t read8(uint32_t a) { return soc.core1_read8(a); }
    uint16_t read16(uint32_t a) { return soc.core1_read16(a); }
    uint32_t read32(uint32_t a) { return soc.core1_read32(a); }

    void write8(uint32_t a, uint8_t v) {
        uint32_t off = a - soc::MAIN_BASE;
        if (off < soc.main.size()) {
            soc.main.write8(off, v);
            return;
        }
        soc.write8_slow(a, v);
    }

    // An odd address goes to the chip's halfword path (the half at address & 2).
    void write16(uint32_t a, uint16_t v) {
        uint32_t off = a - soc::MAIN_BASE;
        if (soc.measured && (a & 1) && off < soc.main.size()) soc.misaligned(2, a);
        if ((a & 1) == 0 && off + uint64_t{2} <= soc.main.size()) {
            soc.main.write16(off, v);
            return;
        }
        soc.write16_slow(a, v);
    }

    void write32(uint32_t a, uint32_t v) {
        uint32_t off = a - soc::MAIN_BASE;
        if (soc.measured && (a & 3)) {
            uint32_t aligned = off & ~3u;
            if (aligned + uint64_t{4} <= soc.main.size()) {
                soc.misaligned(4, a);
                soc.main.write32(aligned, v);
            } else {
                soc.write32_slow(a, v);
            }
            return;
        }
        if (off + uint64_t{4} <= soc.main.size()) {
            // An unaligned store touches two words: each checks its own code flag.
            if (off & 3) {
                for (uint32_t i = 0; i < 4; ++i) soc.main.write8(off + i, uint8_t(v >> (8 * i)));
            } else {
                soc.main.write32(off, v);
            }
            return;
        }
        soc.write32_slow(a, v);
    }

    // Instruction fetch: never flagged as core 1's load, never altered.
    uint32_t fetch32(uint32_t a) {
        uint32_t off = a - soc::MAIN_BASE;
        if (off + uint64_t{4} <= soc.main.size()) return soc.main.read32(off);
        if (soc.measured && (a & 3) && (off & ~3u) + uint64_t{4} <= soc.main.size()) {
            soc.misaligned(4, a);
            return soc.main.read32(off & ~3u);
        }
        uint32_t n = a - soc::XIP_BASE;
        if (n < 0x1000000u && soc.xip_readable(n)) {
            soc.xip_touch(a, true);
            return soc.xip_read32(n);
        }
        if (a == T4_COUNT) return soc.periph.read_t4_count();
        return soc.read32_slow(a);
    }

    void irq_window() { soc.irq_window(); }
    bool hw_lock(uint32_t core, bool take) { return soc.hw_lock(core, take); }
    bool illegal(uint32_t core) { return soc.illegal(core); }
    void idle(uint32_t core) { soc.idle(core); }
    // A return from interrupt asks for the devices to run next, as it does over the chip itself.
    void stop_run() { soc.stop_run(); }

private:
    static constexpr uint32_t T4_COUNT = 0x00010804;  // timer 4's count register
    soc::Soc& soc;
};

static_assert(core::Bus<Core1Loads>);

}  // namespace zt9::emu::machine
