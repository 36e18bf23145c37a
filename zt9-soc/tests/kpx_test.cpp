#include "zt9/soc/kpx.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zt9::soc::kpx {
namespace {

constexpr uint64_t CLOCK = 240'000'000;
constexpr std::array<uint8_t, ENCODER_COUNT> RESTING{};  // every encoder at phase 0

// A scan word with exactly these scan lines active.
uint32_t scanning(std::initializer_list<int> lines) {
    uint32_t w = 0xFFFFFFFF;
    for (int l : lines) w &= ~(1u << l);
    return w;
}

TEST(KpxPanel, ShiftChainTakesBytesAtTheTopAndLatchCopiesIt) {
    Panel p;
    EXPECT_EQ(p.shift, 0xFFFFFFFFu);
    for (uint8_t b : {0x11, 0x22, 0x33}) p.shift_in(b);
    EXPECT_EQ(p.shift, 0x332211FFu);
    EXPECT_EQ(p.latched, 0xFFFFFFFFu);  // not latched yet
    p.shift_in(0x44);
    p.latch();
    EXPECT_EQ(p.latched, 0x44332211u);
}

TEST(KpxPanel, KeyClosesItsSecondContactAfterTheKeyDelay) {
    // Key 0: first contact (scan 24, sense 0), second (scan 28, sense 2).
    Panel p;
    p.latched = scanning({24, 28});
    const uint64_t t0 = 1000;
    p.key(0, 100, t0, CLOCK);
    const uint64_t delay = 3000 * CLOCK / 1'000'000;  // 720,000 cycles
    EXPECT_EQ(p.press_times[0], t0 + delay);
    EXPECT_EQ(p.rows(t0, RESTING), 0b001u);
    EXPECT_EQ(p.rows(t0 + delay - 1, RESTING), 0b001u);
    EXPECT_EQ(p.rows(t0 + delay, RESTING), 0b101u);
    // Only the first contact's line scanned: the second is not seen.
    p.latched = scanning({24});
    EXPECT_EQ(p.rows(t0 + delay, RESTING), 0b001u);
    // Released: both contacts open.
    p.latched = scanning({24, 28});
    p.key(0, 0, t0 + delay + 5, CLOCK);
    EXPECT_EQ(p.press_times[0], NEVER);
    EXPECT_EQ(p.velocities[0], 0);
    EXPECT_EQ(p.rows(t0 + delay + 5, RESTING), 0u);
}

TEST(KpxPanel, KeyDelayFollowsTheSetting) {
    Panel p;
    p.key_delay_us = 5029;
    p.key(36, 64, 0, CLOCK);
    EXPECT_EQ(p.press_times[36], 5029u * 240u);
    EXPECT_EQ(p.velocities[36], 64);
    // Out of range indices are ignored.
    Panel q;
    q.key(55, 100, 0, CLOCK);
    EXPECT_EQ(q.velocities, Panel{}.velocities);
}

TEST(KpxPanel, NothingIsSensedWithoutAnActiveScanLine) {
    Panel p;
    p.latched = 0xFFFF0000;  // scan lines all off; low bits do not scan
    for (uint32_t i = 0; i < CONTROL_COUNT; ++i) p.key(i, 100, 0, CLOCK);
    std::array<uint8_t, ENCODER_COUNT> turned;
    turned.fill(2);
    EXPECT_EQ(p.rows(CLOCK, turned), 0u);
}

TEST(KpxPanel, ButtonsPullTheirSenseBitOnTheirScanLine) {
    struct Case {
        uint32_t index;
        int scan;
        uint32_t sense;
    };
    const Case cases[] = {
        {37, 25, 1u << 6},  // KNOB BANK
        {39, 16, 1u << 6},  // <
        {44, 29, 1u << 5},  // NOTE REPEAT
        {47, 24, 1u << 5},  // GLOBE
        {54, 27, 1u << 6},  // SEQ REC
    };
    for (const Case& c : cases) {
        Panel p;
        p.key(c.index, 1, 0, CLOCK);
        p.latched = scanning({c.scan});
        EXPECT_EQ(p.rows(0, RESTING), c.sense) << c.index;
        p.latched = scanning({c.scan == 16 ? 17 : 16});
        EXPECT_EQ(p.rows(0, RESTING), 0u) << c.index;
    }
    EXPECT_EQ(BUTTONS[44 - FIRST_BUTTON].name, "NOTE REPEAT");
}

TEST(KpxPanel, EncoderPhasesPullSenseSevenOnTheirLines) {
    // Encoder 3: phase A on scan 18, phase B on scan 19.
    struct Case {
        uint8_t phase;
        int line;
        bool sensed;
    };
    const Case cases[] = {
        {0, 18, false}, {0, 19, false}, {1, 18, true},  {1, 19, false},
        {2, 18, true},  {2, 19, true},  {3, 18, false}, {3, 19, true},
    };
    for (const Case& c : cases) {
        Panel p;
        p.latched = scanning({c.line});
        std::array<uint8_t, ENCODER_COUNT> phases{};
        phases[3] = c.phase;
        EXPECT_EQ(p.rows(0, phases), c.sensed ? 0x80u : 0u) << int(c.phase) << " " << c.line;
    }
}

TEST(KpxPanel, SenseBitsReachThePortInputsActiveLow) {
    struct Case {
        uint32_t sense, pa, ph;
    };
    const Case cases[] = {
        {0x00, 0xFFFF, 0xFFFF},
        {0x01, 0xFFFF & ~(1u << 2), 0xFFFF},
        {0x0E, 0xFFFF & ~(7u << 5), 0xFFFF},
        {0x10, 0xFFFF & ~(1u << 9), 0xFFFF},
        {0x20, 0xFFFF, 0xFFFF & ~(1u << 6)},
        {0xC0, 0xFFFF, 0xFFFF & ~(3u << 8)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pa_in(0, c.sense), c.pa) << c.sense;
        EXPECT_EQ(ph_in(0, c.sense), c.ph) << c.sense;
    }
    // The high half of the data word shows through.
    EXPECT_EQ(pa_in(0xABCD0000, 0), 0xABCDFFFFu);
    EXPECT_EQ(ph_in(0x12340000, 0x80), 0x1234FDFFu);
}

TEST(KpxPanel, LedLevelsCountLatchesOfTheirGroup) {
    Panel p;
    // No latch counted yet: every level reads 0.
    for (float v : p.led_peek()) EXPECT_EQ(v, 0.0f);

    // Group A only (bit 17 of the group word clear): LED 0 (bit 12, A) is on
    // at one of two latches; LED 16 (bit 12, B) is not counted.
    p.groups = ~(1u << 17);
    p.shift = ~(1u << 12);
    p.latch();
    p.shift = 0xFFFFFFFF;
    p.latch();
    LedLevels l = p.led_peek();
    EXPECT_FLOAT_EQ(l[0], 0.5f);
    EXPECT_FLOAT_EQ(l[16], 0.0f);

    // Both groups: LED 3 (bit 0, B) and LED 2 (bit 0, A).
    p.groups = ~((1u << 17) | (1u << 18));
    p.shift = ~1u;
    p.latch();
    l = p.led_take();
    EXPECT_FLOAT_EQ(l[0], 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(l[2], 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(l[3], 1.0f);
    // Taken: the counts start again.
    EXPECT_EQ(p.scans_a, 0u);
    EXPECT_EQ(p.scans_b, 0u);
    for (float v : p.led_peek()) EXPECT_EQ(v, 0.0f);
}

// The 24 stream bytes of one pad colour: green, red, blue, each MSB first. One
// bits are written as 0x10 or 0x20, zero bits as bytes with other bits set.
std::vector<uint8_t> pad_record(uint32_t rgb) {
    std::vector<uint8_t> out;
    const uint32_t g = (rgb >> 8) & 0xFF, r = (rgb >> 16) & 0xFF, b = rgb & 0xFF;
    for (uint32_t part : {g, r, b})
        for (int bit = 7; bit >= 0; --bit)
            out.push_back(((part >> bit) & 1) ? (bit % 2 ? 0x10 : 0x20) : (bit % 2 ? 0x0F : 0xC0));
    return out;
}

// A stream of `records` records; record k has colour 0x010203 x (k + 1).
std::vector<uint8_t> pad_stream(std::size_t records, std::size_t leading_zeros = 0) {
    std::vector<uint8_t> s(leading_zeros, 0);
    for (std::size_t k = 0; k < records; ++k) {
        auto rec = pad_record(static_cast<uint32_t>(0x010203 * (k + 1)));
        s.insert(s.end(), rec.begin(), rec.end());
    }
    return s;
}

TEST(KpxPanel, PadFrameGivesEachPadItsRecord) {
    constexpr std::array<uint32_t, PAD_COUNT> record = {0, 15, 14, 13, 12, 11, 10, 9,
                                                        1, 2,  3,  4,  5,  6,  7,  8};
    for (std::size_t zeros : {0, 5}) {
        Panel p;
        p.pad_frame(pad_stream(16, zeros));
        EXPECT_EQ(p.pad_frames, 1u);
        for (std::size_t pad = 0; pad < PAD_COUNT; ++pad)
            EXPECT_EQ(p.pad_colours[pad], 0x010203u * (record[pad] + 1)) << "pad " << pad;
    }
    Panel p;
    p.pad_frame(pad_record(0xA5C30F));
    EXPECT_EQ(p.pad_colours[0], 0xA5C30Fu);
}

TEST(KpxPanel, ShortPadStreamsChangeOnlyWhatTheyHold) {
    Panel p;
    p.pad_colours.fill(0x777777);
    // 23 bytes after the leading zeros: nothing happens.
    std::vector<uint8_t> s = pad_stream(1, 3);
    s.pop_back();
    p.pad_frame(s);
    EXPECT_EQ(p.pad_frames, 0u);
    EXPECT_EQ(p.pad_colours[0], 0x777777u);
    // Two whole records and a part: pads 0 (record 0) and 8 (record 1) change.
    s = pad_stream(3);
    s.resize(24 * 2 + 10);
    p.pad_frame(s);
    EXPECT_EQ(p.pad_frames, 1u);
    for (std::size_t pad = 0; pad < PAD_COUNT; ++pad) {
        uint32_t want = pad == 0 ? 0x010203u : pad == 8 ? 0x020406u : 0x777777u;
        EXPECT_EQ(p.pad_colours[pad], want) << "pad " << pad;
    }
}

TEST(KpxPanel, AnalogIndicesReachTheirMultiplexedInputs) {
    struct Case {
        uint32_t index;
        int input;  // -1: ignored
    };
    const Case cases[] = {
        {0, 3},   {1, 0},   {2, 1},   {3, 2},   {4, 4},   {5, 6},   {6, 7},   {7, 5},
        {8, 11},  {15, 13}, {16, 19}, {17, 16}, {18, 17}, {19, 18}, {20, 20}, {22, 22},
        {23, -1}, {255, -1},
    };
    for (const Case& c : cases) {
        auto got = analog_input_of(c.index);
        if (c.input < 0) {
            EXPECT_FALSE(got) << c.index;
        } else {
            ASSERT_TRUE(got) << c.index;
            EXPECT_EQ(*got, c.input) << c.index;
        }
    }
    Panel p;
    EXPECT_EQ(p.analog[20], 535);
    EXPECT_EQ(p.analog[21], 629);
    EXPECT_EQ(p.analog[22], 985);
    EXPECT_EQ(p.analog[23], 640);
    p.set_analog(16, 2000);
    EXPECT_EQ(p.analog[19], 1023);
    p.set_analog(23, 100);
    EXPECT_EQ(p.analog[23], 640);
}

TEST(KpxPanel, AdcReadsTheInputThatTheScanWordSelects) {
    Panel p;
    for (std::size_t i = 0; i < ANALOG_COUNT; ++i) p.analog[i] = static_cast<uint16_t>(100 + i);
    p.latched = 0xFFFFFFC7 | (5u << 3);  // select 5
    EXPECT_EQ(p.adc_input(1), std::optional<uint16_t>(105));
    EXPECT_EQ(p.adc_input(8), std::optional<uint16_t>(113));
    EXPECT_EQ(p.adc_input(2), std::optional<uint16_t>(121));
    EXPECT_EQ(p.adc_input(0), std::nullopt);
    EXPECT_EQ(p.adc_input(4), std::nullopt);
}

}  // namespace
}  // namespace zt9::soc::kpx
