// Audio refill tracking.
//
// `Refill` watches the finished halves of the firmware's audio output buffer
// (the SoC hands each one over before converting it). It keeps a short history
// of which halves carried signal and counts starved halves: halves the firmware
// failed to refill in time, seen as a non-silent half played again unchanged
// at the same address, or as eleven halves alternating between signal and
// silence. The runners report the count.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zt9::soc::refill {

class Refill {
public:
    // One remembered half: its RAM address and a copy of its samples.
    struct Slot {
        uint32_t addr = 0;
        std::vector<uint32_t> copy;
    };

    std::array<Slot, 2> slots;
    uint32_t next_slot = 0;   // the slot replaced next (alternates)
    uint32_t history = 0;     // one bit per half, newest in bit 0: it carried signal
    uint32_t seen = 0;        // halves seen, counting up to 11
    uint64_t starved = 0;     // starved halves

    // A vector the SoC borrows to read each half into (moved out, filled,
    // handed to `half`, moved back), so that halves do not allocate.
    std::vector<uint32_t> scratch;

    // A finished half at `addr`: its samples, interleaved stereo 32-bit values
    // before the conversion to 16 bits.
    void half(uint32_t addr, std::span<const uint32_t> samples);

    // Whether a half carries signal: the peak-to-peak span of either channel
    // (even samples left, odd right, as signed values) is above 1024.
    static bool carries_signal(std::span<const uint32_t> samples);

    // A chip reset: the remembered halves are emptied.
    void chip_reset();
};

}  // namespace zt9::soc::refill
