#include "zt9/soc/hwsrc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace zt9::soc::hwsrc {
namespace {

using hwsrc_kernel::KERNEL;

constexpr uint32_t RAM = 0x1C00000;
constexpr uint32_t HIST = RAM + 0x100, IN = RAM + 0x1000, OUT = RAM + 0x20000;

uint32_t reg(uint32_t r) { return BASE + 4 * r; }
uint32_t control(uint32_t channels, uint32_t phase, uint32_t h) {
    return (channels - 1) | HwSrc::START | (phase & 0x1FFFF) << 8 | h << 26;
}
uint32_t phase_of(uint32_t ctl) { return (ctl >> 8) & 0x1FFFF; }
uint32_t index_of(uint32_t ctl) { return (ctl >> 26) & 31; }

struct Fixture {
    hwdsp::VecMem mem{RAM, 0x40000};
    HwSrc src;

    void set(uint32_t r, uint32_t v) { src.write(reg(r), v, 0, mem); }
    int16_t in_sample(uint32_t i) { return hwdsp::load_half(mem, IN + 2 * i); }
    int16_t out(uint32_t i) { return hwdsp::load_half(mem, OUT + 2 * i); }
    void put(uint32_t i, int16_t v) { hwdsp::store_half(mem, IN + 2 * i, v); }
    // Mono, samples back to back, the given ratio.
    void mono(uint32_t units, uint32_t step, uint32_t avail, uint32_t wanted) {
        set(RATIO, units << 16 | step);
        set(IN_LAYOUT, 1);
        set(OUT_LAYOUT, 1);
        set(IN_ADDR, IN);
        set(OUT_ADDR, OUT);
        set(IN_AVAIL, avail);
        set(OUT_WANTED, wanted);
        set(HISTORY, HIST);
    }
    void start(uint32_t ctl, uint64_t now = 0) { src.write(reg(CONTROL), ctl, now, mem); }
};

// ------------------------------------------------------------------ the kernel

TEST(HwSrcKernel, HoldsTheKnownEntriesAndItsStatedShape) {
    const int32_t whole[] = {-1898140, 2884748, -3502385, 4296483, -5076289, 5926008, -6682049, 7474760, -8061706,
                             8652939,  -9004802, 9278662, 1064373525, 9275869, -9008638, 8648944, -8053133, 7470672,
                             -6679507, 5936299,  -5078085, 4295707, -3501913, 2885094, -2007422};
    ASSERT_EQ(KERNEL.size(), 6145u);
    for (uint32_t t = 0; t < 25; ++t) EXPECT_EQ(KERNEL[256 * t], whole[t]) << "tap " << t;
    EXPECT_EQ(KERNEL[2944], 681641421);
    EXPECT_EQ(KERNEL[3200], 681638278);
    // The peak is the centre alone.
    for (uint32_t k = 0; k < KERNEL.size(); ++k)
        if (k != 3072) {
            ASSERT_LT(KERNEL[k], KERNEL[3072]) << k;
        }
    // Symmetric about the centre within the known entries' own deviation.
    int64_t worst = 0;
    for (uint32_t k = 0; k < KERNEL.size(); ++k) worst = std::max<int64_t>(worst, std::abs(int64_t{KERNEL[k]} - KERNEL[6144 - k]));
    EXPECT_LE(worst, 109282);
    // Unit gain at every phase: the 24 taps sum to 0.9989 .. 1.0010 (to four places).
    for (uint32_t p = 0; p < 256; ++p) {
        int64_t sum = 0;
        for (uint32_t i = 0; i < 24; ++i) sum += KERNEL[p + 256 * i];
        EXPECT_GE(double(sum) / 0x1p30, 0.99885) << "phase " << p;
        EXPECT_LT(double(sum) / 0x1p30, 1.00105) << "phase " << p;
    }
    // Smooth: no step between neighbours bends more than the peak itself does.
    int64_t bend = 0;
    for (uint32_t k = 1; k + 1 < KERNEL.size(); ++k)
        bend = std::max<int64_t>(bend, std::abs(int64_t{KERNEL[k + 1]} - 2 * int64_t{KERNEL[k]} + KERNEL[k - 1]));
    EXPECT_EQ(bend, std::abs(int64_t{KERNEL[3073]} - 2 * int64_t{KERNEL[3072]} + KERNEL[3071]));
}

// ------------------------------------------------------------------ conversion

// At ratio 1 with phase 0 every tap lies on a whole kernel step: an impulse
// comes out as the whole-tap entries, newest input first.
TEST(HwSrc, AnImpulseAtRatioOneGivesTheWholeTapEntries) {
    const int16_t want[] = {-29, 44, -53, 66, -77, 90, -102, 114, -123, 132, -137, 142,
                            16241, 142, -137, 132, -123, 114, -102, 91, -77, 66, -53, 44};
    Fixture f;
    f.put(0, 16384);
    f.mono(0x8000, 0x8000, 30, 25);
    f.start(control(1, 0, 0));
    EXPECT_EQ(f.out(0), 0);  // the first output needs no input yet
    for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(f.out(i + 1), want[i]) << i;
    EXPECT_EQ(f.src.regs[IN_AVAIL], 30u - 24);
    EXPECT_EQ(f.src.regs[OUT_WANTED], 0u);
    EXPECT_EQ(f.src.done_time, HwSrc::duration(1, 25, 24));
    const uint32_t ctl = f.src.read(reg(CONTROL), 0);
    EXPECT_EQ(ctl & (HwSrc::START | HwSrc::CLEAR_DONE), 0u);
    EXPECT_EQ(ctl & HwSrc::DONE, 0u);  // not yet
    EXPECT_EQ(f.src.read(reg(CONTROL), f.src.done_time) & 0xC8, HwSrc::DONE);
    EXPECT_EQ(phase_of(ctl), 0x8000u);  // the next output takes the next input
    EXPECT_EQ(index_of(ctl), 0u);       // 24 inputs went round the history once
}

TEST(HwSrc, OutputsRoundDownFromAHalfAndSaturate) {
    EXPECT_EQ(HwSrc::output(40000.4), 32767);
    EXPECT_EQ(HwSrc::output(-40000.4), -32768);
    EXPECT_EQ(HwSrc::output(-0.5), 0);
    EXPECT_EQ(HwSrc::output(-0.6), -1);
    EXPECT_EQ(HwSrc::output(0.5), 1);
    EXPECT_EQ(HwSrc::output(std::nan("")), 0);
}

TEST(HwSrc, EdgesOfAStart) {
    {  // Nothing wanted: the history goes back unchanged and no time passes.
        Fixture f;
        for (uint32_t w = 0; w < 12; ++w) f.mem.wr(HIST + 4 * w, 0x10001 * w);
        f.mono(0x8000, 0x8000, 5, 0);
        f.start(control(1, 0x9000, 3) | 0x30, 777);
        for (uint32_t w = 0; w < 12; ++w) EXPECT_EQ(f.mem.rd(HIST + 4 * w), 0x10001 * w);
        EXPECT_EQ(f.src.done_time, 777u);
        EXPECT_EQ(f.src.regs[IN_AVAIL], 5u);
        EXPECT_EQ(f.src.read(reg(CONTROL), 777), (3u << 26 | 0x9000u << 8 | 0x30) | HwSrc::DONE);
    }
    {  // One input with P >= U: it is taken, and the start stops before any output.
        Fixture f;
        f.put(0, 1000);
        f.mono(0x8000, 0x8000, 1, 10);
        f.mem.wr(OUT, 0x7777);
        f.start(control(1, 0x8000, 0));
        EXPECT_EQ(f.src.regs[IN_AVAIL], 0u);
        EXPECT_EQ(f.src.regs[OUT_WANTED], 10u);
        EXPECT_EQ(f.mem.rd(OUT), 0x7777u);
        const uint32_t ctl = f.src.regs[CONTROL];
        EXPECT_EQ(phase_of(ctl), 0u);
        EXPECT_EQ(index_of(ctl), 23u);
        EXPECT_EQ(f.mem.rd(HIST + 44) >> 16, 1000u);  // history position 23
        EXPECT_EQ(f.src.done_time, 40u);
        // The next start goes on from there: its first output uses that input.
        f.set(IN_AVAIL, 5);
        f.set(IN_ADDR, IN + 2);
        f.start(ctl | HwSrc::START);
        EXPECT_EQ(f.out(0), int16_t(std::lround(1000.0 * KERNEL[0] / 0x1p30)));
    }
    {  // History index 25 counts as 1.
        Fixture f;
        f.mem.wr(HIST, 16384u << 16);  // position 1
        f.mono(0x8000, 0x8000, 0, 1);
        f.start(control(1, 0, 25));
        EXPECT_EQ(f.out(0), -29);
        EXPECT_EQ(index_of(f.src.regs[CONTROL]), 1u);
    }
}

// One start moves at most 524,288 outputs and as many inputs; what is left
// stays in the counts.
TEST(HwSrc, AStartIsBounded) {
    Fixture f;
    f.mono(0x8000, 0x8000, 700000, 600000);
    f.set(IN_LAYOUT, 0);  // every input from one place, every output to one place
    f.set(OUT_LAYOUT, 0);
    f.start(control(1, 0, 0));
    EXPECT_EQ(f.src.regs[OUT_WANTED], 75712u);
    EXPECT_EQ(f.src.regs[IN_AVAIL], 700000u - 524287);
    EXPECT_EQ(f.src.done_time, HwSrc::duration(1, 524288, 524287));

    // Taking two inputs an output, the input limit ends the start first.
    f.set(RATIO, 0x4000u << 16 | 0x8000);
    f.set(IN_AVAIL, 700000);
    f.set(OUT_WANTED, 600000);
    f.start(control(1, 0, 0), 10);
    EXPECT_EQ(f.src.regs[IN_AVAIL], 700000u - 524288);
    EXPECT_EQ(f.src.regs[OUT_WANTED], 600000u - 262145);  // the first output needed no input
    EXPECT_EQ(f.src.done_time, 10 + HwSrc::duration(1, 262145, 524288));
}

TEST(HwSrc, CostOfAStereoStart) {
    EXPECT_EQ(HwSrc::duration(2, 100, 100), 116000u);
    Fixture f;
    f.mono(0x8000, 0x8000, 101, 100);
    f.set(IN_LAYOUT, 1u << 16 | 2);  // interleaved stereo
    f.start(control(2, 0x8000, 0), 1000);
    EXPECT_EQ(f.src.regs[IN_AVAIL], 1u);
    EXPECT_EQ(f.src.done_time, 1000u + 116000);
}

// Interleaved stereo in, planar out: each channel keeps its own history.
TEST(HwSrc, ChannelsStayApart) {
    Fixture f;
    f.put(0, 16384);  // left impulse, right silent
    f.put(3, -16384);  // right impulse one input later
    f.mono(0x8000, 0x8000, 40, 30);
    f.set(IN_LAYOUT, 1u << 16 | 2);
    f.set(OUT_LAYOUT, 64u << 16 | 1);
    f.start(control(2, 0x8000, 0));
    EXPECT_EQ(f.out(12), 16241);  // left centre tap, 12 outputs after its input
    EXPECT_EQ(f.out(13), 142);
    EXPECT_EQ(f.out(64 + 0), 0);  // right: its impulse one output later
    EXPECT_EQ(f.out(64 + 12), -142);
    EXPECT_EQ(f.out(64 + 13), -16241);
}

// A 1 kHz sine at 44.1 kHz converted to 48 kHz in several starts: the
// output's frequency, measured from its zero crossings, is still 1 kHz, its
// level unchanged, and the pieces join as one stream would.
TEST(HwSrc, ASineKeepsItsFrequencyFrom44100To48000) {
    constexpr uint32_t INPUTS = 8820, OUTPUTS = 9000;
    constexpr double HZ = 1000, AMP = 20000;
    Fixture f;
    for (uint32_t i = 0; i < INPUTS; ++i) f.put(i, int16_t(std::lround(AMP * std::sin(2 * std::numbers::pi * HZ * i / 44100))));
    f.mono(48000, 44100, INPUTS, OUTPUTS);
    uint32_t ctl = control(1, 0, 0);
    for (uint32_t piece = 0; f.src.regs[OUT_WANTED] > 0; ++piece) {
        ASSERT_LT(piece, 100u);
        const uint32_t now_wanted = std::min<uint32_t>(f.src.regs[OUT_WANTED], 700);
        const uint32_t left = f.src.regs[OUT_WANTED] - now_wanted;
        const uint32_t done_out = OUTPUTS - f.src.regs[OUT_WANTED];
        f.set(OUT_WANTED, now_wanted);
        f.set(OUT_ADDR, OUT + 2 * done_out);
        const uint32_t avail_before = f.src.regs[IN_AVAIL];
        f.start(ctl);
        ctl = f.src.regs[CONTROL] | HwSrc::START;
        f.set(IN_ADDR, f.src.regs[IN_ADDR] + 2 * (avail_before - f.src.regs[IN_AVAIL]));
        f.set(OUT_WANTED, f.src.regs[OUT_WANTED] + left);
    }
    std::vector<double> y(OUTPUTS);
    for (uint32_t i = 0; i < OUTPUTS; ++i) y[i] = f.out(i);
    // Zero crossings upwards, placed by linear interpolation, past the filter's delay.
    std::vector<double> ups;
    double peak = 0;
    for (uint32_t i = 100; i + 1 < OUTPUTS; ++i) {
        peak = std::max(peak, std::abs(y[i]));
        if (y[i] < 0 && y[i + 1] >= 0) ups.push_back(i + y[i] / (y[i] - y[i + 1]));
    }
    ASSERT_GE(ups.size(), 100u);
    const double period = (ups.back() - ups.front()) / double(ups.size() - 1);
    EXPECT_NEAR(48000 / period, HZ, 0.05);
    EXPECT_NEAR(peak, AMP, AMP * 0.01);
}

}  // namespace
}  // namespace zt9::soc::hwsrc
