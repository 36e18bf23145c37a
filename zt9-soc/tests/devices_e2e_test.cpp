// The devices seen through the whole chip: bare-metal images run on cpu0 drive
// the audio DMA, read the inputs, multiplex the LEDs and draw on the LCD, and
// the host side finds the results where the embedding programs look for them.
#include <gtest/gtest.h>

#include "machine_fixture.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

using namespace zt9;
using namespace zt9::soc;
using namespace zt9::soc::test;
using machine::Machine;
using periph::Action;

namespace {

// What the images report, at DATA: the value they saw, the time they saw it
// (timer 4's count, read before the value), a done flag and one more word.
constexpr uint32_t VALUE = DATA;
constexpr uint32_t SEEN_AT = DATA + 4;
constexpr uint32_t DONE = DATA + 8;
constexpr uint32_t EXTRA = DATA + 12;

// At 24 MHz one timer-4 tick is one cycle: the images' times are chip times.
constexpr uint64_t MHZ = 24;
constexpr uint64_t MS = MHZ * 1000;
// How long an image's polling loop may take to notice a change.
constexpr uint64_t SLACK = 1000;

machine::StartOptions options() {
    machine::StartOptions o;
    o.mhz = MHZ;
    return o;
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Starts timer 4 (r9 = its block); "r3 = [r9+4]" then reads the time.
const std::vector<std::string> START_CLOCK = {"r9 = 0x10800", "r1 = 1", "[r9+0] = r1"};

// Stores r1 as the value, r3 as the time and sets the done flag.
const std::vector<std::string> REPORT = {
    "r4 = 0x1C20000", "[r4+0] = r1", "[r4+4] = r3", "r5 = 1", "[r4+8] = r5",
};

const std::vector<std::string> STOP = {"stop:", "goto stop"};

// Only row line `row` active: two bytes through the serial port into the row
// shift register, then a rising bit 1 of port A latches it.
std::vector<std::string> select_row(unsigned row) {
    uint16_t latch = uint16_t(~(1u << row));
    return {
        "r0 = 0x11E00",   "r1 = " + std::to_string(latch >> 8), "[r0+8] = r1",
        "r1 = " + std::to_string(latch & 0xFF), "[r0+8] = r1",
        "r0 = 0x50000",   "r1 = 0", "[r0+0] = r1", "r1 = 2", "[r0+0] = r1",
    };
}

// Runs slices until the image sets its done flag.
void run_until_done(Machine& m, int limit = 2000) {
    for (int i = 0; i < limit && ram32(m.soc, DONE) == 0; ++i) {
        auto r = m.run_slice(1000);
        ASSERT_TRUE(r) << r.error();
    }
    ASSERT_NE(ram32(m.soc, DONE), 0u) << "the image never reported, now " << m.soc.periph.now;
}

// The chip time of a timer-4 count the image stored.
uint64_t chip_time(const Machine& m, uint32_t addr) { return m.soc.periph.t4.start + ram32(m.soc, addr); }

}  // namespace

// ---------------------------------------------------------------- audio output

TEST(DevicesE2E, AudioDmaHalvesBecomeSixteenBitSamplesInOrder) {
    constexpr uint32_t BUFFER = 0x1C30000;
    struct Word {
        uint32_t word;
        int16_t sample;
    } words[] = {
        // First half.
        {0x7FFFFFFF, 32767}, {0x80000000, -32768}, {0x00012380, 0x0123}, {0xFFFFFF00, -1},
        // Second half.
        {0x000000FF, 0}, {0x01000000, 32767}, {0xFEFFFFFF, -32768}, {0xFFFF8000, -128},
    };
    std::vector<std::string> lines = {"r0 = " + std::to_string(BUFFER)};
    for (size_t i = 0; i < std::size(words); ++i) {
        lines.push_back(fmt::format("r1 = {:#x}", words[i].word));
        lines.push_back(fmt::format("[r0+{}] = r1", 4 * i));
    }
    // Halves of 4 words from BUFFER, then play.
    for (const char* l : {"r3 = 0x12E00", "[r3+0x1C] = r0", "r1 = 4", "[r3+0x20] = r1", "r1 = 0x800",
                                 "[r3+0] = r1"})
        lines.push_back(l);
    Program p(concat({lines, STOP}));
    Machine m = boot(p, options());

    // Three halves: both halves, then the first one again.
    for (int i = 0; i < 100 && m.soc.audio.size() < 12; ++i) ASSERT_TRUE(m.run_slice(1000));
    ASSERT_GE(m.soc.audio.size(), 12u);
    std::vector<int16_t> want;
    for (const Word& w : words) want.push_back(w.sample);
    for (size_t i = 0; i < 4; ++i) want.push_back(words[i].sample);
    EXPECT_EQ(std::vector<int16_t>(m.soc.audio.begin(), m.soc.audio.begin() + 12), want);
}

// ---------------------------------------------------------------- inputs

namespace {

struct InputCase {
    const char* what;
    std::vector<std::string> image;  // leaves the value in r1 and its time in r3, then REPORT
    std::vector<Action> actions;     // all scheduled at AT
    uint32_t value;
    uint64_t earliest;               // after AT
};

constexpr uint64_t AT = 20000;

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.what; }

std::vector<InputCase> input_cases() {
    return {
        {
            "key 23 (row 0, column 3) through the key matrix",
            concat({select_row(0),
                    {"poll:", "r3 = [r9+4]", "r1 = [r0+4]", "r2 = r1 & 0x80", "if (r2 != 0) goto poll",
                     "r2 = 0xFFFF", "r1 = r1 & r2"}}),
            {Action::key(23, 1)},
            0xFF7F,  // only column 3 pulled low
            0,
        },
        {
            "encoder 0 clicked: its phase B line on row 1",
            concat({select_row(1),
                    {"poll:", "r3 = [r9+4]", "r1 = [r0+4]", "r2 = r1 & 1", "if (r2 != 0) goto poll",
                     "r2 = 0xFFFF", "r1 = r1 & r2"}}),
            {Action::encoder(0, 1)},
            0xFFFE,
            0,
        },
        {
            "MASTER knob through the ADC",
            {"r0 = 0x13100", "r2 = 0x450",  // channel 4, start, immediate result
             "poll:", "r3 = [r9+4]", "[r0+0] = r2", "r1 = [r0+4]", "if (r1 == 900) goto poll"},
            {Action::analog(4, 777)},
            777,
            0,
        },
    };
}

class Inputs : public ::testing::TestWithParam<InputCase> {};

}  // namespace

TEST_P(Inputs, AScheduledInputReachesTheImageAtItsTime) {
    const InputCase& c = GetParam();
    Program p(concat({START_CLOCK, c.image, REPORT, STOP}));
    Machine m = boot(p, options());
    for (const Action& a : c.actions) m.soc.periph.schedule(AT, a);
    run_until_done(m);
    EXPECT_EQ(ram32(m.soc, VALUE), c.value);
    uint64_t seen = chip_time(m, SEEN_AT);
    EXPECT_GE(seen, AT + c.earliest);
    EXPECT_LT(seen, AT + c.earliest + SLACK);
}

INSTANTIATE_TEST_SUITE_P(DevicesE2E, Inputs, ::testing::ValuesIn(input_cases()));

TEST(DevicesE2E, AnEncoderClickStepsItsLinesTwoMillisecondsApart) {
    // +1 click: the phase goes 0 -> 3 -> 2 -> 1 -> 0, one step each 2 ms; phase B
    // (phases 2 and 3) is on for the first two steps.
    Program p(concat({START_CLOCK, select_row(1),
                      {"on:", "r3 = [r9+4]", "r1 = [r0+4]", "r2 = r1 & 1", "if (r2 != 0) goto on",
                       "r4 = 0x1C20000", "[r4+4] = r3",
                       "off:", "r3 = [r9+4]", "r1 = [r0+4]", "r2 = r1 & 1", "if (r2 == 0) goto off",
                       "[r4+12] = r3", "r5 = 1", "[r4+8] = r5"},
                      STOP}));
    Machine m = boot(p, options());
    m.soc.periph.schedule(AT, Action::encoder(0, 1));
    run_until_done(m);
    uint64_t on = chip_time(m, SEEN_AT), off = chip_time(m, EXTRA);
    EXPECT_GE(on, AT);
    EXPECT_LT(on, AT + SLACK);
    EXPECT_GE(off, AT + 4 * MS);
    EXPECT_LT(off, AT + 4 * MS + SLACK);
}

TEST(DevicesE2E, AMidiNoteOnReachesTheImageThroughTheReceiverInterrupt) {
    constexpr uint32_t BUF = 0x1C21000;
    constexpr uint64_t FRAME = MHZ * 1'000'000 * 10 / 31250;  // one byte at 31250 baud
    Program p(concat({START_CLOCK,
                      {
                          // Handler of interrupt 20, source 20 enabled at level 1.
                          "r0 = 0x1C7FE50", "r1 = handler", "[r0+0] = r1",
                          "r0 = 0x1EEF308", "r1 = 0x30000", "[r0+0] = r1",
                          // Receiver: DMA into BUF (256 bytes), threshold 3, on with
                          // receive DMA and the threshold interrupt.
                          "r0 = 0x12100", "r1 = " + std::to_string(BUF), "[r0+0x1C] = r1",
                          "r1 = " + std::to_string(BUF + 0x100), "[r0+0x20] = r1",
                          "r1 = 3", "[r0+0x24] = r1", "r1 = 0x49", "[r0+0] = r1",
                          "r1 = 0x300", "icfg = r1",
                          "main:", "goto main",
                          "handler:", "r3 = [r9+4]",
                          "r4 = " + std::to_string(BUF), "r1 = b[r4+0] (u)", "r2 = b[r4+1] (u)",
                          "r2 = r2 << 8", "r1 = r1 | r2", "r2 = b[r4+2] (u)", "r2 = r2 << 16", "r1 = r1 | r2",
                          // Acknowledge: clear the threshold flag, latch the count.
                          "r0 = 0x12100", "r2 = 0x10C9", "[r0+0] = r2",
                          "r4 = 0x1C20000", "[r4+0] = r1", "[r4+4] = r3",
                          "r2 = [r0+0x28]", "[r4+16] = r2",
                          "r2 = [r4+12]", "r2 = r2 + 1", "[r4+12] = r2", "r5 = 1", "[r4+8] = r5",
                          "rti",
                      }}));
    Machine m = boot(p, options());
    for (uint8_t b : {0x90, 0x3C, 0x64}) m.soc.periph.schedule(AT, Action::midi(b));
    run_until_done(m);
    EXPECT_EQ(ram32(m.soc, VALUE), 0x643C90u);
    uint64_t seen = chip_time(m, SEEN_AT);
    EXPECT_GE(seen, AT + 3 * FRAME);  // the third byte's arrival reaches the threshold
    EXPECT_LT(seen, AT + 3 * FRAME + SLACK);
    EXPECT_EQ(ram32(m.soc, DATA + 16), 3u);  // the count register latched three bytes

    // The acknowledged line stays low: the handler ran once.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(m.run_slice(1000));
    EXPECT_EQ(ram32(m.soc, EXTRA), 1u);
    EXPECT_TRUE(m.cpu0.nesting.empty());
}

// ---------------------------------------------------------------- LEDs

TEST(DevicesE2E, MultiplexedLedRowsShareTheTimeBetweenTheirLeds) {
    // Two phases of equal length: row 0 with column 1 (LED 5), then row 2 with
    // column 4 (LED 15); all columns are off while the rows change.
    auto phase = [](unsigned row, std::vector<std::string> drive) {
        std::string hold = "hold" + std::to_string(row);
        return concat({{"r1 = 0", "r0 = 0x501C0", "[r0+0] = r1"},
                       select_row(row),  // port A 0, then 2: columns 1 and 2 off
                       drive,
                       {"r2 = 2000", hold + ":", "if (--r2 != 0) goto " + hold}});
    };
    Program p(concat({{"scan:"},
                      phase(0, {"r1 = 0x202", "[r0+0] = r1"}),  // port A bit 9, keeping the latch bit
                      phase(2, {"r0 = 0x501C0", "r1 = 0x200", "[r0+0] = r1"}),  // port H bit 9
                      {"goto scan"}}));
    Machine m = boot(p, options());
    while (m.soc.periph.now < 400'000) ASSERT_TRUE(m.run_slice(1000));

    leds::Levels shown = m.soc.periph.led_shown();
    for (size_t i = 0; i < leds::LED_COUNT; ++i) {
        if (i == 5 || i == 15)
            EXPECT_NEAR(shown[i], 0.5f, 0.03f) << "LED " << i;
        else
            EXPECT_EQ(shown[i], 0.0f) << "LED " << i;  // LED 0 (row 0, column 4) and 4 (row 2, column 1) too
    }
}

// ---------------------------------------------------------------- LCD

namespace {

// The 16-bit pixel of the LCD test at window position k.
uint16_t pixel_of(unsigned k) { return uint16_t(0xF800 | (k * 0x0421 + 0x0101)); }

}  // namespace

TEST(DevicesE2E, AWindowAndPixelsOverSpi1FillTheFrame) {
    constexpr uint32_t PIXBUF = 0x1C22000;
    constexpr unsigned X0 = 10, X1 = 13, Y0 = 20, Y1 = 21;
    constexpr unsigned N = (X1 - X0 + 1) * (Y1 - Y0 + 1);  // 8
    // Pixels 1..N-1 for the DMA, high byte first.
    std::vector<uint8_t> bytes;
    for (unsigned k = 1; k < N; ++k) {
        bytes.push_back(uint8_t(pixel_of(k) >> 8));
        bytes.push_back(uint8_t(pixel_of(k)));
    }
    bytes.resize(16, 0);
    std::vector<std::string> lines = {"r4 = " + std::to_string(PIXBUF)};
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t w = bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | uint32_t(bytes[i + 3]) << 24;
        lines.push_back(fmt::format("r1 = {:#x}", w));
        lines.push_back(fmt::format("[r4+{}] = r1", i));
    }
    auto command = [](unsigned c) {
        return std::vector<std::string>{"r1 = 0", "[r6+0] = r1", fmt::format("r1 = {:#x}", c), "[r7+8] = r1",
                                        "r1 = 0x100", "[r6+0] = r1"};
    };
    auto data = [](unsigned b) { return std::vector<std::string>{fmt::format("r1 = {:#x}", b), "[r7+8] = r1"}; };
    std::vector<std::vector<std::string>> parts = {lines, {"r6 = 0x50080", "r7 = 0x11D00"}};
    parts.push_back(command(lcd::CMD_COLUMN_SET));
    for (unsigned b : {0u, X0, 0u, X1}) parts.push_back(data(b));
    parts.push_back(command(lcd::CMD_ROW_SET));
    for (unsigned b : {0u, Y0, 0u, Y1}) parts.push_back(data(b));
    parts.push_back(command(lcd::CMD_MEMORY_WRITE));
    // Pixel 0 through the data register, the rest by DMA.
    parts.push_back(data(pixel_of(0) >> 8));
    parts.push_back(data(pixel_of(0) & 0xFF));
    parts.push_back({"[r7+0xC] = r4", fmt::format("r1 = {}", 2 * (N - 1)), "[r7+0x10] = r1"});
    parts.push_back({"r4 = 0x1C20000", "r5 = 1", "[r4+8] = r5"});
    parts.push_back(STOP);
    Program p(concat(parts));
    Machine m = boot(p, options());
    run_until_done(m);

    const lcd::Lcd& l = m.soc.lcd;
    EXPECT_EQ(l.window, (lcd::Window{X0, Y0, X1, Y1}));
    for (unsigned y = 0; y < lcd::HEIGHT; ++y)
        for (unsigned x = 0; x < lcd::WIDTH; ++x) {
            bool inside = x >= X0 && x <= X1 && y >= Y0 && y <= Y1;
            uint16_t want = inside ? pixel_of((y - Y0) * (X1 - X0 + 1) + (x - X0)) : 0;
            ASSERT_EQ(l.pixel(x, y), want) << x << "," << y;
        }
    // The last pixel filled the window: the cursor is back at its start.
    EXPECT_EQ(l.frames, 1u);
    EXPECT_EQ(l.cursor_x, X0);
    EXPECT_EQ(l.cursor_y, Y0);
}
