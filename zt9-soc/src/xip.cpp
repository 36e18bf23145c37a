/*
 * Models a set-associative cache of 64-byte lines by tags and ages alone, reporting and counting
 * misses, and separately XORs flash blocks with a keystream seeded by key and position.
 */
#include "zt9/soc/xip.hpp"

#include "zt9/soc/fwsc.hpp"

namespace zt9::soc {

XipCache::XipCache() {
    // No line number reaches this value, since addr >> 6 is at most 0x3FFFFFF.
    for (auto& set : tags) set.fill(0xFFFFFFFF);
    for (auto& set : ages) set = {0, 1, 2, 3};
}

bool XipCache::access(uint32_t addr) {
    uint32_t line = addr >> 6;
    uint32_t set = line & (SETS - 1);
    auto& t = tags[set];
    auto& a = ages[set];
    uint32_t way = WAYS;
    for (uint32_t w = 0; w < WAYS; ++w)
        if (t[w] == line) {
            way = w;
            break;
        }
    bool miss = way == WAYS;
    if (miss) {
        way = 0;
        for (uint32_t w = 0; w < WAYS; ++w)
            if (a[w] == WAYS - 1) {
                way = w;
                break;
            }
        t[way] = line;
        ++misses;
    }
    // Ages stay a permutation: using way 2 turns {0, 1, 2, 3} into {1, 2, 0, 3}.
    uint8_t chosen = a[way];
    for (uint32_t w = 0; w < WAYS; ++w)
        if (a[w] < chosen) ++a[w];
    a[way] = 0;
    return miss;
}

void xip_descramble(std::span<uint8_t> block, uint16_t key, uint64_t offset) {
    fwsc::keystream_xor(block, fwsc::block_seed(key, offset - XIP_FLASH_OFFSET));
}

}  // namespace zt9::soc
