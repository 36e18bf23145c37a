#include "zt9/soc/soc.hpp"
#include "zt9/soc/xip.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zt9::soc {
namespace {

constexpr uint64_t RAM = 0x80000;
constexpr uint16_t KEY = 0x980F;

// ---------------------------------------------------------------- the cache model

// Five lines of one set: line k of set s is at address (s + 128 x k) x 64.
uint32_t line_addr(uint32_t set, uint32_t k) { return (set + 128 * k) * 64; }

TEST(XipCache, KeepsFourLinesASetAndReplacesTheLeastRecentlyUsed) {
    XipCache c;
    for (uint32_t k = 0; k < 4; ++k) EXPECT_TRUE(c.access(line_addr(5, k))) << k;
    std::array<uint32_t, 4> held = c.tags[5];
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, (std::array<uint32_t, 4>{line_addr(5, 0) >> 6, line_addr(5, 1) >> 6, line_addr(5, 2) >> 6,
                                             line_addr(5, 3) >> 6}));
    // Recency, newest first, after each access.
    struct Step {
        uint32_t line;
        bool miss;
    };
    for (Step s : {Step{0, false},  // 0 3 2 1
                   Step{4, true},   // 4 0 3 2: line 1 goes
                   Step{1, true},   // 1 4 0 3: line 2 goes
                   Step{3, false},  // 3 1 4 0
                   Step{2, true},   // 2 3 1 4: line 0 goes
                   Step{0, true},   // 0 2 3 1
                   Step{1, false}})
        EXPECT_EQ(c.access(line_addr(5, s.line) + 60), s.miss) << s.line;
    EXPECT_EQ(c.misses, 8u);
    EXPECT_EQ(c.tags[6][0], 0xFFFFFFFFu);  // other sets untouched
    EXPECT_EQ(c.ages[6], (std::array<uint8_t, 4>{0, 1, 2, 3}));
}

TEST(XipCache, MissesInMeasuredModeCostTheChipClock) {
    Soc soc(RAM, std::vector<uint8_t>(0x1000, 0));
    soc.xip_cache.emplace();
    soc.miss_stats.emplace();
    uint64_t t = soc.periph.now;
    soc.read32(XIP_BASE + 0x100);
    EXPECT_EQ(soc.periph.now, t + XIP_MISS_COST);
    soc.read8(XIP_BASE + 0x13F);  // same line
    EXPECT_EQ(soc.periph.now, t + XIP_MISS_COST);
    soc.fetch_cost(XIP_BASE + 0x13C);  // this line and the next
    EXPECT_EQ(soc.periph.now, t + 2 * XIP_MISS_COST);
    soc.fetch_cost(MAIN_BASE);  // not the flash window
    EXPECT_EQ(soc.periph.now, t + 2 * XIP_MISS_COST);
    EXPECT_EQ(soc.miss_stats->at(XIP_BASE + 0x100), 1u);
    EXPECT_EQ(soc.miss_stats->at(XIP_BASE + 0x140), 1u);

    Soc plain(RAM, std::vector<uint8_t>(0x1000, 0));  // no cache: no cost
    plain.read32(XIP_BASE + 0x100);
    plain.fetch_cost(XIP_BASE + 0x100);
    EXPECT_EQ(plain.periph.now, 0u);
}

// ---------------------------------------------------------------- the view

// Plain bytes 00..0F at flash 0x4120 with key 0x980F, as the flash holds them.
const std::vector<uint8_t> STORED_4120 = {0x47, 0xAE, 0x5C, 0xBF, 0x5D, 0xB7, 0x62, 0xCF,
                                          0xB9, 0x6B, 0xEF, 0xC1, 0x98, 0x25, 0x5E, 0xAF};
std::vector<uint8_t> counting(std::size_t n) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = uint8_t(i);
    return v;
}

TEST(XipView, DescramblesAWrittenBlockWithTheKeyAndItsDistance) {
    uint8_t block[16];
    std::copy(STORED_4120.begin(), STORED_4120.end(), block);
    xip_descramble(block, KEY, 0x4120);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 16), counting(16));
}

// A chip whose view covers flash 0x4000-0x13FFF, the controller set up as at
// boot with the plain window from flash 0x10000 on.
Soc booted() {
    Soc soc(RAM, std::vector<uint8_t>(0x10000, 0xEE));
    soc.xip_active = true;
    soc.sfc_boot(KEY, 0x10000);
    return soc;
}

TEST(XipView, ConfiguredControllerDescramblesChangedBlocksAndMovesTheGeneration) {
    Soc soc = booted();
    uint64_t gen = soc.xip_generation;
    soc.flash.load(0x4120, STORED_4120);
    soc.sync_xip();
    EXPECT_GT(soc.xip_generation, gen);
    EXPECT_EQ(std::vector<uint8_t>(soc.xip.begin() + 0x120, soc.xip.begin() + 0x130), counting(16));
    // The rest of the 32-byte block is reloaded too (erased flash, descrambled).
    EXPECT_NE(soc.xip[0x130], 0xEE);
    EXPECT_EQ(soc.xip[0x11F], 0xEE);  // the block before is untouched
    EXPECT_EQ(soc.xip[0x140], 0xEE);  // and the one after
    EXPECT_EQ(soc.block_marks.size(), 0x120u / 32 + 1);
    EXPECT_EQ(soc.block_marks[0x120 / 32], 1);
    EXPECT_EQ(soc.read32(XIP_BASE + 0x120), 0x03020100u);
}

TEST(XipView, BlocksInsideThePlainWindowPassUnchanged) {
    Soc soc = booted();
    soc.flash.load(0x10000, counting(32));
    soc.sync_xip();
    EXPECT_EQ(std::vector<uint8_t>(soc.xip.begin() + 0xC000, soc.xip.begin() + 0xC020), counting(32));
}

TEST(XipView, RewritingTheModeReloadsEveryMarkedBlock) {
    Soc soc = booted();
    soc.flash.load(0x4120, STORED_4120);
    soc.sync_xip();
    uint64_t gen = soc.xip_generation;
    soc.write32(0x40300, 0);  // descrambling off
    EXPECT_GT(soc.xip_generation, gen);
    EXPECT_EQ(std::vector<uint8_t>(soc.xip.begin() + 0x120, soc.xip.begin() + 0x130), STORED_4120);
    soc.write32(0x40300, 1);
    EXPECT_EQ(std::vector<uint8_t>(soc.xip.begin() + 0x120, soc.xip.begin() + 0x130), counting(16));
}

TEST(XipView, UnconfiguredControllerCopiesTheFlashAsItIs) {
    Soc soc(RAM, std::vector<uint8_t>(0x1000, 0xEE));
    soc.xip_active = true;
    soc.flash.load(0x3FF0, counting(0x20));  // half below the view
    soc.sync_xip();
    EXPECT_EQ(soc.xip[0], 0x10);
    EXPECT_EQ(soc.xip[0xF], 0x1F);
    EXPECT_EQ(soc.xip[0x10], 0xEE);
}

TEST(XipView, FlashChangesOutsideTheViewLeaveItAndItsGeneration) {
    for (bool configured : {false, true}) {
        Soc soc(RAM, std::vector<uint8_t>(0x1000, 0xEE));
        soc.xip_active = true;
        if (configured) soc.sfc_boot(KEY, 0x10000);
        uint64_t gen = soc.xip_generation;
        soc.flash.load(0x0, counting(0x100));   // below 0x4000
        soc.sync_xip();
        soc.flash.load(0x6000, counting(0x100));  // beyond the view's length
        soc.sync_xip();
        EXPECT_EQ(soc.xip_generation, gen) << configured;
        EXPECT_EQ(soc.xip, std::vector<uint8_t>(0x1000, 0xEE)) << configured;
    }
}

TEST(XipView, InactiveViewIgnoresFlashChanges) {
    Soc soc(RAM, std::vector<uint8_t>(0x100, 0xEE));
    soc.flash.load(0x4000, counting(0x10));
    soc.sync_xip();
    EXPECT_FALSE(soc.flash.changed);  // the range is consumed all the same
    EXPECT_EQ(soc.xip[0], 0xEE);
}

TEST(XipView, FirmwareFlashProgramThroughSpi0ReachesTheView) {
    Soc soc(RAM, std::vector<uint8_t>(0x1000, 0xFF));
    soc.xip_active = true;
    auto select = [&](std::vector<uint8_t> bytes) {
        soc.write32(0x500C0, 0);  // chip select (active low)
        for (uint8_t b : bytes) soc.write32(0x11C08, b);
        soc.write32(0x500C0, 1);
    };
    uint64_t gen = soc.xip_generation;
    select({0x06});
    select({0x02, 0x00, 0x40, 0x10, 0xAB, 0xCD});
    EXPECT_EQ(soc.xip[0x10], 0xAB);
    EXPECT_EQ(soc.xip[0x11], 0xCD);
    EXPECT_GT(soc.xip_generation, gen);
}

TEST(XipView, ReadsBeyondTheViewShowTheRawFlashWhileActive) {
    Soc soc(RAM, std::vector<uint8_t>(0x10, 0x11));
    soc.flash.data[0x4010] = 0x22;
    soc.xip_active = true;
    EXPECT_EQ(soc.read32(XIP_BASE + 0xE), 0xFF221111u);  // view, view, raw, raw past the program
    EXPECT_EQ(soc.read8(XIP_BASE + XIP_RAW_LAST), 0xFFu);
    EXPECT_TRUE(soc.unknown.empty());
    EXPECT_EQ(soc.read8(XIP_BASE + XIP_RAW_LAST + 1), 0u);
    EXPECT_EQ(soc.unknown.size(), 1u);
    soc.xip_active = false;
    EXPECT_EQ(soc.read32(XIP_BASE + 0x10), 0u);
    EXPECT_EQ(soc.unknown.size(), 2u);
    soc.write32(XIP_BASE, 0);  // the flash is written through SPI0 only
    EXPECT_EQ(soc.unknown.size(), 3u);
    EXPECT_EQ(soc.xip[0], 0x11);
}

}  // namespace
}  // namespace zt9::soc
