#include "zt9/soc/leds.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace zt9::soc::leds {
namespace {

constexpr uint64_t CLOCK = 240'000'000;

// The GPIO side as the peripheral block drives it: port A and port H data, the
// row shift register clocked by port A bit 3 (data on bit 4) and the row latch
// loaded on a rising port A bit 1. Every data write credits the LEDs first.
struct Gpio {
    Leds leds;
    uint32_t pa = 0, ph = 0;
    uint16_t shift = 0xFFFF, latch = 0xFFFF;

    Drive drive() const { return {columns_of(pa, ph), latch}; }

    void write_pa(uint64_t now, uint32_t v) {
        leds.credit(now, drive());
        uint32_t old = pa;
        pa = v;
        if (!(old & 8) && (v & 8)) shift = static_cast<uint16_t>((shift << 1) | ((v >> 4) & 1));
        if (!(old & 2) && (v & 2)) latch = shift;
    }
    void write_ph(uint64_t now, uint32_t v) {
        leds.credit(now, drive());
        ph = v;
    }
    // Shifts a row word in (most significant bit first) and latches it, with the
    // column bits of port A kept as they are.
    void load_rows(uint64_t now, uint16_t rows) {
        uint32_t keep = pa & ~0x1Au;
        for (int b = 15; b >= 0; --b) {
            uint32_t bit = ((rows >> b) & 1u) << 4;
            write_pa(now, keep | bit);
            write_pa(now, keep | bit | 8);
        }
        write_pa(now, keep);
        write_pa(now, keep | 2);
        write_pa(now, keep);
    }
    // Drives exactly the given columns (1..4) from now on.
    void drive_columns(uint64_t now, std::initializer_list<int> cols) {
        uint32_t a = pa & ~((1u << 9) | (1u << 10)), h = ph & ~((1u << 6) | (1u << 9));
        for (int c : cols) {
            if (c == 1) a |= 1u << 9;
            if (c == 2) a |= 1u << 10;
            if (c == 3) h |= 1u << 6;
            if (c == 4) h |= 1u << 9;
        }
        write_ph(now, h);
        write_pa(now, a);
    }
};

// Row latch word with the given row lines active (their bits 0).
uint16_t rows_active(std::initializer_list<int> rows) {
    uint16_t latch = 0xFFFF;
    for (int r : rows) latch = static_cast<uint16_t>(latch & ~(1u << r));
    return latch;
}

TEST(Leds, EveryControlHasOneMatrixPlace) {
    std::array<int, LED_COUNT> seen{};
    for (const auto& row : POSITIONS)
        for (int8_t led : row)
            if (led != NO_CONTROL) ++seen[static_cast<std::size_t>(led)];
    for (std::size_t i = 0; i < LED_COUNT; ++i) EXPECT_EQ(seen[i], 1) << "LED " << i;
}

TEST(Leds, ColumnsComeFromPortAAndPortHBits) {
    struct Case {
        uint32_t pa, ph;
        uint8_t columns;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1u << 9, 0, 0b0001},
        {1u << 10, 0, 0b0010},
        {0, 1u << 6, 0b0100},
        {0, 1u << 9, 0b1000},
        // Other bits of the words drive nothing; port H bit 10 and port A bit 6 are not columns.
        {~((1u << 9) | (1u << 10)), ~((1u << 6) | (1u << 9)), 0},
        {0xFFFFFFFF, 0xFFFFFFFF, 0b1111},
    };
    for (const Case& c : cases) EXPECT_EQ(columns_of(c.pa, c.ph), c.columns) << c.pa << " " << c.ph;
}

TEST(Leds, MultiplexedScanGivesEachLedItsShareOfTime) {
    // A scan of 1000 cycles, four times over: column 1 with rows 0 and 2 for 250
    // cycles, column 2 with row 0 for 500, then 250 cycles with no column driven.
    Gpio g;
    uint64_t t = 0;
    for (int cycle = 0; cycle < 4; ++cycle) {
        g.drive_columns(t, {});
        g.load_rows(t, rows_active({0, 2}));
        g.drive_columns(t, {1});
        t += 250;
        g.drive_columns(t, {});
        g.load_rows(t, rows_active({0}));
        g.drive_columns(t, {2});
        t += 500;
        g.drive_columns(t, {});
        t += 250;
    }
    Levels m = g.leds.peek(t, g.drive());
    for (std::size_t i = 0; i < LED_COUNT; ++i) {
        float want = 0.0f;
        if (i == 5 || i == 4) want = 0.25f;  // row 0 / row 2, column 1
        if (i == 34) want = 0.5f;            // row 0, column 2
        EXPECT_FLOAT_EQ(m[i], want) << "LED " << i;
    }
}

TEST(Leds, WholePeriodReadsOneAndPeekKeepsThePeriod) {
    Gpio g;
    g.load_rows(0, rows_active({3}));
    g.drive_columns(0, {4});  // LED 14 (row 3, column 4)
    EXPECT_FLOAT_EQ(g.leds.peek(1000, g.drive())[14], 1.0f);
    // A peek starts no new period: the share is still measured from 0.
    g.drive_columns(1000, {});
    EXPECT_FLOAT_EQ(g.leds.peek(4000, g.drive())[14], 0.25f);
}

TEST(Leds, TimeWithoutColumnsLeavesThePendingStateAlone) {
    Gpio g;
    g.load_rows(0, rows_active({1}));
    g.drive_columns(0, {3});  // LED 24
    g.drive_columns(100, {});
    // Undriven time; the rows even change meanwhile, but nothing is lit.
    g.load_rows(150, rows_active({5}));
    g.load_rows(200, rows_active({1}));
    g.drive_columns(200, {3});
    Levels m = g.leds.peek(400, g.drive());
    EXPECT_FLOAT_EQ(m[24], 300.0f / 400.0f);
    EXPECT_FLOAT_EQ(m[28], 0.0f);  // row 5, column 3 was never driven
}

TEST(Leds, ShownJumpsOnLargeChangesAndSmoothsSmallOnes) {
    constexpr uint64_t MS40 = CLOCK / 25;  // 40 ms
    Gpio g;
    g.load_rows(0, rows_active({0}));
    g.drive_columns(0, {4});  // LED 0
    Levels s = g.leds.shown(MS40, g.drive(), CLOCK);
    EXPECT_FLOAT_EQ(s[0], 1.0f);  // from 0 to 1: a jump
    // The next 40 ms lit 98% of the time: a change of 0.02 moves by (1 - e^-1).
    uint64_t t = MS40;
    g.drive_columns(t + MS40 * 98 / 100, {});
    s = g.leds.shown(t + MS40, g.drive(), CLOCK);
    EXPECT_NEAR(s[0], 1.0f - 0.02f * (1.0f - std::exp(-1.0f)), 1e-5);
    EXPECT_FLOAT_EQ(g.leds.last_shown()[0], s[0]);
    // Then dark for 40 ms: a jump to 0.
    s = g.leds.shown(t + 2 * MS40, g.drive(), CLOCK);
    EXPECT_FLOAT_EQ(s[0], 0.0f);
}

TEST(Leds, LooksAtTheSameInstantDivideByOne) {
    Gpio g;
    g.load_rows(0, rows_active({0}));
    g.drive_columns(0, {4});
    g.leds.shown(500, g.drive(), CLOCK);
    Levels m = g.leds.peek(500, g.drive());
    EXPECT_FLOAT_EQ(m[0], 0.0f);
    EXPECT_FALSE(std::isnan(m[0]));
    // At power-on, a look at time 0 is no division by zero either.
    Leds fresh;
    Levels z = fresh.shown(0, Drive{}, CLOCK);
    for (float v : z) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace zt9::soc::leds
