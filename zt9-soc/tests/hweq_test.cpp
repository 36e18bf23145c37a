#include "zt9/soc/hweq.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace zt9::soc::hweq {
namespace {

constexpr uint32_t RAM = 0x1C00000;
constexpr uint32_t IN = RAM + 0x1000, OUT = RAM + 0x20000, RECS = RAM + 0x30000;
constexpr uint32_t CTL = REGS, CSTRIDE = REGS + 4, AREA = REGS + 8, SSTRIDE = REGS + 12;
constexpr uint32_t INBASE = REGS + 16, OUTBASE = REGS + 20, COUNT = REGS + 24, RAMRECS = REGS + 28;

uint32_t f32(float v) { return std::bit_cast<uint32_t>(v); }
float as_f32(uint32_t w) { return std::bit_cast<float>(w); }

struct Fixture {
    hwdsp::VecMem mem{RAM, 0x40000};
    HwEq eq;

    void reg(uint32_t a, uint32_t v) { eq.write(a, v, 0, mem); }
    // Section record k (coefficient memory or RAM): gain, c1..c4, state words.
    void record(uint32_t k, std::array<float, 5> c, uint32_t s2 = 0, uint32_t s1 = 0, uint32_t w7 = 0) {
        const uint32_t a = k < MEM_RECORDS ? COEFS + 32 * k : eq.regs[7] + 32 * (k - MEM_RECORDS);
        std::array<uint32_t, 8> w{f32(c[0]), f32(c[1]), f32(c[2]), f32(c[3]), f32(c[4]), s2, s1, w7};
        for (uint32_t i = 0; i < 8; ++i) {
            if (k < MEM_RECORDS)
                eq.write(a + 4 * i, w[i], 0, mem);
            else
                mem.wr(a + 4 * i, w[i]);
        }
    }
    // One channel, float in and out, samples 4 bytes apart.
    void float_layout(uint32_t n) {
        reg(CSTRIDE, 0);
        reg(SSTRIDE, 4u << 16 | 4);
        reg(INBASE, IN);
        reg(OUTBASE, OUT);
        reg(COUNT, n - 1);
        reg(RAMRECS, RECS);
    }
    void start(uint32_t sections, uint32_t channels, unsigned in_fmt, unsigned out_fmt, uint64_t now = 0) {
        eq.write(CTL, HwEq::START | in_fmt << 4 | out_fmt << 6 | (channels - 1) << 8 | (sections - 1) << 16, now, mem);
    }
};

// A section against the textbook biquad (direct form I) with the same
// coefficients, over a long noise signal and across split starts.
TEST(HwEq, ASectionIsTheBiquadItsCoefficientsDescribe) {
    const float c0 = 0.37f, c4 = 1.6f, c2 = 0.81f, c3 = 1.21f, c1 = -0.46f;
    const double b0 = c0, b1 = double(c0) * c4, b2 = double(c0) * c2, a1 = -double(c3), a2 = -double(c1);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1000, 1000);
    std::vector<float> x(2000);
    for (float& v : x) v = d(rng);
    std::vector<double> want(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        want[i] = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x[i], y2 = y1, y1 = want[i];
    }

    Fixture f;
    f.record(0, {c0, c1, c2, c3, c4});
    for (uint32_t i = 0; i < x.size(); ++i) f.mem.wr(IN + 4 * i, f32(x[i]));
    // Two starts of half the samples each: the kept state joins them.
    const uint32_t half = uint32_t(x.size() / 2);
    for (uint32_t part = 0; part < 2; ++part) {
        f.float_layout(half);
        f.reg(INBASE, IN + 4 * half * part);
        f.reg(OUTBASE, OUT + 4 * half * part);
        f.start(1, 1, 2, 2, 1'000'000 * part);
        EXPECT_EQ(f.eq.coefs[7], MARKER);
    }
    for (uint32_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(as_f32(f.mem.rd(OUT + 4 * i)), want[i], 1e-5 * std::max(1.0, std::abs(want[i]))) << i;
    // The record holds the state as f32: s2 in word 5, s1 in word 6.
    const auto& st = f.eq.states.at(COEFS);
    EXPECT_EQ(f.eq.coefs[5], f32(float(st[1])));
    EXPECT_EQ(f.eq.coefs[6], f32(float(st[0])));
}

// Without the marker the state comes from words 5 and 6 in 2^-32 units; with
// it, from the block's own copy (the words are then ignored).
TEST(HwEq, TheMarkerDecidesWhereTheStateComesFrom) {
    Fixture f;
    f.record(0, {1, 0, 0, 0, 0}, 0x80000000, 0x80000000);
    f.mem.wr(IN, f32(3.0f));
    f.mem.wr(IN + 4, f32(3.0f));
    f.float_layout(2);
    f.start(1, 1, 2, 2);
    EXPECT_EQ(as_f32(f.mem.rd(OUT)), 2.5f);  // x - 0.5 (s1), and s2 = -0.5 moves into s1
    EXPECT_EQ(as_f32(f.mem.rd(OUT + 4)), 2.5f);
    EXPECT_EQ(f.eq.coefs[7], MARKER);

    // The marker stays: the words written back are not read again.
    f.eq.coefs[6] = f32(100.0f);
    f.start(1, 1, 2, 2, 1000);
    EXPECT_EQ(as_f32(f.mem.rd(OUT)), 3.0f);
    // Overwriting word 7 hands the state back to words 5 and 6.
    f.record(0, {1, 0, 0, 0, 0}, 0, 0x40000000, 0);
    f.start(1, 1, 2, 2, 2000);
    EXPECT_EQ(as_f32(f.mem.rd(OUT)), 3.25f);
}

TEST(HwEq, OutputFormatsRoundAndLimit) {
    // Not-a-number last: it poisons the section's state from there on.
    const float in[] = {40000.0f, -2.5f, 2.5f, -40000.0f, 0.49f, 3e9f, -3e9f, std::nanf("")};
    const int32_t s16[] = {32767, -3, 3, -32768, 0, 32767, -32768, 0};
    const int64_t s32[] = {40000, -3, 3, -40000, 0, 2147483647, -2147483648ll, 0};
    for (unsigned fmt : {FMT_S16, FMT_S32}) {
        Fixture f;
        f.record(0, {1, 0, 0, 0, 0});
        for (uint32_t i = 0; i < std::size(in); ++i) f.mem.wr(IN + 4 * i, f32(in[i]));
        for (uint32_t i = 0; i < std::size(in); ++i) f.mem.wr(OUT + 4 * i, 0x5555AAAA);
        f.float_layout(uint32_t(std::size(in)));
        f.start(1, 1, 2, fmt);
        for (uint32_t i = 0; i < std::size(in); ++i) {
            const uint32_t w = f.mem.rd(OUT + 4 * i);
            if (fmt == FMT_S16) {
                EXPECT_EQ(int16_t(w), s16[i]) << i;
                EXPECT_EQ(w >> 16, 0x5555u) << "the other half of the word stays";
            } else {
                EXPECT_EQ(int32_t(w), s32[i]) << i;
            }
        }
    }
    // 16-bit input: the half of its word that bit 1 picks.
    Fixture f;
    f.record(0, {2, 0, 0, 0, 0});
    f.mem.wr(IN, 0xFFFE0003);  // samples 3, -2 two bytes apart
    f.float_layout(2);
    f.reg(SSTRIDE, 4u << 16 | 2);
    f.start(1, 1, FMT_S16, FMT_S32);
    EXPECT_EQ(int32_t(f.mem.rd(OUT)), 6);
    EXPECT_EQ(int32_t(f.mem.rd(OUT + 4)), -4);
}

TEST(HwEq, StartRulesAndDoneTime) {
    Fixture f;
    f.float_layout(1);
    f.reg(COUNT, 0xFFFF);  // N = 0: only the fixed time
    const uint64_t reads = f.mem.reads, writes = f.mem.writes;
    f.start(1, 1, 2, 2, 50);
    EXPECT_EQ(f.mem.reads, reads);
    EXPECT_EQ(f.mem.writes, writes);
    EXPECT_EQ(f.eq.done_time, 150u);
    EXPECT_EQ(f.eq.coefs[7], 0u);

    // Busy: a second start before the finish time starts nothing.
    f.reg(COUNT, 255);
    f.start(4, 6, 2, 2, 100);
    EXPECT_EQ(f.eq.runs, 1u);
    f.start(4, 6, 2, 2, 150);
    EXPECT_EQ(f.eq.runs, 2u);
    EXPECT_EQ(f.eq.done_time, 150u + 172132);
    const uint32_t ctl = HwEq::START | 2u << 4 | 2u << 6 | 5u << 8 | 3u << 16;
    EXPECT_EQ(f.eq.read(CTL, 150 + 172131), ctl);
    EXPECT_EQ(f.eq.read(CTL, 150 + 172132), (ctl & ~1u) | HwEq::DONE);
    // Bits 0 and 31: stored without bit 31, nothing starts.
    f.eq.write(CTL, 0x80000001u, 500000, f.mem);
    EXPECT_EQ(f.eq.runs, 2u);
    EXPECT_EQ(f.eq.regs[0], 1u);
    EXPECT_EQ(f.eq.read(CTL, 500000), HwEq::DONE);
    // Bit 30 clears the done flag.
    f.eq.write(CTL, 0x40000000u, 500000, f.mem);
    EXPECT_EQ(f.eq.read(CTL, 500000), 0u);

    f.eq.chip_reset();
    EXPECT_EQ(f.eq.read(CTL, 0), 0u);
    EXPECT_EQ(f.eq.read(INBASE, 0), 0u);
    EXPECT_EQ(f.eq.coefs[7], MARKER);  // the coefficients and states stay
    EXPECT_FALSE(f.eq.states.empty());
}

// Four sections for six channels: records 20 to 23 come from RAM; the
// channels read their input from slots that wrap around the input area.
TEST(HwEq, RecordsBeyondTwentyLieInRamAndChannelsWrapTheirSlots) {
    Fixture f;
    f.reg(RAMRECS, RECS);
    for (uint32_t k = 0; k < 24; ++k) f.record(k, {k % 4 == 0 ? float(k / 4 + 1) : 1.0f, 0, 0, 0, 0});
    for (uint32_t slot = 0; slot < 4; ++slot) f.mem.wr(IN + 0x40 * slot, f32(float(100 * (slot + 1))));
    f.reg(CSTRIDE, 4u << 16 | 0x40);
    f.reg(AREA, 0x80);  // three slots
    f.reg(SSTRIDE, 0);
    f.reg(INBASE, IN);
    f.reg(OUTBASE, OUT);
    f.reg(COUNT, 0);
    f.start(4, 6, 2, 2);
    const float slot_value[] = {100, 200, 300, 100, 200, 300};
    for (uint32_t ch = 0; ch < 6; ++ch) EXPECT_EQ(as_f32(f.mem.rd(OUT + 4 * ch)), slot_value[ch] * float(ch + 1)) << ch;
    for (uint32_t k = 20; k < 24; ++k) EXPECT_EQ(f.mem.rd(RECS + 32 * (k - 20) + 28), MARKER) << k;
    EXPECT_EQ(f.eq.states.size(), 24u);
    EXPECT_TRUE(f.eq.states.contains(RECS + 96));
}

TEST(HwEq, TheStateMapIsBounded) {
    Fixture f;
    f.float_layout(1);
    for (uint32_t run = 0; run < 17; ++run) {
        f.reg(RAMRECS, RAM + 0x100 + 32 * 1004 * run);  // every run uses fresh records
        f.start(64, 16, 2, 2, 1'000'000'000ull * run);
        ASSERT_LE(f.eq.states.size(), STATES_KEPT);
    }
    EXPECT_LT(f.eq.states.size(), 20u + 1004 * 16);  // it was emptied once
}

}  // namespace
}  // namespace zt9::soc::hweq
