// The chip's execute-in-place (XIP) cache model and the descrambling of the
// flash view.
//
// The firmware runs from flash through the window at 0x2000000: address
// 0x2000000 + n shows flash offset 0x4000 + n. The flash controller descrambles
// what it shows, one 32-byte block at a time, with the maker's keystream (see
// fwsc::keystream_xor). In measured mode the chip's 4-way cache of 64-byte
// lines in front of the flash is modelled by `XipCache`: each missed line costs
// `XIP_MISS_COST` time units.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zt9::soc {

// Where the flash shows in the CPU's address space.
inline constexpr uint32_t XIP_BASE = 0x2000000;
// The flash offset shown at XIP_BASE.
inline constexpr uint32_t XIP_FLASH_OFFSET = 0x4000;
// Highest n of XIP_BASE + n that reads the raw flash beyond the view.
inline constexpr uint32_t XIP_RAW_LAST = 0xFBFFF;
// Bytes of one block of the view that the controller loads at once.
inline constexpr uint32_t XIP_BLOCK = 32;
// Time units charged for a missed 64-byte line (300 cycles of 8 units).
inline constexpr uint64_t XIP_MISS_COST = 2400;

// The XIP cache: 128 sets of 4 ways of 64-byte lines, least recently used
// replacement.
struct XipCache {
    static constexpr uint32_t SETS = 128;
    static constexpr uint32_t WAYS = 4;

    // Line numbers (address >> 6); 0xFFFFFFFF holds nothing.
    std::array<std::array<uint32_t, WAYS>, SETS> tags;
    // 0 = most recently used .. 3 = oldest.
    std::array<std::array<uint8_t, WAYS>, SETS> ages;
    uint64_t misses = 0;

    // Every tag empty, the ages of each set 0, 1, 2, 3, no misses.
    XipCache();

    // Looks the line of `addr` up, fills it on a miss (the first way of age 3,
    // else way 0) and makes it the most recent of its set. True on a miss.
    bool access(uint32_t addr);
};

// Descrambles (or scrambles: the same operation) one block of the view in
// place: `block` holds the bytes of flash offset `offset` on (offset >= 0x4000),
// and the keystream is seeded with key ^ (((offset - 0x4000) >> 2) & 0xFFFF).
void xip_descramble(std::span<uint8_t> block, uint16_t key, uint64_t offset);

}  // namespace zt9::soc
