// Test aids for the peripheral block: running it the way the SoC does and
// setting up its registers.
#pragma once

#include "zt9/soc/periph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace zt9::soc::periph::test {

inline constexpr uint64_t CLK = 240'000'000;  // power-on clock: cycles per second

// Moves the block on to `until`, one `advance` per event as the SoC does, and
// hands each advance's events (with the time they came) to `seen`.
template <class F>
void run_to(Periph& p, uint64_t until, F&& seen) {
    for (int guard = 0; p.now < until; ++guard) {
        ASSERT_LT(guard, 1'000'000) << "the block makes no progress at " << p.now;
        uint64_t next = std::clamp(p.next_event(), p.now, until);
        PeriphEvents ev = p.advance(next - p.now);
        seen(ev, p.now);
    }
    seen(p.advance(0), p.now);
}

inline void run_to(Periph& p, uint64_t until) {
    run_to(p, until, [](const PeriphEvents&, uint64_t) {});
}

// Sets interrupt `source`'s enable bit and priority in the bank of `core`.
inline void enable_irq(Periph& p, unsigned core, unsigned source, unsigned prio) {
    uint32_t addr = (core == 0 ? 0x1EEF300u : 0x1EEF500u) + 4 * (source / 8);
    unsigned shift = 4 * (source % 8);
    uint32_t word = p.read(addr).value();
    word = (word & ~(0xFu << shift)) | (((prio << 1) | 1u) << shift);
    p.write(addr, word);
}

// Loads the ZT-9 row latch through port A as the firmware does: sixteen bits
// into the shift register on rising bit 3 (data in bit 4, most significant
// first), then a rising bit 1.
inline void latch_rows(Periph& p, uint16_t latch) {
    for (int i = 15; i >= 0; --i) {
        uint32_t bit = (latch >> i) & 1;
        p.write(0x50000, bit << 4);
        p.write(0x50000, (bit << 4) | 8);
    }
    p.write(0x50000, 0);
    p.write(0x50000, 2);
    p.write(0x50000, 0);
}

// The latch word with only row line `row` active.
constexpr uint16_t only_row(unsigned row) { return static_cast<uint16_t>(~(1u << row)); }

}  // namespace zt9::soc::periph::test
