// Idle-loop skipping: skipping a polling loop changes nothing but the number of
// instructions interpreted.
#include <gtest/gtest.h>

#include "machine_fixture.hpp"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using namespace zt9;
using namespace zt9::soc;
using namespace zt9::soc::test;
using machine::Machine;

namespace {

// Polls timer 0 (every 5000 cycles) and the audio DMA (8-word halves of a buffer
// at 0x1C30000): at a timer match it counts in r7 and writes the count into the
// buffer's first word, at a finished half it copies the count into the second
// word. The audio output therefore shows when each event was seen. Both events
// are acknowledged by the register write at `ack`, after which the chip's
// devices catch up and cpu0 goes on in the polling loop.
Program poll_program() {
    return Program({
        "r3 = 0x12E00", "r1 = 0x1C30000", "[r3+0x1C] = r1", "r1 = 8", "[r3+0x20] = r1", "r1 = 0x800",
        "[r3+0] = r1",
        "r0 = 0x10400", "r1 = 5000", "[r0+8] = r1",
        "r6 = 0x1C30000", "r7 = 0", "r5 = 0x10400", "r1 = 1",
        "ack:", "[r5+0] = r1",
        "poll:",
        "r1 = [r0+0]", "r2 = r1 & 0x8000", "if (r2 != 0) goto tick",
        "r1 = [r3+8]", "r2 = r1 & 0xF0", "if (r2 == 0) goto poll",
        "[r6+4] = r7", "r5 = 0x12E08", "r1 = 0xF", "goto ack",
        "tick:",
        "r7 = r7 + 1", "[r6+0] = r7", "r5 = 0x10400", "r1 = 0x4001", "goto ack",
    });
}

struct Outcome {
    std::array<uint32_t, 16> r{};
    uint32_t pc = 0, sp = 0, flags = 0;
    uint64_t executed = 0, now = 0;
    std::vector<uint8_t> ram;
    std::vector<int16_t> audio;
    uint64_t rng = 0;
    uint32_t lock_held = 0;
    std::array<WaitRecord, 2> waits{};
    uint8_t debug_status = 0;
    bool operator==(const Outcome&) const = default;
};

Outcome outcome(const Machine& m) {
    return {m.cpu0.r,  m.cpu0.pc,   m.cpu0.sp,       m.cpu0.flags, m.cpu0.executed,   m.soc.periph.now,
            m.soc.main.bytes, m.soc.audio, m.soc.rng, m.soc.lock.held, m.soc.waits, m.soc.debug_status};
}

machine::StartOptions options(bool skip) {
    machine::StartOptions o;
    o.mhz = 24;
    o.loop_skip = skip;
    return o;
}

// `calls` calls of run_blocks with `budget` each.
void run(Machine& m, int calls, uint32_t budget) {
    for (int i = 0; i < calls; ++i) {
        auto r = m.run_cpu0(budget);
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(*r, budget);
    }
}

}  // namespace

TEST(LoopSkip, SkippingChangesNothingButSpeed) {
    Program p = poll_program();
    Machine plain = boot(p, options(false));
    Machine skip = boot(p, options(true));
    run(plain, 100, 20000);
    run(skip, 100, 20000);

    EXPECT_EQ(outcome(skip), outcome(plain));
    ASSERT_GT(skip.soc.audio.size(), 0u);
    EXPECT_GT(skip.cpu0.r[7], 300u);  // the timer was seen every time

    const machine::LoopSkip& ls = machine::loop_skip(skip.soc);
    EXPECT_EQ(machine::loop_skip(plain.soc).probes, 0u);
    ASSERT_GT(ls.loops_found, 0u);
    uint64_t interpreted_plain = plain.cpu0.executed;
    uint64_t interpreted_skip = skip.cpu0.executed - ls.skipped;
    EXPECT_LT(interpreted_skip, interpreted_plain);
    std::cout << "instructions interpreted: " << interpreted_plain << " without skipping, " << interpreted_skip
              << " with (" << ls.loops_found << " loops skipped in " << ls.probes << " probes)\n";
}

TEST(LoopSkip, TheEnvironmentTurnsSkippingOff) {
    Program p = poll_program();
    Machine plain = boot(p, options(false));
    ::setenv("ZT9_NO_LOOPSKIP", "1", 1);
    Machine off = boot(p, options(true));
    ::unsetenv("ZT9_NO_LOOPSKIP");
    run(plain, 20, 20000);
    run(off, 20, 20000);
    EXPECT_EQ(machine::loop_skip(off.soc).probes, 0u);
    EXPECT_EQ(outcome(off), outcome(plain));
}

TEST(LoopSkip, OnlyLoopsWithoutNetEffectAreSkipped) {
    struct Case {
        const char* what;
        std::vector<std::string> body;
        bool code_at_data;   // the data word holds compiled code
        bool lock_held_by_1; // cpu1 holds the hardware lock
        bool windows;        // the PC windows hold only the loop's first instruction
        bool skipped;
    } cases[] = {
        {"pure poll", {}, false, false, false, true},
        {"stores the same value each pass", {"[r8+0] = r9"}, false, false, false, true},
        {"counts in RAM", {"r3 = [r8+0]", "r3 = r3 + 1", "[r8+0] = r3"}, false, false, false, false},
        {"reads the random-number register", {"r3 = [r10+0]"}, false, false, false, false},
        {"stores into code", {"[r8+0] = r9"}, true, false, false, false},
        {"takes and releases the free lock", {"lockset", "lockclr"}, false, false, false, true},
        {"waits for the lock cpu1 holds", {"lockset", "lockclr"}, false, true, false, false},
        {"leaves the PC windows each pass", {}, false, false, true, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = {
            "r0 = 0x10400", "r1 = 100000", "[r0+8] = r1", "r1 = 1", "[r0+0] = r1",
            "r8 = 0x1C20000", "r9 = 7", "r10 = 0x13B00", "poll:",
        };
        lines.insert(lines.end(), c.body.begin(), c.body.end());
        for (const char* l : {"r1 = [r0+0]", "r2 = r1 & 0x8000", "if (r2 == 0) goto poll", "done:", "goto done"})
            lines.emplace_back(l);
        Program p(lines);
        auto make = [&](bool skip) {
            Machine m = boot(p, options(skip));
            if (c.code_at_data) m.soc.main.code[(DATA - MAIN_BASE) / 4] = 1;
            if (c.lock_held_by_1) m.soc.lock = HwLock{1, 1};
            if (c.windows) m.cpu0.pc_windows = std::array<uint32_t, 4>{CODE, p.at("poll"), 0, 0};
            return m;
        };
        Machine plain = make(false);
        Machine skip = make(true);
        run(plain, 10, 30000);
        run(skip, 10, 30000);
        EXPECT_EQ(outcome(skip), outcome(plain)) << c.what;
        const machine::LoopSkip& ls = machine::loop_skip(skip.soc);
        EXPECT_GT(ls.probes, 0u) << c.what;
        EXPECT_EQ(ls.loops_found > 0, c.skipped) << c.what;
        EXPECT_EQ(skip.soc.main.generation, plain.soc.main.generation) << c.what;
    }
}

TEST(LoopSkip, ASkipStopsOneInstructionShortOfTheEvent) {
    // A three-instruction poll of timer 0.
    Program p({"r0 = 0x10400", "r1 = 30000", "[r0+8] = r1", "r1 = 1", "[r0+0] = r1", "poll:", "r1 = [r0+0]",
               "r2 = r1 & 0x8000", "if (r2 == 0) goto poll", "done:", "goto done"});
    Machine m = boot(p, options(false));
    ASSERT_TRUE(m.run_cpu0(100));
    m.soc.advance(0);  // the next-event time is known again
    machine::loop_skip(m.soc).enabled = true;
    uint64_t before = m.cpu0.executed, now = m.soc.periph.now;
    uint64_t deadline = m.soc.periph.deadline;
    ASSERT_GT(deadline, now + 5000);
    auto n = machine::try_skip(m.cpu0, m.soc, 4'000'000);
    ASSERT_TRUE(n);
    EXPECT_LT(m.soc.periph.now, deadline);
    EXPECT_GE(m.soc.periph.now + 3, deadline - 1);
    // Everything the probe and the skip did counts as executed, once per cycle.
    EXPECT_EQ(m.cpu0.executed - before, *n);
    EXPECT_EQ(m.soc.periph.now - now + 1, *n);
    EXPECT_GE(m.cpu0.pc, p.at("poll"));  // at the loop head the probe started from
    EXPECT_LT(m.cpu0.pc, p.at("done"));
}

TEST(LoopSkip, ASkipOnTheCarriedBudgetOvershootsTheCall) {
    Program p({"r0 = 0x10400", "r1 = 200000", "[r0+8] = r1", "r1 = 1", "[r0+0] = r1", "poll:", "r1 = [r0+0]",
               "r2 = r1 & 0x8000", "if (r2 == 0) goto poll", "done:", "goto done"});
    Machine m = boot(p, options(true));
    ASSERT_TRUE(m.run_cpu0(100));
    // cpu1 exists but is held: skipping may run past the slice into the budget carried over.
    core::Cpu cpu1(CODE);
    m.soc.hold1 = true;
    machine::core1_quiet(cpu1, m.soc, 100'000);
    EXPECT_EQ(machine::loop_skip(m.soc).carried, 100'000u);
    auto r = m.run_cpu0(2048);
    ASSERT_TRUE(r) << r.error();
    EXPECT_GT(*r, 2048u);
    const machine::Overshoot& o = machine::loop_skip(m.soc).overshoot;
    EXPECT_TRUE(o.present);
    EXPECT_GT(o.slices, 0u);
    EXPECT_EQ(machine::loop_skip(m.soc).carried, 0u);
}
