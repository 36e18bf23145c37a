// Inputs reaching the chip: the action queue, the key matrix, encoders, the
// ADC, the DIN MIDI receiver and the KPX-37's parts of the same paths.
#include "periph_fixture.hpp"

#include "zt9/soc/action.hpp"
#include "zt9/soc/periph.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <tuple>
#include <vector>

namespace zt9::soc::periph {
namespace {

using test::CLK;
using test::enable_irq;
using test::latch_rows;
using test::only_row;
using test::run_to;

// Simulated times in these tests are clock ticks, so this converts milliseconds to ticks for
// run_to and the expected spacings.
constexpr uint64_t MS = CLK / 1000;

// ---------------------------------------------------------------- actions and the queue

TEST(Action, EncodesToEightBytesAndUnknownTagsDecodeAsKey) {
    for (Action a : {Action::key(40, 1), Action::encoder(3, -2), Action::analog(4, 1023),
                     Action::midi(0xF0), Action::key_delay(5029), Action::velocity(127),
                     Action::pressure(20, 64)})
        EXPECT_EQ(Action::decode(a.encode()), a);
    // The layout is a tag byte, the index, two bytes that are zero here, then the value as a
    // little-endian signed 32-bit number: -2 is 0xFFFFFFFE, stored as FE FF FF FF.
    EXPECT_EQ(Action::encoder(3, -2).encode(),
              (std::array<uint8_t, 8>{1, 3, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
    // Tag 9 stands for no action, so the bytes are read as a key: index 7 from the second byte and
    // the down state from the third. A key's state therefore does not sit in the 32-bit value
    // field.
    EXPECT_EQ(Action::decode({9, 7, 1, 0, 0, 0, 0, 0}), Action::key(7, 1));
}

TEST(Schedule, ActionsRunAtTheirTimesAndEqualTimesKeepTheirOrder) {
    Periph p;
    p.schedule(1000, Action::analog(5, 100));
    p.schedule(500, Action::analog(6, 7));
    p.schedule(1000, Action::analog(5, 200));
    // The earliest time wins, not the first one scheduled.
    EXPECT_EQ(p.next_event(), 500u);
    run_to(p, 499);
    // One tick before its time the action must have had no effect; 512 is this channel's starting
    // value.
    EXPECT_EQ(p.channels[6], 512u);
    run_to(p, 500);
    EXPECT_EQ(p.channels[6], 7u);
    run_to(p, 999);
    EXPECT_EQ(p.channels[5], 512u);
    run_to(p, 1000);
    EXPECT_EQ(p.channels[5], 200u);  // the later-scheduled of the two ran last
    EXPECT_TRUE(p.queue.empty());

    // A time already past runs at the next advance.
    p.schedule(10, Action::analog(5, 300));
    // Scheduling into the past pulls the cached deadline to 0, so even an advance of zero ticks
    // runs the action instead of waiting for the old deadline.
    EXPECT_EQ(p.deadline, 0u);
    p.advance(0);
    EXPECT_EQ(p.channels[5], 300u);
}

// ---------------------------------------------------------------- key matrix

struct MatrixCase {
    uint8_t key;
    unsigned row;
    unsigned input_bit;  // port A input bit that the key's column pulls low
};

void PrintTo(const MatrixCase& c, std::ostream* os) { *os << "key " << int{c.key}; }

class KeyMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(KeyMatrix, AScheduledKeyPressShowsOnItsRowAndColumn) {
    const MatrixCase& c = GetParam();
    Periph p;
    // The port shows the keys of the scanned row, so the row must be latched before a press can be
    // seen.
    latch_rows(p, only_row(c.row));
    p.schedule(1000, Action::key(c.key, 1));
    p.schedule(2000, Action::key(c.key, 0));
    const uint32_t bit = 1u << c.input_bit;

    run_to(p, 999);
    EXPECT_EQ(p.read(0x50004).value() & bit, bit);
    run_to(p, 1000);
    EXPECT_EQ(p.read(0x50004).value() & bit, 0u);
    EXPECT_EQ(p.read(0x50004).value() | bit, 0xFFFFu);  // nothing else closed

    // The key is still down here, so a high bit proves that the row selects it. The modulo keeps
    // to the 11 row lines: row 10 is followed by row 0.
    latch_rows(p, only_row((c.row + 1) % 11));  // another row line scanned
    EXPECT_EQ(p.read(0x50004).value() & bit, bit);
    // Back to the key's own row before the release; on another row the bit would be high whether
    // or not the key had come up.
    latch_rows(p, only_row(c.row));
    run_to(p, 2000);
    EXPECT_EQ(p.read(0x50004).value() & bit, bit);
}

INSTANTIATE_TEST_SUITE_P(Periph, KeyMatrix,
                         ::testing::Values(MatrixCase{23, 0, 7}, MatrixCase{5, 0, 5},
                                           MatrixCase{14, 3, 8}, MatrixCase{12, 10, 6},
                                           MatrixCase{40, 5, 6}));

TEST(KeyMatrix, SerialBytesFillTheRowShiftRegisterMostSignificantBitFirst) {
    Periph p;
    p.shift_in(0xFF);
    p.shift_in(0xFD);  // row line 1 active
    // Writing 2 to port A's data latches the shifted word. The first byte has moved to the upper
    // half, giving 0xFFFD, where the single low bit marks the active line.
    p.write(0x50000, 2);
    EXPECT_EQ(p.gpio.row_latch, 0xFFFD);
    p.apply(Action::key(35, 1));  // row 1, column 2
    EXPECT_EQ(p.closed_rows(), 1u << 2);
    p.write(0x50000, 0x0F0000);  // port A data's upper half shows in the input word
    // Bits 16 to 19 come from the data just written. The low half is 0xFFBF: key 35's column 2
    // pulls input bit 6 low.
    EXPECT_EQ(p.read(0x50004), 0x000FFFBFu);
}

TEST(KeyMatrix, ControlsBeyondTheMatrixAreIgnored) {
    Periph p;
    // With each row line active, a key stored anywhere in the matrix would show up in closed_rows.
    // Key 40 is used above as a valid key, so 41 tests just past it.
    latch_rows(p, 0);
    p.apply(Action::key(41, 1));
    p.apply(Action::key(255, 1));
    EXPECT_EQ(p.closed_rows(), 0u);
}

// ---------------------------------------------------------------- encoders

struct EncoderCase {
    bool kpx;
    uint8_t index;
    int32_t clicks;
    // Phases in the order they should appear; empty when the encoder index does not exist on the
    // board.
    std::vector<uint8_t> phases;
    // Ticks between two phase changes.
    uint64_t spacing;
};

void PrintTo(const EncoderCase& c, std::ostream* os) {
    *os << (c.kpx ? "KPX-37" : "ZT-9") << " encoder " << int{c.index} << ", " << c.clicks << " clicks";
}

class EncoderSteps : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(EncoderSteps, ClicksStepThePhaseFourCountsEach) {
    const EncoderCase& c = GetParam();
    Periph p;
    p.kpx_board = c.kpx;
    // A start time other than zero shows that the steps are timed from the moment the action is
    // applied.
    p.advance(1234);
    p.apply(Action::encoder(c.index, c.clicks));
    std::vector<uint8_t> phases;
    std::vector<uint64_t> times;
    uint8_t last = 0;
    // Twenty spacings leave room for surplus steps to appear after the longest case, which has
    // eight. The callback records a phase when it differs from the last one seen, starting from
    // rest at 0.
    run_to(p, 1234 + 20 * c.spacing, [&](const PeriphEvents&, uint64_t now) {
        if (p.encoders[c.index].phase != last) {
            last = p.encoders[c.index].phase;
            phases.push_back(last);
            times.push_back(now);
        }
    });
    EXPECT_EQ(phases, c.phases);
    // The first step comes at once and the others follow at fixed spacing: one ZT-9 click steps at
    // 1234 and then 2, 4 and 6 ms later.
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], 1234 + i * c.spacing);
}

// Positive clicks count the phase down from 0 through 3, 2, 1 and negative ones count it up; each
// click ends back at 0. Encoder 7 moves on the KPX-37 alone, at twice the ZT-9's spacing.
INSTANTIATE_TEST_SUITE_P(
    Periph, EncoderSteps,
    ::testing::Values(EncoderCase{false, 0, 1, {3, 2, 1, 0}, 2 * MS},
                      EncoderCase{false, 6, -1, {1, 2, 3, 0}, 2 * MS},
                      EncoderCase{false, 2, 2, {3, 2, 1, 0, 3, 2, 1, 0}, 2 * MS},
                      EncoderCase{false, 7, 1, {}, 2 * MS},  // the ZT-9 has seven
                      EncoderCase{true, 7, 1, {3, 2, 1, 0}, 4 * MS}));

TEST(EncoderSteps, PhasesShowOnTheMatrixLines) {
    Periph p;
    latch_rows(p, only_row(0));  // encoder 0 phase A on input bit 0, encoder 6 phase A on port B bit 7
    p.apply(Action::encoder(0, -1));
    p.apply(Action::encoder(6, -1));
    for (uint8_t expect_phase : {1, 2, 3, 0}) {
        // Both encoders were turned at the same time, so a single event moves the two of them and
        // both ports can be checked in one pass.
        run_to(p, p.next_event());
        ASSERT_EQ(p.encoders[0].phase, expect_phase);
        // The phase A contact is closed in phases 1 and 2, and a closed contact reads as 0.
        bool a_on = expect_phase == 1 || expect_phase == 2;
        EXPECT_EQ(p.read(0x50004).value() & 1, a_on ? 0u : 1u);
        EXPECT_EQ(p.read(0x50044), a_on ? 0xFF7Fu : 0xFFFFu);
    }
}

// ---------------------------------------------------------------- ADC: knobs

struct KnobCase {
    uint8_t index;
    uint16_t value;
    unsigned channel;
    uint32_t result;
};

void PrintTo(const KnobCase& c, std::ostream* os) {
    *os << "analog " << int{c.index} << " = " << c.value << ", channel " << c.channel;
}

class Knob : public ::testing::TestWithParam<KnobCase> {};

TEST_P(Knob, ValueReachesTheFirmwareThroughTheAdcRegisters) {
    const KnobCase& c = GetParam();
    Periph p;
    enable_irq(p, 0, irq::ADC, 2);
    p.schedule(1000, Action::analog(c.index, c.value));
    run_to(p, 1000);
    p.write(0x13100, 0x40 | 0x20 | 0x10 | (c.channel << 8));  // start, interrupt, channel
    // No time passes between start and read: on the ZT-9 the result is there at once, unlike the
    // KPX-37's timed conversion below.
    EXPECT_EQ(p.read(0x13104), c.result);
    EXPECT_EQ(p.read(0x13100).value() & 0x80, 0x80u);
    EXPECT_EQ(p.pending_irq_for(0), (IrqChoice{irq::ADC, 2}));
    p.write(0x13100, 0x40);  // start without bit 4: done and line drop
    EXPECT_EQ(p.read(0x13100).value() & 0x80, 0u);
    EXPECT_EQ(p.pending_irq_for(0), std::nullopt);
}

// 5000 is clamped to 1023. Index 16 is past the ZT-9's channels and is ignored, so channel 4 still
// reads its starting value of 900 and not 300.
INSTANTIATE_TEST_SUITE_P(Periph, Knob,
                         ::testing::Values(KnobCase{4, 700, 4, 700}, KnobCase{4, 5000, 4, 1023},
                                           KnobCase{16, 300, 4, 900}, KnobCase{3, 0, 3, 0},
                                           KnobCase{15, 1, 15, 1}));

TEST(Knob, AConversionWithoutTheInterruptBitRaisesNoLine) {
    Periph p;
    // The advance works out the cached deadline first, so the last check can tell whether the ADC
    // write threw it away.
    p.advance(0);
    p.write(0x13100, 0x40 | 0x10 | (9 << 8));
    EXPECT_EQ(p.read(0x13104), 512u);
    EXPECT_FALSE(p.adc.line);
    EXPECT_NE(p.deadline, 0u);  // the ZT-9's ADC writes keep the cached next event
}

// ---------------------------------------------------------------- ADC: key pressure

struct PinCase {
    const char* name;
    // Register values in which bit 7, channel 0's pin, is the one that matters. A set direction
    // bit makes the pin an input. The pairs in the case names give drive_hi first, then drive_lo.
    uint32_t direction, pull_up, port_a, drive_lo, drive_hi;
    uint32_t reading;  // of a fully pressed key
};

// Channel 0 reads column 3 through port A bit 7; key 23 sits at row line 0, column 3.
void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }

class PressureReading : public ::testing::TestWithParam<PinCase> {};

TEST_P(PressureReading, AFullyPressedKeyReadsByThePinsSourceResistance) {
    const PinCase& c = GetParam();
    Periph p;
    p.adc_quiet = true;
    latch_rows(p, only_row(0));
    p.write(0x50008, c.direction);
    p.write(0x50010, c.pull_up);
    p.write(0x50018, c.drive_lo);
    p.write(0x5001C, c.drive_hi);
    p.write(0x50000, c.port_a);
    // Velocity comes before the key because the press takes its depth from the velocity stored at
    // that time.
    p.apply(Action::velocity(127));
    p.apply(Action::key(23, 1));
    run_to(p, 2 * MS);
    EXPECT_FLOAT_EQ(p.pressure(23), 1.0f);
    p.write(0x13100, 0x40 | 0x10);  // channel 0
    EXPECT_EQ(p.read(0x13104), c.reading) << c.name;
}

// The stronger the drive, the higher a pressed key reads, from 194 with the pull-up to 806 with
// both drive bits set. A pin driven low reads 0, and one that is neither driven nor pulled leaves
// the channel's stored 512.
INSTANTIATE_TEST_SUITE_P(
    Periph, PressureReading,
    ::testing::Values(PinCase{"pull-up", 0x80, 0x80, 0, 0, 0, 194},
                      PinCase{"driven high (0,0)", 0, 0, 0x80, 0, 0, 389},
                      PinCase{"driven high (0,1)", 0, 0, 0x80, 0x80, 0, 547},
                      PinCase{"driven high (1,0)", 0, 0, 0x80, 0, 0x80, 740},
                      PinCase{"driven high (1,1)", 0, 0, 0x80, 0x80, 0x80, 806},
                      PinCase{"driven low", 0, 0, 0, 0x80, 0x80, 0},
                      PinCase{"floating input: the stored value", 0x80, 0, 0, 0, 0, 512}));

// A pulled-up column 3 with row line 0 scanned, the quiet ADC, key 23 pressed.
Periph pressed_key(uint8_t velocity) {
    Periph p;
    p.adc_quiet = true;
    latch_rows(p, only_row(0));
    p.write(0x50008, 0x80);
    p.write(0x50010, 0x80);
    p.apply(Action::velocity(velocity));
    p.apply(Action::key(23, 1));
    return p;
}

TEST(PressureReading, AReleasedKeyRisesBackTo1023Within8ms) {
    Periph p = pressed_key(127);
    run_to(p, 2 * MS);
    ASSERT_EQ(p.row_reading(0), 194u);
    p.apply(Action::key(23, 0));
    uint64_t released = p.now;
    run_to(p, released + 4 * MS);
    // A value strictly between the two ends shows that the reading climbs gradually instead of
    // jumping on release.
    uint16_t mid = p.row_reading(0).value();
    EXPECT_GT(mid, 194u);
    EXPECT_LT(mid, 1023u);
    run_to(p, released + 8 * MS);
    EXPECT_EQ(p.row_reading(0), 1023u);
    EXPECT_EQ(p.row_reading(2), std::nullopt);  // only channels 0 and 1 read the matrix
}

TEST(PressureReading, VelocitySetsThePressingDepthAndPressureChangesItOver20ms) {
    Periph p = pressed_key(0);  // 0 counts as 1
    EXPECT_EQ(p.velocity, 1u);
    run_to(p, 2 * MS);
    // Depth is 0.33 + 0.67 * velocity / 127, so velocity 1 presses to about 0.335 and 127 presses
    // fully.
    const float soft = static_cast<float>(0.33 + 0.67 / 127.0);
    EXPECT_FLOAT_EQ(p.pressure(23), soft);
    p.apply(Action::pressure(23, 200));  // above 127 counts as 127
    uint64_t t = p.now;
    run_to(p, t + 10 * MS);
    // The change is linear in time: halfway through the 20 ms the depth is the mean of start and
    // target, about 0.668.
    EXPECT_NEAR(p.pressure(23), (soft + 1.0f) / 2, 1e-6);
    run_to(p, t + 20 * MS);
    EXPECT_FLOAT_EQ(p.pressure(23), 1.0f);

    // Ignored for buttons and for keys that are up.
    p.apply(Action::key(5, 1));
    p.apply(Action::pressure(5, 1));
    p.apply(Action::pressure(30, 1));
    // Longer than the 20 ms a pressure change takes, so one wrongly accepted would have finished
    // by now.
    run_to(p, p.now + 30 * MS);
    // Velocity is still 1, yet the button is at full depth: buttons do not take their depth from
    // velocity.
    EXPECT_FLOAT_EQ(p.pressure(5), 1.0f);
    EXPECT_FLOAT_EQ(p.pressure(30), 0.0f);
}

TEST(PressureReading, NoiseMovesReadingsByAtMostOneAndTheQuietFlagRemovesIt) {
    Periph p = pressed_key(127);
    run_to(p, 2 * MS);
    uint16_t first = p.row_reading(0).value();
    // Repeated reads at one moment must agree while the quiet flag is set, which gives the noisy
    // reads below a fixed centre.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p.row_reading(0), first);
    p.adc_quiet = false;
    for (int i = 0; i < 50; ++i) {
        uint16_t r = p.row_reading(0).value();
        EXPECT_GE(r, first - 1);
        EXPECT_LE(r, first + 1);
    }
    p.apply(Action::key(23, 0));
    run_to(p, p.now + 8 * MS);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p.row_reading(0), 1023u);  // no noise at the top
}

// ---------------------------------------------------------------- DIN MIDI receiver

constexpr uint32_t BUF = 0x1C10000;

// Receiver with DMA into a buffer of `size` bytes and the given control bits.
void setup_receiver(Periph& p, uint32_t control, uint32_t size, uint16_t threshold = 0) {
    // The buffer bounds and threshold go in before the control word that switches the receiver on.
    // The end address is exclusive, so a size of 0 makes both bounds equal.
    p.write(0x1211C, BUF);
    p.write(0x12120, BUF + size);
    p.write(0x12124, threshold);
    p.write(0x12100, control);
}

using Received = std::vector<std::tuple<uint64_t, uint32_t, uint8_t>>;

Received receive(Periph& p, uint64_t until) {
    Received got;
    // Runs up to and including `until` and keeps the time, address and value of each delivered
    // byte. A second call continues from there and returns later bytes only.
    run_to(p, until, [&](const PeriphEvents& ev, uint64_t now) {
        if (ev.midi_byte) got.emplace_back(now, ev.midi_addr, ev.midi_value);
    });
    return got;
}

TEST(Midi, BytesArriveOneFrameApartThroughTheDmaAndRaiseTheInterrupt) {
    Periph p;
    enable_irq(p, 0, irq::MIDI, 1);
    setup_receiver(p, 0x01 | 0x08 | 0x40, 16, 1);  // on, threshold interrupt, DMA
    // The three bytes are queued at the same tick but delivered in series. A frame is 10 bits at
    // 31250 baud, 320 us or 76,800 ticks, so they land at 77,800, 154,600 and 231,400.
    for (uint8_t b : {0x90, 0x3C, 0x64}) p.schedule(1000, Action::midi(b));

    Received first = receive(p, 1000 + 76'800);
    EXPECT_EQ(first, (Received{{1000 + 76'800, BUF, 0x90}}));
    EXPECT_EQ(p.read(0x12100).value() & (1u << 14), 1u << 14);
    EXPECT_EQ(p.pending_irq_for(0), (IrqChoice{irq::MIDI, 1}));
    // 0x49 repeats the control bits in use; without them this write would also switch off the
    // receiver, its interrupt and the DMA.
    p.write(0x12100, 0x49 | 0x1000);  // clear the threshold flag
    EXPECT_EQ(p.pending_irq_for(0), std::nullopt);

    Received rest = receive(p, 1'000'000);
    EXPECT_EQ(rest, (Received{{1000 + 2 * 76'800, BUF + 1, 0x3C}, {1000 + 3 * 76'800, BUF + 2, 0x64}}));
    // Clearing the flag did not disarm it: the later bytes raised the line again.
    EXPECT_TRUE(p.midi.line);
    // Latching copies the running count to 0x12128 and restarts it from zero.
    p.write(0x12100, 0x49 | 0x80);  // latch the count
    EXPECT_EQ(p.read(0x12128), 3u);
    EXPECT_EQ(p.midi.received, 0u);
    EXPECT_EQ(p.midi.dropped, 0u);
}

TEST(Midi, TheWriteIndexWrapsInsideTheBuffer) {
    Periph p;
    setup_receiver(p, 0x41, 2);
    for (uint8_t b : {1, 2, 3}) p.apply(Action::midi(b));
    Received got = receive(p, 1'000'000);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::get<1>(got[0]), BUF);
    EXPECT_EQ(std::get<1>(got[1]), BUF + 1);
    EXPECT_EQ(std::get<1>(got[2]), BUF);
}

TEST(Midi, IdleTimeoutFlagFollowsTheLastByte) {
    // The timeout register counts in units of 5 ticks, so 48,000 gives 240,000. A timeout of 0
    // still waits one frame.
    for (auto [timeout, gap] : {std::pair<uint32_t, uint64_t>{48'000, 240'000},  // 1 ms
                                std::pair<uint32_t, uint64_t>{0, 76'800}}) {     // at least a frame
        Periph p;
        setup_receiver(p, 0x01 | 0x20 | 0x40, 16);
        p.write(0x12110, timeout);
        p.apply(Action::midi(0xF8));
        // The byte itself lands at 76,800 and the gap is counted from there; one tick earlier the
        // flag must still be clear.
        receive(p, 76'800 + gap - 1);
        EXPECT_FALSE(p.midi.idle_flag) << timeout;
        receive(p, 76'800 + gap);
        EXPECT_EQ(p.read(0x12100).value() & (1u << 11), 1u << 11) << timeout;
        EXPECT_TRUE(p.midi.line);
        // Bit 10 clears the idle flag, which reads back as bit 11; 0x61 keeps the receiver, idle
        // interrupt and DMA on.
        p.write(0x12100, 0x61 | 0x400);
        EXPECT_FALSE(p.midi.line);
    }
}

TEST(Midi, BytesAreDroppedWhileTheReceiverOrItsDmaIsOff) {
    // In turn: everything off, DMA off, receiver off, an empty buffer, and a buffer one byte over
    // 64 KiB. A bad buffer size acts like a DMA that is off.
    for (auto [control, size] : {std::pair<uint32_t, uint32_t>{0x00, 16}, {0x01, 16}, {0x40, 16},
                                 {0x41, 0}, {0x41, 65537}}) {
        Periph p;
        setup_receiver(p, control, size);
        for (uint8_t b : {1, 2}) p.apply(Action::midi(b));
        EXPECT_TRUE(receive(p, 1'000'000).empty());
        EXPECT_EQ(p.midi.dropped, 2u);
        // Undeliverable bytes still leave the queue, so they cannot turn up later when the
        // receiver is switched on.
        EXPECT_TRUE(p.midi.queue.empty());
    }
}

TEST(Midi, TheQueueHolds3125BytesAndCountsTheRestAsDropped) {
    Periph p;
    // 3125 frames of 320 us are exactly one second of MIDI, and the loop sends one byte more than
    // that.
    for (int i = 0; i < 3126; ++i) p.apply(Action::midi(0xFE));
    EXPECT_EQ(p.midi.queue.size(), 3125u);
    EXPECT_EQ(p.midi.dropped, 1u);
    EXPECT_EQ(p.midi.next_arrival, 76'800u);
}

TEST(Midi, TransmitFlagIsSetByASendAndRaisesTheLineWhenAsked) {
    Periph p;
    p.write(0x12100, 0x04);
    EXPECT_FALSE(p.write(0x12108, 0x55));  // the generic store keeps the byte
    // Bit 15 is the transmit flag. Control bit 2 lets it raise the line, and writing 0x2000 clears
    // it.
    EXPECT_EQ(p.read(0x12100), 0x04u | (1u << 15));
    EXPECT_TRUE(p.midi.line);
    p.write(0x12100, 0x04 | 0x2000);
    EXPECT_FALSE(p.midi.line);
}

// ---------------------------------------------------------------- KPX-37

TEST(Kpx, KeysCarryVelocityAndTheirSecondContactFollowsTheKeyDelay) {
    Periph p;
    p.kpx_board = true;
    p.advance(1000);
    p.apply(Action::key_delay(3000));
    p.apply(Action::key(5, 90));
    EXPECT_EQ(p.panel.velocities[5], 90u);
    // The key delay is in microseconds: 3000 us at 240 ticks each is 720,000 ticks after the
    // press.
    EXPECT_EQ(p.panel.press_times[5], 1000u + 720'000u);
    p.apply(Action::key(5, 0));
    // Releasing the key cancels a second contact that has not closed yet.
    EXPECT_EQ(p.panel.press_times[5], kpx::NEVER);
    p.apply(Action::pressure(5, 10));  // no effect on the KPX-37
    EXPECT_FLOAT_EQ(p.pressure(5), 0.0f);
}

TEST(Kpx, AnalogActionsReachTheMultiplexedInputs) {
    Periph p;
    p.kpx_board = true;
    p.apply(Action::analog(16, 300));
    p.apply(Action::analog(23, 5));
    // Action indexes are not input numbers: index 16 lands on input 19, just as index 0 lands on
    // input 3 in the next test. Index 23 leaves input 23 at 640.
    EXPECT_EQ(p.panel.analog[19], 300u);
    EXPECT_EQ(p.panel.analog[23], 640u);
    EXPECT_EQ(p.channels[4], 900u);  // the ADC channels are not touched
}

TEST(Kpx, AdcConversionTakes40usAndReadsTheSelectedInput) {
    Periph p;
    p.kpx_board = true;
    enable_irq(p, 0, irq::ADC, 1);
    p.apply(Action::analog(0, 600));  // input 3
    // Here the first byte shifted ends up in the lowest bits: 0x18 is binary 011000, which puts 3
    // in bits 3 to 5.
    for (uint8_t b : {0x18, 0xFF, 0xFF, 0xFF}) p.shift_in(b);  // select 3 in bits 3-5
    p.write(0x50000, 2);
    ASSERT_EQ((p.panel.latched >> 3) & 7, 3u);
    p.write(0x13100, 0x40 | 0x20 | 0x10 | (1 << 8));
    EXPECT_EQ(p.read(0x13100).value() & 0x80, 0u);
    // 40 us at 240 ticks each is 9600 ticks, so the conversion is still running one tick earlier.
    run_to(p, 9599);
    EXPECT_FALSE(p.adc.done);
    run_to(p, 9600);
    EXPECT_EQ(p.read(0x13100).value() & 0x80, 0x80u);
    EXPECT_EQ(p.read(0x13104), 600u);
    EXPECT_EQ(p.pending_irq_for(0), (IrqChoice{irq::ADC, 1}));
}

TEST(Kpx, PortInputsComeFromThePanelsSenseBits) {
    Periph p;
    p.kpx_board = true;
    p.apply(Action::key(37, 1));  // "KNOB BANK": scan 25, sense 6
    EXPECT_EQ(p.read(0x501C4), 0xFFFFu);  // no scan line active
    for (uint8_t b : {0xFF, 0xFF, 0xFF, 0xFD}) p.shift_in(b);  // scan bit 25 low
    p.write(0x50000, 2);
    // Sense 6 appears on bit 8 of this port, and port A stays untouched.
    EXPECT_EQ(p.read(0x501C4), 0xFFFFu & ~(1u << 8));
    EXPECT_EQ(p.read(0x50004), 0xFFFFu);
}

}  // namespace
}  // namespace zt9::soc::periph
