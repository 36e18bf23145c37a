// A bus of one flat little-endian RAM, for tests of the core.
//
// Addresses outside [base, base + size) read as 0 and ignore stores, byte by
// byte, so an access straddling an edge keeps its mapped bytes. Fetches read
// the same RAM. The optional bus operations are recorded so tests can see
// what the core asked for.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zt9::testkit {

struct FlatBus {
    explicit FlatBus(uint32_t base = 0x2000000, uint32_t size = 1u << 20) : base(base), ram(size, 0) {}

    uint32_t base;
    std::vector<uint8_t> ram;

    // What irq_pending answers.
    bool pending_irq = false;
    // While set, hw_lock refuses to take the lock (the other core holds it).
    bool lock_fails = false;
    // Whether the lock is taken (by a successful take, until a release).
    bool locked = false;

    uint64_t charged = 0;       // sum of the costs charged
    uint64_t charge_calls = 0;  // number of charge calls
    uint64_t stop_runs = 0;     // number of stop_run calls

    // Copies bytes into RAM at addr (bytes outside RAM are dropped).
    void load(uint32_t addr, std::span<const uint8_t> bytes) {
        for (uint8_t b : bytes) write8(addr++, b);
    }

    uint8_t read8(uint32_t addr) const {
        uint32_t off = addr - base;
        return off < ram.size() ? ram[off] : 0;
    }
    uint16_t read16(uint32_t addr) const { return uint16_t(read8(addr) | read8(addr + 1) << 8); }
    uint32_t read32(uint32_t addr) const { return read16(addr) | uint32_t(read16(addr + 2)) << 16; }

    void write8(uint32_t addr, uint8_t v) {
        uint32_t off = addr - base;
        if (off < ram.size()) ram[off] = v;
    }
    void write16(uint32_t addr, uint16_t v) {
        write8(addr, uint8_t(v));
        write8(addr + 1, uint8_t(v >> 8));
    }
    void write32(uint32_t addr, uint32_t v) {
        write16(addr, uint16_t(v));
        write16(addr + 2, uint16_t(v >> 16));
    }

    uint32_t fetch32(uint32_t addr) const { return read32(addr); }

    bool irq_pending() const { return pending_irq; }
    bool hw_lock(uint32_t /*core*/, bool take) {
        if (!take) {
            locked = false;
            return true;
        }
        if (lock_fails) return false;
        locked = true;
        return true;
    }
    void charge(uint64_t cost) {
        charged += cost;
        ++charge_calls;
    }
    void stop_run() { ++stop_runs; }
};

}  // namespace zt9::testkit
