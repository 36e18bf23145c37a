// The machine: start, cpu0's run loop, interrupt delivery, halts and saved sectors.
#include <gtest/gtest.h>

#include "machine_fixture.hpp"

#include <limits>
#include <string>
#include <vector>

using namespace zt9;
using namespace zt9::soc;
using namespace zt9::soc::test;
using machine::Machine;

namespace {

// Runs small assembled programs on whole machines and checks what runs, interrupts, resets, halts
// and restored flash sectors leave behind. Tests that need running code build a Program, start it
// and drive cpu0 through run_cpu0, run_blocks or run_slice. Interrupt-entry tests instead set the
// core and peripheral fields by hand and call cpu0_between, so the decision to enter is seen
// without an instruction running. Chip time comes from soc.periph.now. Machines are local to their
// test, so no state passes from one test to the next.
constexpr uint32_t TIMER0 = 0x10400;
// The handler's text spells this address out as 0x1C20000, so the constant and the assembly must
// change together.
constexpr uint32_t COUNT = DATA;  // the handler's entry count

// Timer 0 every `period` ticks (one tick a cycle at 24 MHz), interrupt 4 enabled
// with priority 1, interrupts on; the main loop counts in r5 and the handler
// acknowledges the timer and counts its entries at COUNT.
Program timer_program(uint32_t period) {
    // The word 0x30000 puts nibble 3 at bits 16-19, the place of source 4: enable bit 1 plus
    // priority 1 shifted left by one. The period goes in before the control write that starts the
    // timer. Main uses r5 and the handler r10 and r11, so the handler need not save registers. Its
    // acknowledgement 0x4001 is bit 14, which clears pending, with bit 0 kept so that the timer
    // runs on.
    return Program({
        "r0 = 0x1EEF300", "r1 = 0x30000", "[r0+0] = r1",                            // source 4, level 1
        "r0 = 0x10400", "r1 = " + std::to_string(period), "[r0+8] = r1", "r1 = 1", "[r0+0] = r1",
        "r1 = 0x300", "icfg = r1",
        "main:", "r5 = r5 + 1", "goto main",
        "handler:", "r10 = 0x10400", "r11 = 0x4001", "[r10+0] = r11",
        "r10 = 0x1C20000", "r11 = [r10+0]", "r11 = r11 + 1", "[r10+0] = r11", "rti",
    });
}

}  // namespace

// Steps cpu0 one instruction at a time and takes the change of the nesting stack from empty to
// filled as the moment of entry.
TEST(Machine, TimerInterruptRunsItsHandlerAtTheProgrammedRate) {
    constexpr uint32_t PERIOD = 1000;
    Program p = timer_program(PERIOD);
    machine::StartOptions o;
    o.mhz = 24;
    Machine m = boot(p, o);
    set_handler(m.soc, periph::irq::TIMER0, p.at("handler"));

    // One instruction a call, so that every entry is seen at the instant it happens.
    std::vector<uint64_t> entries;
    // The handler takes several calls to run, so its level is seen repeatedly; remembering the
    // previous state records one entry, not one for each step.
    bool inside = false;
    uint32_t main_count_at_entry = 0;
    while (entries.size() < 6) {
        auto r = m.run_cpu0(1);
        ASSERT_TRUE(r) << r.error();
        // Six entries need a little over 6000 cycles. The bound of 20,000 ends the test when the
        // interrupt never comes, where the loop would otherwise spin forever.
        ASSERT_LT(m.soc.periph.now, 20u * PERIOD);
        bool now_inside = !m.cpu0.nesting.empty();
        if (now_inside && !inside) {
            entries.push_back(m.soc.periph.now);
            EXPECT_EQ(m.cpu0.nesting, std::vector<uint8_t>{1});
            EXPECT_GE(m.cpu0.r[5], main_count_at_entry);  // the main loop went on in between
            // One more than the present count, so the next entry passes only if the main loop got
            // through at least one further increment.
            main_count_at_entry = m.cpu0.r[5] + 1;
        }
        inside = now_inside;
    }
    // Exact equality shows that the time spent entering and acknowledging is not added to the
    // period.
    for (size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i] - entries[i - 1], PERIOD) << i;
    // Each handler ran to its return: it counted, and cpu0 is back in the main loop.
    while (!m.cpu0.nesting.empty()) ASSERT_TRUE(m.run_cpu0(1));
    // The loop above stops right at the sixth entry, before that handler has stored its count;
    // running until the nesting is empty makes the sixth store visible.
    EXPECT_EQ(ram32(m.soc, COUNT), 6u);
    EXPECT_GE(m.cpu0.pc, p.at("main"));
    EXPECT_LT(m.cpu0.pc, p.at("handler"));
    EXPECT_FALSE(m.soc.periph.timers[0].pending);
}

// Starts from an idle core that accepts the interrupt and spoils one condition in each of the next
// five rows. The last three rows have level 3 already running, where entry needs both a higher
// level and nest_ok.
TEST(Machine, InterruptDeliveryEntersOnlyWhenTheCoreIsReady) {
    constexpr uint32_t HANDLER = 0x2000800;
    constexpr unsigned SOURCE = 121;  // software interrupt 1
    struct Case {
        const char* what;
        std::vector<uint8_t> nesting;
        unsigned level;
        bool nest_ok;
        bool ie;
        uint32_t icfg;
        bool loop, redirect, pair;
        bool entered;
    } cases[] = {
        {"idle core", {}, 2, false, true, 0x100, false, false, false, true},
        {"interrupts disabled", {}, 2, false, false, 0x100, false, false, false, false},
        {"icfg without bit 8", {}, 2, false, true, 0x000, false, false, false, false},
        {"hardware loop running", {}, 2, false, true, 0x100, true, false, false, false},
        {"redirect pending", {}, 2, false, true, 0x100, false, true, false, false},
        {"pair half held", {}, 2, false, true, 0x100, false, false, true, false},
        {"same level as the running handler", {3}, 3, true, true, 0x100, false, false, false, false},
        {"higher level, nesting not allowed", {3}, 4, false, true, 0x100, false, false, false, false},
        {"higher level, nesting allowed", {3}, 4, true, true, 0x100, false, false, false, true},
    };
    Program p({"nop"});
    for (const Case& c : cases) {
        Machine m = boot(p);
        Soc& soc = m.soc;
        core::Cpu& cpu = m.cpu0;
        set_handler(soc, SOURCE, HANDLER);
        enable_irq(soc, 0, SOURCE, c.level);
        // Bit 0 of the soft word is source 120, so source 121 is bit 1 and the word becomes 2.
        soc.periph.soft = 1u << (SOURCE - 120);
        cpu.pc = 0x2000010;
        cpu.nesting = c.nesting;
        cpu.nest_ok = c.nest_ok;
        cpu.ie = c.ie;
        cpu.sr[core::SR_ICFG] = c.icfg;
        // A nonzero loop_end is what marks a hardware loop as running here.
        if (c.loop) cpu.loop_end = 0x2000040;
        if (c.redirect) cpu.redirects.push_back({0x2000020, 0x2000030, 0x2000010});
        if (c.pair) cpu.held_pair = core::HeldPair{1, {}, {}};

        // Called directly, with no instruction executed, so a changed pc can come only from the
        // interrupt entry.
        machine::cpu0_between(cpu, soc);

        std::vector<uint8_t> want = c.nesting;
        // Entry pushes the new level on top of the running ones: {3} with level 4 becomes {3, 4}.
        if (c.entered) want.push_back(uint8_t(c.level));
        EXPECT_EQ(cpu.nesting, want) << c.what;
        EXPECT_EQ(cpu.pc, c.entered ? HANDLER : 0x2000010u) << c.what;
        if (c.entered) {
            // The return register must hold the interrupted pc, since the handler's rti depends on
            // it.
            EXPECT_EQ(cpu.sr[core::SR_RETI], 0x2000010u) << c.what;
        }
        // The in-handler flag follows the core; the source stays pending until its device is cleared.
        EXPECT_EQ(soc.periph.core0_in_handler, !want.empty()) << c.what;
        EXPECT_TRUE(soc.periph.source_pending(SOURCE)) << c.what;
    }
}

// Unlike the software interrupt above, which stays pending after entry, the fault source is
// cleared by the entry itself.
TEST(Machine, EnteringTheFaultInterruptAcknowledgesIt) {
    Program p({"nop"});
    Machine m = boot(p);
    set_handler(m.soc, periph::irq::FAULT, 0x2000200);
    enable_irq(m.soc, 0, periph::irq::FAULT, 5);
    m.soc.periph.fault_pending = true;
    m.cpu0.ie = true;
    m.cpu0.sr[core::SR_ICFG] = 0x100;
    machine::cpu0_between(m.cpu0, m.soc);
    EXPECT_EQ(m.cpu0.pc, 0x2000200u);
    EXPECT_FALSE(m.soc.periph.fault_pending);
    // Nothing else pending: the next call enters nothing.
    machine::cpu0_between(m.cpu0, m.soc);
    // A second entry would have pushed another level, so the single 5 proves that the second call
    // did nothing.
    EXPECT_EQ(m.cpu0.nesting, std::vector<uint8_t>{5});
}

TEST(Machine, RunBlocksEdges) {
    Program p({"loop:", "r1 = r1 + 1", "goto loop"});
    {
        // A budget of 0 runs nothing and gives the pass flag back as it was: the chip is
        // still due (or not).
        for (bool due : {false, true}) {
            Machine m = boot(p);
            // Both starting values are tried: true would expose a call that clears the flag, false
            // one that sets it.
            bool advance = due;
            uint64_t now = m.soc.periph.now;
            auto r = machine::run_blocks(m.cpu0, m.soc, 0, advance);
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, 0u);
            EXPECT_EQ(advance, due);
            EXPECT_EQ(m.soc.periph.now, now);
            EXPECT_EQ(m.cpu0.executed, 0u);
        }
    }
    {
        // A budget runs that many instructions, one chip cycle each.
        Machine m = boot(p);
        bool advance = false;
        auto r = machine::run_blocks(m.cpu0, m.soc, 500, advance);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, 500u);
        EXPECT_EQ(m.cpu0.executed, 500u);
        EXPECT_EQ(m.soc.periph.now, 500u);
    }
    {
        // A chip reset requested before the call ends it at once, before the chip moves on.
        Machine m = boot(p);
        ASSERT_TRUE(m.run_cpu0(10));  // cpu0 has started: the boot state is known
        m.soc.request_reset(p33::REASON_POWER);
        uint64_t now = m.soc.periph.now;
        // The pending reset is served first and uses up the call: none of the 100 instructions
        // run, time stands still, and pc is back at the start of the image.
        auto r = m.run_cpu0(100);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, 0u);
        EXPECT_EQ(m.soc.periph.now, now);
        EXPECT_FALSE(m.soc.reset_pending);
        EXPECT_EQ(m.cpu0.pc, CODE);
        EXPECT_EQ(m.soc.chip_resets, 1u);
    }
    {
        // A fault names the instruction's pc.
        Program bad({"nop"});
        // Program pads its image to 0x1000 bytes here, so it must grow before offset 0x1234
        // exists; the zeros behind it also give the decoder bytes to look ahead into.
        bad.bytes.resize(0x2000, 0);
        bad.bytes[0x1234] = 0x12;  // no instruction
        // Starts right on the bad byte: 0x2000000 + 0x1234 = 0x2001234, the address expected in
        // the error.
        Machine m = Machine::start(bad.bytes, 0x2001234, {});
        bool advance = false;
        auto r = machine::run_blocks(m.cpu0, m.soc, 100, advance);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Decode(UnknownInstruction { raw: 0x000000000012, addr: 0x02001234 }) at pc 0x02001234");
    }
}

TEST(Machine, LeavingThePcWindowsRaisesTheEventOnce) {
    // Windows [start, inside_end] and nothing else; the code then runs beyond them.
    Program p({
        "r0 = 0x1EEE380", "r1 = 0x2000000", "[r0+4] = r1", "r1 = 0x2000100", "[r0+0] = r1",
        "r1 = 0", "[r0+8] = r1", "[r0+12] = r1",
        "goto @0x2000200",
    });
    p.bytes[0x200] = 0;  // nops beyond the window
    Machine m = boot(p);
    enable_irq(m.soc, 0, periph::irq::FAULT, 1);
    // Nine instructions set the windows and jump, so the rest of the budget of 200 runs outside
    // them.
    ASSERT_TRUE(m.run_cpu0(200));
    EXPECT_EQ(m.soc.debug_status & 0x10, 0x10);
    EXPECT_TRUE(m.soc.exception_pending);
    EXPECT_TRUE(m.soc.pc_window_once);
    // The instruction at the exit was executed once, and running on does not raise it again.
    m.soc.exception_pending = false;
    // The flag was cleared by hand while pc is still outside the window, so a second event would
    // set it again and be seen.
    ASSERT_TRUE(m.run_cpu0(200));
    EXPECT_FALSE(m.soc.exception_pending);
    EXPECT_EQ(m.cpu0.executed, 400u);
}

// Guards the exactness of a stop inside compiled code: nothing after the store may take effect,
// whichever way the loop is executed.
TEST(Machine, ARunOfCpu0EndsWithTheStoreThatStopsIt) {
    // A hot loop (compiled, with the JIT) stores 0 to cpu0's control word 3000 times, then 4: it
    // stops itself, before the count that follows the store.
    Program p({"r0 = 0x1EEE000", "r8 = 0x1C20000", "r1 = 0", "r2 = 3000", "r3 = 0",
               "loop:", "r2 = r2 + -1", "if (r2 != 0) goto store", "r1 = 4",
               "store:", "[r0+0] = r1", "stopped:", "r3 = r3 + 1", "[r8+0] = r3", "goto loop"});
    for (bool jit : {true, false}) {
        machine::StartOptions o;
        o.jit = jit;
        Machine m = boot(p, o);
        bool advance = false;
        auto r = machine::run_blocks(m.cpu0, m.soc, 100000, advance);
        ASSERT_TRUE(r);
        EXPECT_TRUE(m.soc.hold0);
        EXPECT_EQ(m.cpu0.pc, p.at("stopped")) << jit;
        // Passes 1 to 2999 store 0 and then count. On pass 3000 r2 reaches 0, r1 becomes 4 and the
        // store holds the core, so r3 stays at 2999.
        EXPECT_EQ(m.cpu0.r[3], 2999u) << jit;
        EXPECT_EQ(*r, m.cpu0.executed);
        // The program needs about 18,000 instructions to stop itself, so the budget is not what
        // ends the run.
        EXPECT_LT(*r, 100000u);
    }
}

TEST(Machine, StartSetsUpTheChipFromTheOptions) {
    Program p({"nop"});
    struct Case {
        bool strict;
        bool uc25hq80;
        uint64_t mhz;
        uint64_t clock;
        // Time units in a cycle; clock is mhz times a million times this, as in 240,000,000 x 8 =
        // 1,920,000,000 for the strict row.
        uint64_t units;
        uint8_t jedec;
    } cases[] = {
        {false, false, 240, 240'000'000, 1, 0x85},
        {false, true, 100, 100'000'000, 1, 0xB3},
        {true, false, 240, 1'920'000'000, 8, 0x85},
    };
    for (const Case& c : cases) {
        machine::StartOptions o;
        o.strict = c.strict;
        o.uc25hq80 = c.uc25hq80;
        o.mhz = c.mhz;
        o.cpu1_survives = true;
        // An entry other than the image base shows that pc is taken from the argument.
        Machine m = Machine::start(p.bytes, 0x2000120, o);
        EXPECT_EQ(m.soc.periph.clock, c.clock);
        EXPECT_EQ(m.soc.periph.units_per_cycle, c.units);
        EXPECT_EQ(m.soc.xip_cache.has_value(), c.strict);
        EXPECT_EQ(m.soc.measured, c.strict);
        EXPECT_EQ(m.cpu0.timing, c.strict);
        EXPECT_EQ(m.cpu0.no_jit, c.strict);
        EXPECT_EQ(m.soc.flash.jedec_id, (std::array<uint8_t, 3>{c.jedec, 0x60, 0x14}));
        EXPECT_EQ(m.cpu0.pc, 0x2000120u);
        EXPECT_EQ(m.cpu0.r[0], BOOT_INFO_ADDR);
        EXPECT_EQ(ram32(m.soc, BOOT_INFO_ADDR), 0x1C7FC40u);
        EXPECT_TRUE(m.soc.cpu1_survives);
        EXPECT_FALSE(m.halted);
    }
}

TEST(MachineDeath, StartRefusesAClockOfZero) {
    Program p({"nop"});
    machine::StartOptions o;
    o.mhz = 0;
    // The statement runs in a child process, so the test goes on after the start has ended that
    // process.
    EXPECT_DEATH(Machine::start(p.bytes, CODE, o), "");
}

TEST(Machine, FromStockBootsTheFirmwareFlash) {
    Stock s;
    s.flash.assign(Stock::FLASH_SIZE, 0xFF);
    // Distinct bytes, so that a copy from a wrong offset would not pass as equal to an otherwise
    // uniform flash.
    for (size_t i = 0; i < 64; ++i) s.flash[i] = uint8_t(i);
    s.xip = Program({"nop"}).bytes;
    s.entry = 0x2000000;
    s.board = BOARD_KPX37;
    s.usr = 0x10000;
    Machine m = Machine::from_stock(s, {});
    EXPECT_TRUE(m.soc.kpx);
    EXPECT_TRUE(m.soc.periph.kpx_board);
    EXPECT_EQ(m.soc.flash.jedec_id[0], 0xEB);
    EXPECT_EQ(m.soc.flash.data, s.flash);
    EXPECT_EQ(m.boot_flash, s.flash);
    EXPECT_TRUE(m.soc.xip_active);
    EXPECT_EQ(m.usr, std::optional<uint64_t>(0x10000));
    EXPECT_EQ(m.cpu0.r[0], BOOT_INFO_ADDR);
    EXPECT_EQ(ram32(m.soc, BOOT_INFO_ADDR), BOOT_INFO_ADDR + 0x18);  // the boot-information record
    EXPECT_TRUE(m.changed_sectors().empty());
}

TEST(Machine, ChangedSectorsRestoreIntoAFreshMachine) {
    Stock s;
    s.flash.assign(Stock::FLASH_SIZE, 0xFF);
    s.xip = Program({"nop"}).bytes;
    s.entry = 0x2000000;
    Machine a = Machine::from_stock(s, {});
    // Offset 0x3005 lies inside a sector and must be reported at its start, 0x3000; 0xFF000
    // already is a start.
    a.soc.flash.data[0x3005] = 0x11;
    a.soc.flash.data[0xFF000] = 0x22;
    auto sectors = a.changed_sectors();
    ASSERT_EQ(sectors.size(), 2u);
    EXPECT_EQ(sectors[0].offset, 0x3000u);
    EXPECT_EQ(sectors[1].offset, 0xFF000u);

    // The sectors hold only what differs from the boot flash, so the second machine must come from
    // the same stock to end up equal.
    Machine b = Machine::from_stock(s, {});
    ASSERT_TRUE(b.restore_sectors(sectors));
    EXPECT_EQ(b.soc.flash.data, a.soc.flash.data);
    // Both entries have identical contents, yet the list is refused: a repeated offset is an error
    // in itself.
    std::vector<FlashSector> twice{sectors[0], sectors[0]};
    auto r = b.restore_sectors(twice);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "duplicate flash sector");
}

TEST(Machine, OnlyTheFirstHaltReasonStays) {
    Machine m = boot(Program({"nop"}));
    m.halt(machine::HaltKind::Cpu1Fault, "cpu1: first");
    m.halt(machine::HaltKind::Host, "second");
    ASSERT_TRUE(m.halted);
    EXPECT_EQ(m.halted->kind, machine::HaltKind::Cpu1Fault);
    EXPECT_EQ(m.halted->text, "cpu1: first");
    // A halted machine does not run.
    auto r = m.run_slice(100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cpu1: first");
    EXPECT_EQ(m.cpu0.executed, 0u);
}

// A decode error inside run_slice must both be returned and be kept as the halt reason, with the
// same text.
TEST(Machine, AFaultOfCpu0HaltsTheMachine) {
    Program bad({"nop"});
    bad.bytes[0] = 0x12;
    Machine m = boot(bad);
    auto r = m.run_slice(100);
    ASSERT_FALSE(r);
    ASSERT_TRUE(m.halted);
    EXPECT_EQ(m.halted->kind, machine::HaltKind::Cpu0Fault);
    EXPECT_EQ(m.halted->text, r.error());
}

// The threshold is the rate scaled to 2^64, so 0.25 gives 2^62. Rates of 1 and above take the
// largest 64-bit value, as 2^64 does not fit; negative rates and NaN give 0.
TEST(Machine, FlakyThresholdOfARate) {
    struct Case {
        double rate;
        uint64_t threshold;
    } cases[] = {
        {0.0, 0},
        {-0.5, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {0.5, uint64_t{1} << 63},
        {0.25, uint64_t{1} << 62},
        {1.0, ~uint64_t{0}},
        {7.0, ~uint64_t{0}},
    };
    for (const Case& c : cases) EXPECT_EQ(machine::flaky_threshold(c.rate), c.threshold) << c.rate;
    machine::StartOptions o;
    o.flaky_core1 = 1.0;
    o.seed = 99;
    Machine m = Machine::start(Program({"nop"}).bytes, CODE, o);
    EXPECT_TRUE(m.soc.flaky.on);
    EXPECT_EQ(m.soc.flaky.threshold, ~uint64_t{0});
    EXPECT_EQ(m.soc.flaky.state, 99u);
}
