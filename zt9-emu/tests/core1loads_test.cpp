// The second core's bus under --flaky-core1: which loads draw, which bits flip, what is never
// altered, and the load-from-core-1 flag that the timer-4 count register sees.
#include <gtest/gtest.h>

#include "core1loads.hpp"

#include "zt9/soc/machine.hpp"

#include <optional>
#include <vector>

using zt9::emu::machine::Core1Loads;
namespace sm = zt9::soc::machine;

namespace {

constexpr uint32_t RAM = 0x1C00000;
constexpr uint32_t RAM_SIZE = 0x10000;
constexpr uint32_t XIP = 0x2000000;

sm::Machine machine_with(std::optional<double> rate, uint64_t seed = 1) {
    sm::StartOptions o;
    o.flaky_core1 = rate;
    o.seed = seed;
    o.ram_size = RAM_SIZE;
    o.jit = false;
    o.loop_skip = false;
    std::vector<uint8_t> xip(64);
    for (size_t i = 0; i < xip.size(); ++i) xip[i] = uint8_t(0xA0 + i);
    return sm::Machine::start(xip, XIP, o);
}

void put32(zt9::soc::Soc& soc, uint32_t addr, uint32_t v) { soc.main.write32(addr - RAM, v); }

TEST(Core1Loads, HalfRateFromSeedOneFlipsTheFourthLoad) {
    // SplitMix64 from seed 1 gives 0x910a2dec89025cc1, 0xbeeb8da1658eec67, 0xf893a2eefb32555e and
    // 0x71c18690ee42c90b: only the fourth lies below 2^63.
    auto m = machine_with(0.5);
    put32(m.soc, RAM + 0x100, 0x12345678);
    Core1Loads bus(m.soc);
    std::vector<uint32_t> got;
    for (int k = 0; k < 5; ++k) got.push_back(bus.read32(RAM + 0x100));
    EXPECT_EQ(got[0], 0x12345678u);
    EXPECT_EQ(got[1], 0x12345678u);
    EXPECT_EQ(got[2], 0x12345678u);
    EXPECT_EQ(got[3], 0x12345678u ^ (1u << 21));
    EXPECT_EQ(m.soc.flaky.drawn, 5u);
    EXPECT_EQ(m.soc.flaky.flipped, got[4] == 0x12345678u ? 1u : 2u);
}

TEST(Core1Loads, SeedsGiveRepeatableAndDifferentMisreads) {
    auto pattern = [](uint64_t seed) {
        auto m = machine_with(0.5, seed);
        Core1Loads bus(m.soc);
        std::vector<bool> flips;
        for (int k = 0; k < 64; ++k) flips.push_back(bus.read32(RAM + 0x200) != 0);
        return flips;
    };
    EXPECT_EQ(pattern(1), pattern(1));
    EXPECT_NE(pattern(1), pattern(2));
}

TEST(Core1Loads, RateOneFlipsOnlyThePartHoldingBit21) {
    struct Row {
        int width;
        uint32_t offset;
        uint32_t expect;  // from zeroed RAM
    };
    const Row rows[] = {
        {32, 0x100, 1u << 21}, {32, 0x101, 1u << 21}, {16, 0x100, 0}, {16, 0x102, 0x20},
        {16, 0x103, 0x20},     {8, 0x100, 0},         {8, 0x101, 0},  {8, 0x102, 0x20},
        {8, 0x103, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "width " << r.width << " offset " << std::hex << r.offset);
        auto m = machine_with(1.0);
        Core1Loads bus(m.soc);
        uint32_t a = RAM + r.offset;
        uint32_t v = r.width == 32 ? bus.read32(a) : r.width == 16 ? bus.read16(a) : bus.read8(a);
        EXPECT_EQ(v, r.expect);
        EXPECT_EQ(m.soc.flaky.drawn, 1u);
        EXPECT_EQ(m.soc.flaky.flipped, r.expect ? 1u : 0u);
    }
}

TEST(Core1Loads, RateZeroCountsEveryRamLoadAndFlipsNothing) {
    auto m = machine_with(0.0);
    put32(m.soc, RAM + 0x40, 0xFFFFFFFF);
    Core1Loads bus(m.soc);
    for (int k = 0; k < 100; ++k) ASSERT_EQ(bus.read32(RAM + 0x40), 0xFFFFFFFFu);
    EXPECT_EQ(bus.read16(RAM + 0x42), 0xFFFFu);
    EXPECT_EQ(bus.read8(RAM + 0x42), 0xFFu);
    EXPECT_TRUE(m.soc.flaky.on);
    EXPECT_EQ(m.soc.flaky.drawn, 102u);
    EXPECT_EQ(m.soc.flaky.flipped, 0u);
}

TEST(Core1Loads, FetchesFlashRegistersAndStoresAreNeverAltered) {
    auto m = machine_with(1.0);
    put32(m.soc, RAM + 0x80, 0x00200000);
    Core1Loads bus(m.soc);
    EXPECT_EQ(bus.fetch32(RAM + 0x80), 0x00200000u);
    EXPECT_EQ(bus.read32(XIP + 4), 0xA7A6A5A4u);
    EXPECT_EQ(bus.read16(XIP + 2), 0xA3A2u);
    EXPECT_EQ(bus.read8(XIP + 2), 0xA2u);
    EXPECT_EQ(bus.fetch32(XIP), 0xA3A2A1A0u);
    (void)bus.read32(0x10804);
    (void)bus.read32(RAM + RAM_SIZE);  // just past the RAM
    bus.write32(RAM + 0x90, 0x00200000);
    bus.write16(RAM + 0x96, 0x0020);
    bus.write8(RAM + 0x9A, 0x20);
    EXPECT_EQ(m.soc.main.read32(0x90), 0x00200000u);
    EXPECT_EQ(m.soc.main.read32(0x94), 0x00200000u);
    EXPECT_EQ(m.soc.main.read32(0x98), 0x00200000u);
    EXPECT_EQ(m.soc.flaky.drawn, 0u);
    EXPECT_EQ(m.soc.flaky.flipped, 0u);
}

TEST(Core1Loads, DataLoadsCarryTheCoreOneFlagAndFetchesDoNot) {
    // Repeated polls of the timer-4 count in one cycle are noted as core 1's only while the
    // load-from-core-1 flag is set.
    for (bool fetch : {false, true}) {
        SCOPED_TRACE(fetch ? "fetch32" : "read32");
        auto m = machine_with(0.0);
        m.soc.periph.time_jumps = true;
        m.soc.periph.t4.control = 1;
        m.soc.periph.core1_polls = false;
        Core1Loads bus(m.soc);
        for (int k = 0; k < 3; ++k) (void)(fetch ? bus.fetch32(0x10804) : bus.read32(0x10804));
        EXPECT_EQ(m.soc.periph.core1_polls, !fetch);
        EXPECT_FALSE(m.soc.periph.core1_reading);
    }
}

TEST(Core1Loads, StoresFollowTheChipsRamRules) {
    struct Row {
        int width;
        uint32_t offset;
        uint32_t value;
        uint32_t word0, word1;  // the words at 0x100 and 0x104 afterwards
    };
    const Row rows[] = {
        {32, 0x100, 0x11223344, 0x11223344, 0},
        {32, 0x102, 0x11223344, 0x33440000, 0x1122},  // unaligned: the four bytes at the address
        {16, 0x102, 0xBEEF, 0xBEEF0000, 0},
        {16, 0x101, 0xBEEF, 0x0000BEEF, 0},  // odd: the half at address & 2
        {8, 0x105, 0x5A, 0, 0x5A00},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "width " << r.width << " offset " << std::hex << r.offset);
        auto m = machine_with(std::nullopt);
        Core1Loads bus(m.soc);
        uint32_t a = RAM + r.offset;
        if (r.width == 32)
            bus.write32(a, r.value);
        else if (r.width == 16)
            bus.write16(a, uint16_t(r.value));
        else
            bus.write8(a, uint8_t(r.value));
        EXPECT_EQ(m.soc.main.read32(0x100), r.word0);
        EXPECT_EQ(m.soc.main.read32(0x104), r.word1);
    }
}

TEST(Core1Loads, WordStoreAtTheRamEndKeepsTheBytesInside) {
    auto m = machine_with(std::nullopt);
    Core1Loads bus(m.soc);
    bus.write32(RAM + RAM_SIZE - 2, 0x11223344);
    EXPECT_EQ(m.soc.main.bytes[RAM_SIZE - 2], 0x44);
    EXPECT_EQ(m.soc.main.bytes[RAM_SIZE - 1], 0x33);
}

TEST(Core1Loads, UnalignedStoreIntoACodeWordMovesTheCodeGeneration) {
    // The store's last bytes land in the word after the one it starts in.
    auto m = machine_with(std::nullopt);
    m.soc.mark_code(RAM + 0x104, 4);
    uint64_t before = m.soc.ram_generation();
    Core1Loads bus(m.soc);
    bus.write32(RAM + 0x102, 0x11223344);
    EXPECT_NE(m.soc.ram_generation(), before);
}

TEST(Core1Loads, StrictMisalignedWordsUseTheAlignedWord) {
    auto m = machine_with(1.0);
    m.soc.measured = true;
    Core1Loads bus(m.soc);
    bus.write32(RAM + 0x102, 0x11223344);
    EXPECT_EQ(m.soc.main.read32(0x100), 0x11223344u);
    EXPECT_EQ(m.soc.main.read32(0x104), 0u);
    // The misaligned load draws at its own address and gives the aligned word, flipped.
    EXPECT_EQ(bus.read32(RAM + 0x102), 0x11223344u ^ (1u << 21));
    // Fetches at halfword addresses are ordinary: the four bytes at the address.
    EXPECT_EQ(bus.fetch32(RAM + 0x102), 0x00001122u);
    EXPECT_EQ(m.soc.flaky.drawn, 1u);
}

}  // namespace
