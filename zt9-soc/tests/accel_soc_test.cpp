// The accelerator blocks as the chip wires them: register windows, the cycle
// count they see, the chip as their memory view, chip reset.
#include "zt9/soc/soc.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zt9::soc {
namespace {

constexpr uint64_t RAM = 0x80000;
constexpr uint32_t LIST = MAIN_BASE + 0x100;
constexpr uint32_t DATA = MAIN_BASE + 0x1000;
constexpr uint32_t DSP_CTL = 0x1EE0400, DSP_LIST = 0x1EE0404, DSP_K = 0x1EE0408;

// One vector job record at `rec`: A + B (kind 0) of 32-bit elements into `out`.
void add_job(Soc& soc, uint32_t rec, uint32_t a, uint32_t b, uint32_t out, uint32_t length) {
    soc.write32(rec, 2u << 6 | 2u << 8 | 2u << 10);
    soc.write32(rec + 4, a);
    soc.write32(rec + 8, b);
    soc.write32(rec + 12, out);
    soc.write32(rec + 16, length);
    soc.write32(rec + 20, 0);
}

TEST(AccelSoc, DspJobRunsOnTheChipAndReadsBusyInCycles) {
    Soc soc(RAM, {});
    soc.periph.units_per_cycle = 8;  // measured timing: the block counts cycles, not units
    soc.periph.now = 8000;
    for (uint32_t i = 0; i < 8; ++i) soc.write32(DATA + 8 * i, 100);  // flat spectrum
    soc.write32(LIST, 8u << 16 | hwdsp::T_INVERSE);
    soc.write32(LIST + 4, DATA);
    soc.write32(LIST + 8, DATA + 0x100);
    soc.write32(DSP_LIST, LIST);
    soc.write32(DSP_CTL, 0x141);
    EXPECT_EQ(soc.read32(DATA + 0x100), 100u);  // the impulse, at once
    EXPECT_EQ(soc.read32(DATA + 0x108), 0u);
    const uint64_t done = 1000 + hwdsp::transform_cost(8, false);
    EXPECT_EQ(soc.dsp.done_time, done);
    soc.periph.now = done * 8 - 1;
    EXPECT_EQ(soc.read32(DSP_CTL) & 0x10081, 0x1u);
    soc.periph.now = done * 8;
    EXPECT_EQ(soc.read32(DSP_CTL) & 0x10081, 0x10080u);
    EXPECT_EQ(soc.read32(DSP_LIST), LIST);
    // Byte stores merge into the register's word.
    soc.write32(DSP_K, 0x11223344);
    soc.write8(DSP_K + 1, 0xAA);
    EXPECT_EQ(soc.read32(DSP_K), 0x1122AA44u);
    EXPECT_EQ(soc.read8(DSP_CTL + 2), 0x01u);  // bit 16
}

// A list that writes the block's own registers does not start it again: the
// block is apart while it runs.
TEST(AccelSoc, DspListWritingItsOwnRegistersDoesNotRecurse) {
    Soc soc(RAM, {});
    // Job 0 writes A + B = start | vector | clear into the control register,
    // job 1 writes the list address into the list register.
    soc.write32(DATA, 0x49);
    soc.write32(DATA + 4, 0);
    soc.write32(DATA + 8, 0x1234);
    add_job(soc, LIST, DATA, DATA + 4, DSP_CTL, 1);
    add_job(soc, LIST + 32, DATA + 8, DATA + 4, DSP_LIST, 1);
    add_job(soc, LIST + 64, DATA + 8, DATA + 8, DATA + 12, 1);
    soc.write32(DSP_LIST, LIST);
    soc.write32(DSP_CTL, 0x349);
    EXPECT_EQ(soc.dsp.jobs_run, 3u);
    EXPECT_EQ(soc.read32(DATA + 12), 0x2468u);  // later jobs of the list still ran
    EXPECT_EQ(soc.dsp.list, LIST);
}

// Guest addresses reach only what the chip decodes: main RAM (cut at its
// end), RAM2 and RAM3, registers; the flash window and holes are refused.
TEST(AccelSoc, DspOutputOutsideMainRamGoesWhereTheChipSendsIt) {
    Soc soc(RAM, std::vector<uint8_t>(0x1000, 0x5A));
    soc.write32(DATA, 7);
    soc.write32(DATA + 4, 8);
    const uint32_t outs[] = {RAM2_BASE + 0x10, RAM3_BASE + 0x20, MAIN_BASE + uint32_t(RAM) - 2, XIP_BASE + 0x10, 0x10, 0x7000000};
    for (uint32_t i = 0; i < std::size(outs); ++i) add_job(soc, LIST + 32 * i, DATA, DATA + 4, outs[i], 1);
    soc.write32(DSP_LIST, LIST);
    soc.write32(DSP_CTL, 0x9 | uint32_t(std::size(outs)) << 8);
    EXPECT_EQ(soc.dsp.jobs_run, std::size(outs));
    EXPECT_EQ(soc.ram2.read32(0x10), 15u);
    EXPECT_EQ(soc.ram3.read32(0x20), 15u);
    EXPECT_EQ(soc.main.read16(uint32_t(RAM) - 2), 15u);  // the two bytes inside
    EXPECT_EQ(soc.read32(XIP_BASE + 0x10), 0x5A5A5A5Au);  // flash is not written through stores
    EXPECT_FALSE(soc.unknown.empty());
}

// Sixteen-bit stereo in RAM through one gain section per channel, the
// coefficients written through the chip's coefficient window.
TEST(AccelSoc, EqualiserFiltersSamplesInRam) {
    Soc soc(RAM, {});
    soc.periph.now = 5000;
    const uint32_t gains[] = {0x40000000 /* 2.0f */, 0xBF000000 /* -0.5f */};
    for (uint32_t ch = 0; ch < 2; ++ch) soc.write32(0x1E800 + 32 * ch, gains[ch]);
    const int16_t in[] = {100, -300, 7, 9, -20000, 20001};  // interleaved left, right
    for (uint32_t i = 0; i < 6; ++i) soc.write16(DATA + 2 * i, uint16_t(in[i]));
    soc.write32(0x1E004, 2u << 16 | 2);  // channels two bytes apart
    soc.write32(0x1E008, 2);             // two input slots
    soc.write32(0x1E00C, 4u << 16 | 4);  // samples four bytes apart
    soc.write32(0x1E010, DATA);
    soc.write32(0x1E014, DATA + 0x100);
    soc.write32(0x1E018, 2);
    soc.write32(0x1E000, 0x101);  // start, 16-bit in and out, two channels, one section each
    const int16_t want[] = {200, 150, 14, -5, -32768, -10001};  // -10000.5 rounds away from zero
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(int16_t(soc.read16(DATA + 0x100 + 2 * i)), want[i]) << i;
    EXPECT_EQ(soc.read32(0x1E81C), hweq::MARKER);
    const uint64_t done = 5000 + hweq::HwEq::duration(1, 3, 2);
    EXPECT_EQ(soc.read32(0x1E000), 0x101u);
    soc.periph.now = done;
    EXPECT_EQ(soc.read32(0x1E000), 0x80000100u);
}

// The converter's history lives in the firmware's RAM and its position in
// the registers; the done bit waits for the cycle count.
TEST(AccelSoc, SampleRateConverterRunsOnTheChip) {
    Soc soc(RAM, {});
    soc.periph.units_per_cycle = 8;
    soc.periph.now = 800;
    const uint32_t hist = DATA + 0x800, out = DATA + 0x400;
    soc.write16(DATA, 16384);
    soc.write32(0x14304, 0x8000u << 16 | 0x8000);  // ratio 1
    soc.write32(0x14308, 1);
    soc.write32(0x1430C, 1);
    soc.write32(0x14310, DATA);
    soc.write32(0x14314, 20);
    soc.write32(0x14318, out);
    soc.write32(0x1431C, 13);
    soc.write32(0x14320, hist);
    soc.write32(0x14300, 0x8 | 0x8000u << 8);  // start at phase U: every output takes an input
    EXPECT_EQ(int16_t(soc.read16(out)), -29);
    EXPECT_EQ(int16_t(soc.read16(out + 24)), 16241);
    EXPECT_EQ(soc.read32(0x14314), 20u - 13);
    EXPECT_EQ(soc.read32(0x1431C), 0u);
    EXPECT_EQ(soc.read16(hist + 2 * 23), 16384u);  // the first input went to position 23
    const uint64_t done = 100 + hwsrc::HwSrc::duration(1, 13, 13);
    EXPECT_EQ(soc.read32(0x14300), 11u << 26 | 0x8000u << 8);
    soc.periph.now = 8 * done;
    EXPECT_EQ(soc.read32(0x14300), 11u << 26 | 0x8000u << 8 | 0x80);
}

TEST(AccelSoc, ChipResetClearsTheBlocksRegistersButNotTheirCounters) {
    Soc soc(RAM, {});
    core::Cpu cpu(0x2000120);
    soc.take_boot(cpu);
    ASSERT_TRUE(soc.boot);
    add_job(soc, LIST, DATA, DATA, DATA + 8, 1);
    soc.write32(DSP_K, 5);
    soc.write32(DSP_LIST, LIST);
    soc.write32(DSP_CTL, 0x49);
    ASSERT_EQ(soc.dsp.jobs_run, 1u);
    for (uint32_t r = 1; r < 9; ++r) soc.write32(0x14300 + 4 * r, r);
    soc.write32(0x14300, 0x8);
    ASSERT_EQ(soc.src.runs, 1u);
    soc.request_reset(p33::REASON_WATCHDOG);
    ASSERT_TRUE(soc.chip_reset(cpu));
    for (uint32_t r = 0; r < 9; ++r) EXPECT_EQ(soc.read32(0x14300 + 4 * r), 0u) << r;
    EXPECT_EQ(soc.src.runs, 1u);
    EXPECT_EQ(soc.read32(DSP_CTL), 0u);
    EXPECT_EQ(soc.read32(DSP_LIST), 0u);
    EXPECT_EQ(soc.read32(DSP_K), 0u);
    EXPECT_EQ(soc.dsp.done_time, 0u);
    EXPECT_FALSE(soc.dsp.done);
    EXPECT_EQ(soc.dsp.jobs_run, 1u);
}

TEST(AccelSoc, ChipResetKeepsTheEqualisersCoefficientsAndStates) {
    Soc soc(RAM, {});
    core::Cpu cpu(0x2000120);
    soc.take_boot(cpu);
    soc.write32(0x1E800, 0x3F800000);  // gain 1
    soc.write32(0x1E014, DATA);
    soc.write32(0x1E000, 0x21);
    ASSERT_EQ(soc.eq.runs, 1u);
    soc.request_reset(p33::REASON_WATCHDOG);
    ASSERT_TRUE(soc.chip_reset(cpu));
    EXPECT_EQ(soc.read32(0x1E000), 0u);
    EXPECT_EQ(soc.read32(0x1E014), 0u);
    EXPECT_EQ(soc.read32(0x1E800), 0x3F800000u);
    EXPECT_EQ(soc.read32(0x1E81C), hweq::MARKER);
    EXPECT_EQ(soc.eq.states.size(), 1u);
}

}  // namespace
}  // namespace zt9::soc
