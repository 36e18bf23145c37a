// The peripheral block's time base: timers, the system tick, interrupts,
// next_event and the time jumps.
#include "periph_fixture.hpp"

#include "zt9/soc/periph.hpp"
#include "zt9/testkit/case_name.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace zt9::soc::periph {
namespace {

using test::CLK;
using test::enable_irq;
using test::run_to;

// Drives a bare peripheral block through its registers and compares the exact times at which its
// sources fire. Times are cycles of the 240 MHz default clock unless a case sets another, so a 24
// MHz tick is 10 cycles. run_to stops at each event and lets a callback acknowledge it, as a
// handler would, while a plain advance moves in one jump and can pass several. Underneath lies a
// cached time of the next event, the block's deadline field, where 0 means it must be worked out
// again; later tests pin down when it is dropped.
constexpr uint32_t timer_reg(unsigned k, unsigned reg) { return 0x10400 + 0x100 * k + reg; }

// Starts timer k with a period and prescaler index (run mode 1).
void start_timer(Periph& p, unsigned k, uint32_t period, unsigned prescaler) {
    // The period must be in place first, because the control write below starts the timer and
    // fixes its first deadline.
    p.write(timer_reg(k, 8), period);
    p.write(timer_reg(k, 0), 1 | (prescaler << 4));
}

// Times at which timer k matched while the block ran to `until`; each match is
// acknowledged (control written again with bit 14) as a handler would.
std::vector<uint64_t> timer_matches(Periph& p, unsigned k, uint64_t until) {
    std::vector<uint64_t> at;
    // The callback runs right after the block has moved to an event, so `now` is the match time
    // itself.
    run_to(p, until, [&](const PeriphEvents&, uint64_t now) {
        if (p.timers[k].pending) {
            at.push_back(now);
            // Bit 14 clears pending, and the other control bits go back unchanged so that the
            // timer keeps its phase. Without this the flag would stay up and the same match would
            // be recorded again at the next stop, at the latest in run_to's final call.
            p.write(timer_reg(k, 0), p.timers[k].control | (1u << 14));
        }
    });
    return at;
}

// ---------------------------------------------------------------- timers 0..3

struct RateCase {
    // Cycles per second.
    uint64_t clock;
    uint32_t period;
    unsigned prescaler;
    std::vector<uint64_t> matches;  // expected match times from start at 0
};

// gtest finds this by argument type and uses it to describe the case when a test fails.
void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.clock << " Hz, period " << c.period << ", prescaler " << c.prescaler;
}

class TimerRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(TimerRate, MatchesFallAtTheProgrammedTimes) {
    const RateCase& c = GetParam();
    Periph p;
    // Set before the start, since the first deadline is computed from the clock at that moment.
    p.clock = c.clock;
    start_timer(p, 1, c.period, c.prescaler);
    // Runs one cycle past the last expected match, so an extra match on the way would make the
    // list too long.
    EXPECT_EQ(timer_matches(p, 1, c.matches.back() + 1), c.matches);
}

// In the 100 MHz row five ticks last 20.83 cycles. Multiples of that are rounded up from the
// start, 20.83 to 21, 41.67 to 42 and 62.5 to 63; adding a rounded period each time would drift,
// which a period of exactly 21 cycles hides over these five matches.
INSTANTIATE_TEST_SUITE_P(
    Periph, TimerRate,
    ::testing::Values(
        // 24000 ticks of 24 MHz: 1 ms.
        RateCase{CLK, 24000, 0, {240'000, 480'000, 720'000, 960'000}},
        // Divider 2 (index 4), 1200 ticks: 24000 cycles.
        RateCase{CLK, 1200, 4, {24'000, 48'000, 72'000}},
        // Divider 1024 (index 9), 3 ticks.
        RateCase{CLK, 3, 9, {30'720, 61'440, 92'160}},
        // Divider 32768 (index 15), period 1.
        RateCase{CLK, 1, 15, {327'680, 655'360}},
        // 100 MHz: a tick is 4 1/6 cycles; match times round up from the start, without drift.
        RateCase{100'000'000, 5, 0, {21, 42, 63, 84, 105}}));

TEST(Timer, CountRunsFromZeroToThePeriodAndAStoppedTimerShowsItsBase) {
    Periph p;
    start_timer(p, 0, 100, 0);  // 100 ticks = 1000 cycles
    run_to(p, 250);
    // 250 cycles at 10 a tick.
    EXPECT_EQ(p.read(timer_reg(0, 4)), 25u);
    run_to(p, 1000);
    EXPECT_TRUE(p.timers[0].pending);
    EXPECT_EQ(p.read(timer_reg(0, 4)), 0u);
    run_to(p, 1990);
    // The match at 1000 put the count back to 0, and 990 cycles later it is 99. The period value
    // 100 is not shown at a match; the count reads 0 there.
    EXPECT_EQ(p.read(timer_reg(0, 4)), 99u);
    // Nobody acknowledged the match at 1000, so pending is still up, and the timer counts on
    // regardless.
    EXPECT_EQ(p.read(timer_reg(0, 0)), 1u | (1u << 15));  // pending shows at bit 15
    EXPECT_EQ(p.read(timer_reg(0, 8)), 100u);

    p.write(timer_reg(0, 0), 0);  // stop: the count folds into the base
    run_to(p, 5000);
    EXPECT_EQ(p.read(timer_reg(0, 4)), 99u);
    p.write(timer_reg(0, 4), 42);
    EXPECT_EQ(p.read(timer_reg(0, 4)), 42u);
    EXPECT_EQ(p.timers[0].deadline, NEVER);
}

// With base 150 and period 100 the first match comes after one tick, at cycle 10, instead of after
// a wrap of the whole counter. From there the matches are full periods of 1000 cycles apart.
TEST(Timer, BaseAtOrAbovePeriodMatchesOneTickLaterThenRunsZeroToPeriod) {
    Periph p;
    p.write(timer_reg(2, 8), 100);
    p.write(timer_reg(2, 4), 150);
    p.write(timer_reg(2, 0), 1);
    EXPECT_EQ(timer_matches(p, 2, 2100), (std::vector<uint64_t>{10, 1010, 2010}));
}

TEST(Timer, FallingBehindByManyPeriodsMatchesOnceAndRestartsFromNow) {
    Periph p;
    start_timer(p, 3, 100, 0);  // 1000 cycles
    // A single jump across ten and a half periods, which run_to would have split at each match.
    p.advance(10'500);
    EXPECT_TRUE(p.timers[3].pending);
    // Counted from now, 10,500 + 1000, not from the last missed match, which would give 11,000.
    // Missed periods are dropped, so a handler is not flooded with old matches.
    EXPECT_EQ(p.timers[3].deadline, 11'500u);
    EXPECT_EQ(p.read(timer_reg(3, 4)), 0u);
    EXPECT_EQ(p.next_event(), 11'500u);
}

TEST(Timer, ChangingOnlyThePrescalerKeepsTheCountContinuous) {
    Periph p;
    start_timer(p, 0, 1000, 0);
    run_to(p, 2500);
    ASSERT_EQ(p.read(timer_reg(0, 4)), 250u);
    // Only the prescaler field changes, so the 250 ticks counted so far must be kept and the
    // deadline worked out again for the rest.
    p.write(timer_reg(0, 0), 1 | (4 << 4));  // divider 2: a tick is now 20 cycles
    EXPECT_EQ(p.read(timer_reg(0, 4)), 250u);
    run_to(p, 2700);
    EXPECT_EQ(p.read(timer_reg(0, 4)), 260u);
    // After 250 ticks 750 remain at 20 cycles each, so the match falls at 2500 + 15,000 = 17,500.
    EXPECT_EQ(timer_matches(p, 0, 17'501), (std::vector<uint64_t>{2500 + 750 * 20}));
}

// This is what a handler's acknowledgement looks like. If it moved the deadline, the period would
// grow by the handler's latency each time.
TEST(Timer, ControlWriteOfTheSameValueOnlyClearsPending) {
    Periph p;
    start_timer(p, 0, 100, 0);
    run_to(p, 1000);
    ASSERT_TRUE(p.timers[0].pending);
    uint64_t deadline = p.timers[0].deadline;
    p.write(timer_reg(0, 0), 1 | (1u << 14));
    EXPECT_FALSE(p.timers[0].pending);
    EXPECT_EQ(p.timers[0].deadline, deadline);
}

// ---------------------------------------------------------------- timers 4 and 5, tick

TEST(Timer4, CountsAt24MHzFromItsStartAndReadsZeroWhileOff) {
    Periph p;
    // Lets time pass before the start, so that the later count of 100 proves it runs from the
    // start and not from time zero.
    p.advance(1000);
    EXPECT_EQ(p.read_t4_count(), 0u);
    p.write(0x10800, 1);
    p.advance(1000);
    EXPECT_EQ(p.read_t4_count(), 100u);
    EXPECT_EQ(p.read(0x10804), 100u);
    // The written number is ignored: 50 cycles later the count is 5, not 12,350.
    p.write(0x10804, 12345);  // any value restarts at 0
    p.advance(50);
    EXPECT_EQ(p.read_t4_count(), 5u);
    p.write(0x10808, 0xABCD);
    EXPECT_EQ(p.read(0x10808), 0xABCDu);
    // Bit 14 is an acknowledgement and is not stored, so the register reads back 1.
    p.write(0x10800, 1 | (1u << 14));
    EXPECT_EQ(p.read(0x10800), 1u);
}

TEST(Timer5, PeriodZeroActsAsOneAndTheCountReadsZeroWhileStopped) {
    Periph p;
    // Period 0 is taken as 1; a deadline computed from a true zero would not move forward.
    p.write(0x10908, 0);
    EXPECT_EQ(p.read(0x10904), 0u);
    p.write(0x10900, 1);  // one 6 MHz tick: 40 cycles
    std::vector<uint64_t> at;
    run_to(p, 130, [&](const PeriphEvents&, uint64_t now) {
        if (p.t5.pending) {
            at.push_back(now);
            EXPECT_EQ(p.read(0x10900), 1u | (1u << 15));
            p.write(0x10900, 1 | (1u << 14));
        }
    });
    EXPECT_EQ(at, (std::vector<uint64_t>{40, 80, 120}));
}

TEST(Timer5, CountIsTheTicksIntoTheCurrentPeriod) {
    Periph p;
    p.write(0x10908, 10);  // 400 cycles
    p.write(0x10900, 1);
    run_to(p, 100);
    EXPECT_EQ(p.read(0x10904), 2u);
    // The first period ended at 400, so 100 cycles of the second have passed: 2 ticks of 40
    // cycles, with the rest rounded down.
    run_to(p, 500);
    EXPECT_EQ(p.read(0x10904), 2u);
    p.write(0x10900, 0);
    EXPECT_EQ(p.read(0x10904), 0u);
    EXPECT_EQ(p.next_event(), NEVER);
}

TEST(SysTick, FiresEvery10msAndItsFractionScalesToFullScale) {
    Periph p;
    p.write(0x1EEF2F4, 1000);
    p.write(0x1EEF2EC, 1);
    std::vector<uint64_t> at;
    run_to(p, 7'300'000, [&](const PeriphEvents&, uint64_t now) {
        if (p.tick.pending) {
            at.push_back(now);
            // The tick has its own bit positions: pending at bit 7 and acknowledge at bit 6, where
            // the timers use 15 and 14.
            EXPECT_EQ(p.read(0x1EEF2EC), 1u | (1u << 7));
            p.write(0x1EEF2EC, 1 | (1u << 6));
        }
    });
    EXPECT_EQ(at, (std::vector<uint64_t>{2'400'000, 4'800'000, 7'200'000}));
    run_to(p, 7'200'000 + 600'000);
    // 600,000 of the 2,400,000 cycles have passed, a quarter, shown on the full scale of 1000
    // written at the top.
    EXPECT_EQ(p.read(0x1EEF2F0), 250u);
    // A write of the fraction register restarts the period from now.
    p.write(0x1EEF2F0, 0);
    EXPECT_EQ(p.read(0x1EEF2F0), 0u);
    // The old deadline, 9,600,000, is given up: the write begins a whole new period at the present
    // time.
    EXPECT_EQ(p.tick.deadline, p.now + 2'400'000);
    p.write(0x1EEF2EC, 0);
    EXPECT_EQ(p.read(0x1EEF2F0), 0u);
    EXPECT_EQ(p.tick.deadline, NEVER);
}

// ---------------------------------------------------------------- interrupts

struct IrqCase {
    const char* name;
    // Source numbers raised through set_pending before the choice is made.
    std::vector<uint8_t> pending;
    std::vector<std::array<unsigned, 3>> enable;  // core, source, priority
    unsigned core;
    // Source and priority of the winner, or nothing when no source may interrupt this core.
    std::optional<IrqChoice> expected;
};

// Raises a source through the state that feeds it, so the test covers the mapping from device
// state to source number as well as the choice.
void set_pending(Periph& p, uint8_t source) {
    switch (source) {
    case irq::FAULT: p.fault_pending = true; break;
    case irq::TICK: p.tick.pending = true; break;
    case 4: case 5: case 6: case 7: p.timers[source - 4].pending = true; break;
    case 8: case 9: p.usb_lines[source - 8] = true; break;
    // Sets the status bit but does not start the DMA; the case that expects no audio interrupt
    // relies on this.
    case irq::AUDIO: p.audio.status |= 0x80; break;
    case irq::SPI1: p.spi1_pending = true; break;
    case irq::MIDI: p.midi.line = true; break;
    case irq::ADC: p.adc.line = true; break;
    case irq::SERIAL_OUT: p.serial_out_pending = true; break;
    case irq::TIMER5: p.t5.pending = true; break;
    // Sources from SOFT0 upwards are bits of one register: source 123 is bit 3. Smaller numbers
    // without a case above must not get here, as the shift would be out of range.
    default: p.write(0x1EEF3A0, 1u << (source - irq::SOFT0)); break;
    }
}

void PrintTo(const IrqCase& c, std::ostream* os) { *os << c.name; }

class IrqChoiceTest : public ::testing::TestWithParam<IrqCase> {};

TEST_P(IrqChoiceTest, PicksTheHighestPriorityEnabledPendingSource) {
    const IrqCase& c = GetParam();
    Periph p;
    for (uint8_t s : c.pending) set_pending(p, s);
    for (auto [core, source, prio] : c.enable) enable_irq(p, core, source, prio);
    EXPECT_EQ(p.pending_irq_for(c.core), c.expected) << c.name;
}

// Equal priorities are settled by a fixed order that is not the source number: 4 wins over 5, but
// 63 wins over 3 and 37 over 20. Priority 0 still counts when the enable bit is set. The fault
// source is not offered to core 1 even when its nibble there is enabled. Names pass through
// case_name because gtest restricts the characters of a test name.
INSTANTIATE_TEST_SUITE_P(
    Periph, IrqChoiceTest,
    ::testing::Values(
        IrqCase{"nothing pending", {}, {{0, 4, 3}}, 0, std::nullopt},
        IrqCase{"pending but not enabled", {4, 3}, {}, 0, std::nullopt},
        IrqCase{"timer 0 before timer 1", {5, 4}, {{0, 4, 3}, {0, 5, 3}}, 0, IrqChoice{4, 3}},
        IrqCase{"timer 5 before the tick", {3, 63}, {{0, 3, 2}, {0, 63, 2}}, 0, IrqChoice{63, 2}},
        IrqCase{"priority over order", {3, 5}, {{0, 3, 2}, {0, 5, 5}}, 0, IrqChoice{5, 5}},
        IrqCase{"disabled source skipped", {4, 5}, {{0, 5, 0}}, 0, IrqChoice{5, 0}},
        IrqCase{"banks are per core", {4, 5}, {{0, 4, 1}, {1, 5, 1}}, 1, IrqChoice{5, 1}},
        IrqCase{"fault for core 0", {1, 4}, {{0, 1, 1}, {0, 4, 1}}, 0, IrqChoice{1, 1}},
        IrqCase{"no fault for core 1", {1}, {{1, 1, 7}}, 1, std::nullopt},
        IrqCase{"software interrupt", {123, 11}, {{0, 123, 6}}, 0, IrqChoice{123, 6}},
        IrqCase{"serial before MIDI before USB", {9, 20, 37}, {{0, 9, 4}, {0, 20, 4}, {0, 37, 4}},
                0, IrqChoice{37, 4}},
        IrqCase{"audio needs the DMA running", {11}, {{0, 11, 4}}, 0, std::nullopt}),
    [](const auto& info) { return testkit::case_name(info.param.name); });

TEST(Irq, AudioSourceIsPendingWhileAStatusBitIsSetAndTheDmaRuns) {
    Periph p;
    enable_irq(p, 0, irq::AUDIO, 2);
    // Bit 11 runs the DMA; without it the status bit set next would not count as pending.
    p.write(0x12E00, 1u << 11);
    p.audio.status = 0x80;
    EXPECT_EQ(p.pending_irq_for(0), (IrqChoice{irq::AUDIO, 2}));
    // The clearing bit sits four below its status bit: writing bit 3 clears bit 7.
    p.write(0x12E08, 0x8);  // clears status bit 7
    EXPECT_EQ(p.pending_irq_for(0), std::nullopt);
}

TEST(Irq, SoftwareInterruptsAreSetAndClearedByBits) {
    Periph p;
    p.write(0x1EEF3A0, 0x05);
    EXPECT_EQ(p.read(0x1EEF3A0), 0x05u);
    EXPECT_TRUE(p.source_pending(120));
    EXPECT_TRUE(p.source_pending(122));
    // The set register adds to what is there: 0x05 with 0x02 makes 0x07, and clearing 0x01 leaves
    // 0x06. Separate registers let firmware touch one bit without a read-modify-write.
    p.write(0x1EEF3A0, 0x02);
    p.write(0x1EEF3A4, 0x01);
    EXPECT_EQ(p.read(0x1EEF3A0), 0x06u);
    EXPECT_EQ(p.read(0x1EEF3A4), 0u);
    EXPECT_TRUE(p.any_pending());
    p.write(0x1EEF3A4, 0xFF);
    EXPECT_FALSE(p.any_pending());
}

TEST(Irq, EnableWordsReadBackPerBankAndBit4EnablesTheFaultSource) {
    Periph p;
    // Nibble 1 belongs to source 1, the fault, so bit 4 is its enable bit with priority 0.
    p.write(0x1EEF300, 0x10);
    // Offset 0x7C is word 31, the last of core 1's bank at eight sources a word.
    p.write(0x1EEF57C, 0xDEADBEEF);
    EXPECT_EQ(p.read(0x1EEF300), 0x10u);
    EXPECT_EQ(p.read(0x1EEF57C), 0xDEADBEEFu);
    EXPECT_EQ(p.read(0x1EEF500), 0u);
    EXPECT_TRUE(p.enabled(0, irq::FAULT));
    EXPECT_FALSE(p.enabled(1, irq::FAULT));
}

// ---------------------------------------------------------------- next_event and the cache

TEST(NextEvent, IsTheEarliestDeadlineOfAllSources) {
    Periph p;
    EXPECT_EQ(p.next_event(), NEVER);
    // Sources are added so that the newcomer is always the earliest, which makes each result show
    // that the new source is looked at.
    start_timer(p, 2, 100, 0);  // 1000
    EXPECT_EQ(p.next_event(), 1000u);
    p.write(0x1EEF2EC, 1);  // 2,400,000
    p.schedule(700, Action::velocity(5));
    EXPECT_EQ(p.next_event(), 700u);
    p.set_one_shot(300);
    EXPECT_EQ(p.next_event(), 300u);
    p.set_usb_frame(200, 240'000);
    EXPECT_EQ(p.next_event(), 200u);
    p.apply(Action::encoder(1, 1));  // a step due now
    EXPECT_EQ(p.next_event(), 0u);
    // The opposite step cancels the waiting one, so the encoder no longer holds the next event at
    // 0.
    p.apply(Action::encoder(1, -1));  // no steps left
    EXPECT_EQ(p.next_event(), 200u);
    // Ten bits at 31,250 baud take 320 us, which is 76,800 cycles at 240 MHz.
    p.apply(Action::midi(0xF8));  // one frame: 76,800 cycles
    p.set_usb_frame(NEVER, 0);
    p.set_one_shot(NEVER);
    // With the earlier sources removed the timer is next again; once it is stopped, the MIDI byte
    // comes before the tick at 2,400,000.
    p.queue.clear();
    EXPECT_EQ(p.next_event(), 1000u);
    p.write(timer_reg(2, 0), 0);
    EXPECT_EQ(p.next_event(), 76'800u);
}

TEST(NextEvent, AdvanceDoesNothingBeforeTheCachedTime) {
    Periph p;
    start_timer(p, 0, 100, 0);
    // Fills the cache; a register write has left it dropped until now.
    p.advance(0);
    ASSERT_EQ(p.deadline, 1000u);
    p.timers[0].deadline = 500;  // moved behind the cache's back: not seen
    // Now 600 is past the altered deadline but before the cached 1000, so advance returns without
    // looking at the timers. Code that moves a deadline must therefore also drop or lower the
    // cache.
    p.advance(600);
    EXPECT_FALSE(p.timers[0].pending);
    p.advance(400);
    EXPECT_TRUE(p.timers[0].pending);
}

struct DropCase {
    uint32_t addr;
    bool kpx;
    // Whether a write of 0 to this register must force the next event to be worked out again.
    bool drops;
};

void PrintTo(const DropCase& c, std::ostream* os) {
    *os << std::hex << "0x" << c.addr << (c.kpx ? " KPX-37" : " ZT-9");
}

class CacheDrop : public ::testing::TestWithParam<DropCase> {};

TEST_P(CacheDrop, WritesDropTheCachedNextEventExceptTheQuietRegisters) {
    const DropCase& c = GetParam();
    Periph p;
    p.kpx_board = c.kpx;
    // With nothing running the cache becomes NEVER, which can be told apart from the 0 of a
    // dropped one.
    p.advance(0);
    ASSERT_EQ(p.deadline, NEVER);
    p.write(c.addr, 0);
    EXPECT_EQ(p.deadline == 0, c.drops) << std::hex << c.addr;
}

// The same address, 0x13100, is quiet on one board and drops the cache on the other, so the quiet
// list depends on kpx_board.
INSTANTIATE_TEST_SUITE_P(Periph, CacheDrop,
                         ::testing::Values(DropCase{0x10400, false, true}, DropCase{0x10808, false, false},
                                           DropCase{0x10904, false, false}, DropCase{0x1EEF300, false, true},
                                           DropCase{0x12100, false, true}, DropCase{0x12E00, false, true},
                                           DropCase{0x50000, false, false}, DropCase{0x50010, false, false},
                                           DropCase{0x500C0, false, true}, DropCase{0x13100, false, false},
                                           DropCase{0x13100, true, true}));

// ---------------------------------------------------------------- time jumps

TEST(Idle, MovesTimeToJustBeforeTheNextEvent) {
    Periph p;
    p.time_jumps = true;
    start_timer(p, 0, 100, 0);
    p.advance(100);
    // Stops one cycle short of the match at 1000, so that the following advance still delivers the
    // event in the normal way: 999 - 100 = 899 cycles skipped.
    EXPECT_EQ(p.idle(), 999u);
    EXPECT_EQ(p.idle_skipped, 899u);
    EXPECT_EQ(p.deadline, 0u);
    p.advance(1);
    EXPECT_TRUE(p.timers[0].pending);
}

TEST(Idle, StaysWhileASourceIsPendingEvenIfNotEnabled) {
    Periph p;
    p.time_jumps = true;
    start_timer(p, 0, 100, 0);
    run_to(p, 1000);
    ASSERT_TRUE(p.timers[0].pending);
    ASSERT_FALSE(p.enabled(0, 4));
    // A pending source keeps time still even though no core would take it, since code may be
    // polling the flag.
    EXPECT_EQ(p.idle(), 1000u);
    EXPECT_EQ(p.idle_skipped, 0u);
}

TEST(Idle, StaysWithTimeJumpsOffOrNothingAhead) {
    Periph p;
    start_timer(p, 0, 100, 0);
    EXPECT_EQ(p.idle(), 0u);
    p.time_jumps = true;
    p.write(timer_reg(0, 0), 0);
    EXPECT_EQ(p.idle(), 0u);
    p.set_one_shot(1);  // already one cycle ahead: nothing to skip
    EXPECT_EQ(p.idle(), 0u);
}

TEST(ReadT4Count, PollingOutsideAHandlerJumpsFromTheThirdCloseRead) {
    Periph p;
    p.time_jumps = true;
    p.write(0x10800, 1);
    // Far enough away not to shorten the jumps below.
    start_timer(p, 0, 24'000'000, 0);  // 1 s away
    p.advance(1000);
    p.read_t4_count();  // far from the last read: the poll count starts over
    p.advance(10);
    p.read_t4_count();  // close: 1
    EXPECT_EQ(p.now, 1010u);
    p.advance(10);
    // The value returned is the one after the jump: 5819 cycles at 10 a tick give 581, so the
    // polling code sees the time it waited for.
    EXPECT_EQ(p.read_t4_count(), (1020u + 4799u) / 10);  // close: 2, jumps by 20 us
    EXPECT_EQ(p.now, 1020u + 4799u);
    EXPECT_EQ(p.idle_skipped, 4799u);
    p.read_t4_count();  // close to the time after the jump: jumps again
    EXPECT_EQ(p.now, 1020u + 2 * 4799u);
    // Never beyond the next event.
    p.set_one_shot(p.now + 100);
    p.read_t4_count();
    // Only 99 cycles lie before the one-shot, so the jump is cut from 4799 to 99 and the event is
    // not passed over.
    EXPECT_EQ(p.now, p.one_shot - 1);
}

TEST(ReadT4Count, NoJumpInsideAHandlerOrAfterAPause) {
    Periph p;
    p.time_jumps = true;
    p.write(0x10800, 1);
    p.core0_in_handler = true;
    // Reads at one instant are as close as can be, so only the handler flag holds the jump back.
    for (int i = 0; i < 5; ++i) p.read_t4_count();
    EXPECT_EQ(p.now, 0u);
    p.core0_in_handler = false;
    for (int i = 0; i < 5; ++i) {
        p.advance(64);  // each read more than 63 cycles after the last
        p.read_t4_count();
    }
    EXPECT_EQ(p.now, 320u);
    EXPECT_EQ(p.idle_skipped, 0u);
}

TEST(ReadT4Count, TheSecondCoreSpinningAtOneInstantIsFlaggedWithoutMovingTime) {
    Periph p;
    p.time_jumps = true;
    p.write(0x10800, 1);
    p.advance(500);
    // Marks the reads as coming from the second core, whose polling must not move the time both
    // cores share; the flag core1_polls reports it instead.
    p.core1_reading = true;
    p.read_t4_count();
    p.read_t4_count();
    EXPECT_FALSE(p.core1_polls);
    p.read_t4_count();
    EXPECT_TRUE(p.core1_polls);
    EXPECT_EQ(p.now, 500u);
}

// ---------------------------------------------------------------- chip reset

TEST(PeriphChipReset, KeepsTimeAndTheWorldAndClearsTheRegisters) {
    Periph p;
    // The setup mixes registers, which a reset must clear, with outside conditions such as held
    // keys, knob positions and queued input, which it must leave alone.
    enable_irq(p, 0, 4, 3);
    start_timer(p, 0, 100, 0);
    p.write(0x12100, 0x41);
    p.apply(Action::midi(0x90));
    p.apply(Action::midi(0x40));
    p.schedule(5000, Action::key(20, 1));
    p.apply(Action::key(14, 1));
    p.apply(Action::analog(4, 77));
    p.set_one_shot(90'000);
    p.advance(300);
    // Taken after time has moved, so a reset that restarted the byte's transfer would show a later
    // arrival.
    uint64_t arrival = p.midi.next_arrival;

    p.chip_reset();
    EXPECT_EQ(p.now, 300u);
    EXPECT_EQ(p.read(0x1EEF300), 0u);
    EXPECT_EQ(p.read(timer_reg(0, 0)), 0u);
    EXPECT_EQ(p.timers[0].deadline, NEVER);
    EXPECT_EQ(p.read(0x12100), 0u);
    // Only 300 of the first byte's 76,800 cycles have passed, so both bytes are still waiting.
    EXPECT_EQ(p.midi.queue.size(), 2u);
    EXPECT_EQ(p.midi.next_arrival, arrival);
    EXPECT_EQ(p.queue.size(), 1u);
    EXPECT_TRUE(p.key_down[14]);
    EXPECT_EQ(p.channels[4], 77u);
    // The block's own reset leaves the one-shot running; switching the watchdog off is done by
    // P33's chip_reset.
    EXPECT_EQ(p.one_shot, 90'000u);
    // Row lines are active at 0, so all ones selects no row.
    EXPECT_EQ(p.gpio.row_latch, 0xFFFF);
    EXPECT_EQ(p.deadline, 0u);
}

// ---------------------------------------------------------------- audio output DMA

TEST(AudioDma, HalvesAlternateAtOneFrameEvery544TicksOf24MHz) {
    Periph p;
    p.write(0x12E1C, 0x1C20000);
    p.write(0x12E20, 64);       // 64 samples a half: 32 stereo frames
    p.write(0x12E04, 0x0010);   // an enable in bits 4-7
    p.write(0x12E00, 1u << 11);
    // A frame is 544 ticks of 10 cycles, so 32 frames last 174,080 cycles.
    const uint64_t half = 32 * 5440;
    std::vector<std::pair<uint64_t, uint32_t>> halves;
    run_to(p, 3 * half, [&](const PeriphEvents& ev, uint64_t now) {
        if (ev.audio_half) {
            EXPECT_EQ(ev.audio_count, 64u);
            halves.emplace_back(now, ev.audio_addr);
        }
    });
    // The second half begins 0x100 bytes on, which is 64 samples of four bytes, and the third
    // event is back at the first address.
    EXPECT_EQ(halves, (std::vector<std::pair<uint64_t, uint32_t>>{
                          {half, 0x1C20000}, {2 * half, 0x1C20100}, {3 * half, 0x1C20000}}));
    EXPECT_EQ(p.read(0x12E08), 0xA0u);
    EXPECT_EQ(p.read(0x12E00), (1u << 11) | (1u << 15));  // now playing half 1
    // Bits 1 and 3 clear status bits 5 and 7, one for each half.
    p.write(0x12E08, 0xA);
    EXPECT_EQ(p.read(0x12E08), 0u);
    p.write(0x12E00, 0);
    EXPECT_EQ(p.audio.deadline, NEVER);
}

TEST(AudioDma, ShortLengthsGiveHalvesOfTwoSamples) {
    for (uint32_t length : {0u, 1u, 2u}) {
        Periph p;
        p.write(0x12E20, length);
        p.write(0x12E00, 1u << 11);
        // Exactly one frame: lengths 0 and 1 are raised to 2 samples, so the half still has a
        // duration and the DMA makes progress.
        PeriphEvents ev = p.advance(5440);
        EXPECT_TRUE(ev.audio_half) << length;
        EXPECT_EQ(ev.audio_count, 2u) << length;
    }
}

// ---------------------------------------------------------------- GPIO and the LEDs

TEST(Gpio, PortWritesDriveTheLedsByColumnAndRowLine) {
    Periph p;
    test::latch_rows(p, test::only_row(0));  // row line 0: LEDs 5, 34, 23, 0
    p.write(0x501C0, 1u << 6);             // column 3: LED 23
    p.advance(750);
    // This port also clocks the row latch through bits 1 and 3; both stay 0 here, so the selected
    // row is kept.
    p.write(0x50000, 1u << 9);             // column 1 as well: LED 5
    p.advance(250);
    p.write(0x501C0, 0);
    leds::Levels m = p.led_peek();
    EXPECT_FLOAT_EQ(m[23], 1.0f);
    // Lit for the last 250 of 1000 cycles. LED 23 was lit throughout, and LED 34 shares the row
    // but its column was never driven.
    EXPECT_FLOAT_EQ(m[5], 0.25f);
    EXPECT_FLOAT_EQ(m[34], 0.0f);
    EXPECT_EQ(p.read(0x501C0), 0u);
    EXPECT_EQ(p.read(0x50000), 1u << 9);
}

// ---------------------------------------------------------------- overflow

struct HugeCase {
    uint64_t clock;
    uint64_t now;
};

void PrintTo(const HugeCase& c, std::ostream* os) { *os << "clock " << c.clock << ", now " << c.now; }

class HugeValues : public ::testing::TestWithParam<HugeCase> {};

// The largest register values the firmware can write, under extreme clocks:
// no deadline wraps into the past, nothing divides by zero.
TEST_P(HugeValues, FirmwareDividersNeverWrapADeadlineIntoThePast) {
    const HugeCase& c = GetParam();
    Periph p;
    p.clock = c.clock;
    // Set before the registers are written, so that the deadlines are computed from this start
    // time.
    p.now = c.now;
    for (unsigned k = 0; k < 4; ++k) {
        p.write(timer_reg(k, 4), 0);
        // About 2^32 ticks with a divider of 2^15 make some 2^47 ticks of 24 MHz; scaled by a
        // clock near 2^64 the product is far beyond 64 bits.
        start_timer(p, k, 0xFFFFFFFF, 15);
    }
    p.write(0x10908, 0xFFFFFFFF);
    p.write(0x10900, 1);
    p.write(0x1EEF2EC, 1);
    p.write(0x12E20, 0xFFFF);
    p.write(0x12E00, 1u << 11);
    p.write(0x12110, 0xFFFFFFFF);
    p.write(0x1211C, 0x1C00000);
    p.write(0x12120, 0x1C00100);
    p.write(0x12100, 0x41);
    p.apply(Action::midi(1));
    p.apply(Action::key_delay(0xFFFFFFFF));
    p.write(0x10800, 1);

    uint64_t start = p.now;
    // A deadline that wrapped would land at or before the start and fire at once, over and over.
    for (const Timer& t : p.timers) EXPECT_GT(t.deadline, start);
    EXPECT_GT(p.t5.deadline, start);
    EXPECT_GT(p.tick.deadline, start);
    EXPECT_GT(p.audio.deadline, start);
    EXPECT_GT(p.next_event(), start);
    p.advance(1);
    for (const Timer& t : p.timers) EXPECT_FALSE(t.pending);
    EXPECT_FALSE(p.t5.pending);
    // These reads work out counts by division. The values do not matter; the calls must come back
    // even with a clock of 0.
    p.read(0x10904);
    p.read(0x1EEF2F0);
    p.read_t4_count();
    for (unsigned k = 0; k < 4; ++k) p.read(timer_reg(k, 4));
}

INSTANTIATE_TEST_SUITE_P(Periph, HugeValues,
                         ::testing::Values(HugeCase{CLK, 0},
                                           HugeCase{std::numeric_limits<uint64_t>::max() / 3, 0},
                                           HugeCase{std::numeric_limits<uint64_t>::max(), 1000},
                                           HugeCase{0, 5}, HugeCase{CLK, NEVER - 100}));

TEST(Cycle, IsTimeInCyclesAndAtLeastOne) {
    Periph p;
    // At time 0 the result is raised to 1, so a cycle number of 0 is not given out.
    EXPECT_EQ(p.cycle(), 1u);
    p.units_per_cycle = 8;
    // Time runs in units, eight to a cycle here, so 8000 units are 1000 cycles.
    p.now = 8000;
    EXPECT_EQ(p.cycle(), 1000u);
}

}  // namespace
}  // namespace zt9::soc::periph
