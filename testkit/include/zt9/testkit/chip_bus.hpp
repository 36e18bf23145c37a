// A bus shaped like the chip for tests of the fast tiers: main RAM at 0x1C00000 with a code
// flag per 32-bit word and a code generation that a store to a flagged word moves, a flash
// window at 0x2000000 that ignores stores, a cycle clock with a next-event deadline and a
// longest slice, and an interrupt-pending switch.
//
// Accesses are made byte by byte, little-endian; addresses outside RAM and flash read as 0 and
// ignore stores.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace zt9::testkit {

struct ChipBus {
    static constexpr uint32_t RAM_BASE = 0x1C00000;
    static constexpr uint32_t FLASH_BASE = 0x2000000;

    explicit ChipBus(uint32_t ram_size = 1u << 20, uint32_t flash_size = 1u << 20)
        : ram(ram_size, 0), flash(flash_size, 0), code((ram_size + 3) / 4, 0) {}

    std::vector<uint8_t> ram;
    std::vector<uint8_t> flash;
    std::vector<uint8_t> code;  // one flag per RAM word: a block was built from it
    uint64_t generation = 0;    // moves on every store to a flagged word
    // Moves when the flash window changes under running code (tests move it after a rewrite).
    uint64_t xip_generation = 0;

    uint64_t cycles = 0;
    uint64_t next_event = std::numeric_limits<uint64_t>::max();
    uint64_t slice = std::numeric_limits<uint64_t>::max();
    // What irq_pending answers; while set, irq_window brings the deadline to 0.
    bool pending_irq = false;
    uint64_t stop_runs = 0;

    // Copies bytes to addr: RAM through the store path (flagged words move the generation),
    // flash directly.
    void load(uint32_t addr, std::span<const uint8_t> bytes) {
        for (uint8_t b : bytes) {
            uint32_t f = addr - FLASH_BASE;
            if (f < flash.size())
                flash[f] = b;
            else
                write8(addr, b);
            ++addr;
        }
    }

    uint8_t read8(uint32_t addr) const {
        uint32_t r = addr - RAM_BASE;
        if (r < ram.size()) return ram[r];
        uint32_t f = addr - FLASH_BASE;
        return f < flash.size() ? flash[f] : 0;
    }
    uint16_t read16(uint32_t addr) const { return uint16_t(read8(addr) | read8(addr + 1) << 8); }
    uint32_t read32(uint32_t addr) const { return read16(addr) | uint32_t(read16(addr + 2)) << 16; }
    uint32_t fetch32(uint32_t addr) const { return read32(addr); }

    void write8(uint32_t addr, uint8_t v) {
        uint32_t r = addr - RAM_BASE;
        if (r >= ram.size()) return;
        if (code[r / 4]) ++generation;
        ram[r] = v;
    }
    void write16(uint32_t addr, uint16_t v) {
        write8(addr, uint8_t(v));
        write8(addr + 1, uint8_t(v >> 8));
    }
    void write32(uint32_t addr, uint32_t v) {
        write16(addr, uint16_t(v));
        write16(addr + 2, uint16_t(v >> 16));
    }

    bool irq_pending() const { return pending_irq; }
    void irq_window() {
        if (pending_irq) next_event = 0;
    }
    void stop_run() { ++stop_runs; }

    // What the block store and the fast block loop read.
    uint32_t ram_size() const { return uint32_t(ram.size()); }
    const uint8_t* ram_bytes() const { return ram.data(); }
    uint64_t ram_generation() const { return generation; }
    void mark_code(uint32_t addr, uint32_t len) {
        for (uint64_t a = addr; a < uint64_t(addr) + len; ++a) {
            uint32_t r = uint32_t(a) - RAM_BASE;
            if (r < ram.size()) code[r / 4] = 1;
        }
    }
    uint64_t& now() { return cycles; }
    uint64_t deadline() const { return next_event; }
    uint64_t max_slice() const { return slice; }
};

}  // namespace zt9::testkit
