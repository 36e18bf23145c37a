// The second core: release, its runs beside cpu0, the hardware lock, faults,
// chip resets and quiet trials.
#include <gtest/gtest.h>

#include "machine_fixture.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

using namespace zt9;
using namespace zt9::soc;
using namespace zt9::soc::test;
using machine::Machine;

namespace {

// Lines that release cpu1 at `entry` (its entry word, then bit 3 of 0x10008).
std::vector<std::string> release(const std::string& entry) {
    return {"r0 = 0x1C7FFF8", "r1 = " + entry, "[r0+0] = r1", "r0 = 0x10008", "r1 = 8", "[r0+0] = r1"};
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

core::Cpu core1_at(uint32_t pc) {
    core::Cpu c(pc);
    c.cnum = 1;
    c.sp = machine::CORE1_SP;
    c.loop_skip = 1;
    return c;
}

// Runs slices until `done` holds (at most `limit` slices).
template <class F>
void run_until(Machine& m, uint32_t budget, int limit, F done) {
    for (int i = 0; i < limit && !done(); ++i) {
        auto r = m.run_slice(budget);
        ASSERT_TRUE(r) << r.error();
    }
    ASSERT_TRUE(done());
}

}  // namespace

TEST(Cpu1, ReleaseStartsItAtItsEntryWord) {
    struct Case {
        uint32_t entry;
        uint32_t pc;
    } cases[] = {
        {0x02000120, 0x02000120},
        {0x01C01000, 0x01C01000},
        {0x00001000, machine::CORE1_DEFAULT_ENTRY},
        {0x01D00000, machine::CORE1_DEFAULT_ENTRY},  // past the end of main RAM
    };
    for (const Case& c : cases) {
        Program p(concat({release(std::to_string(c.entry)), {"spin:", "goto spin"}}));
        Machine m = boot(p);
        ASSERT_FALSE(machine::released_cpu1(m.soc, m.soc.ram_size()));
        auto r = m.run_cpu0(10000);
        ASSERT_TRUE(r);
        EXPECT_LT(*r, 10000u);  // the release ends cpu0's run
        EXPECT_TRUE(m.soc.core1_release_requested);
        auto cpu1 = machine::released_cpu1(m.soc, m.soc.ram_size());
        ASSERT_TRUE(cpu1) << c.entry;
        EXPECT_EQ(cpu1->pc, c.pc) << c.entry;
        EXPECT_EQ(cpu1->cnum, 1u);
        EXPECT_EQ(cpu1->sp, machine::CORE1_SP);
        EXPECT_EQ(cpu1->usp, machine::CORE1_USP);
        EXPECT_FALSE(cpu1->user_stack);
        EXPECT_FALSE(m.soc.core1_release_requested);
    }
    // A stopped cpu1 is not released again.
    Program p(concat({release("0x2000100"), {"spin:", "goto spin"}}));
    Machine m = boot(p);
    ASSERT_TRUE(m.run_cpu0(1000));
    m.soc.core1_stop = "cpu1: stopped";
    EXPECT_FALSE(machine::released_cpu1(m.soc, m.soc.ram_size()));
}

TEST(Cpu1, BothCoresRunAndTheLockKeepsThemApart) {
    // Each core adds 1 to the shared counter 50 times; the load and the store lie
    // far apart inside the locked section, longer than a slice.
    auto worker = [](const std::string& name, const std::string& done_flag) {
        return std::vector<std::string>{
            "r8 = 0x1C20000", "r9 = 0", "r10 = 50",
            name + "_loop:", "lockset", "r3 = [r8+0]", "r4 = 300",
            name + "_delay:", "r4 = r4 + -1", "if (r4 != 0) goto " + name + "_delay",
            "r3 = r3 + 1", "[r8+0] = r3", "lockclr", "r9 = r9 + 1", "if (r9 != r10) goto " + name + "_loop",
            "r0 = " + done_flag, "r1 = 1", "[r0+0] = r1",
            name + "_end:", "goto " + name + "_end",
        };
    };
    // cpu1's worker at 0x2000800.
    Program p0(concat({release("0x2000800"), worker("c0", "0x1C20010")}));
    auto c1 = testkit::assemble(0x2000800, worker("c1", "0x1C20014"));
    ASSERT_LT(p0.bytes.size(), 0x2000u);
    p0.bytes.resize(0x2000, 0);
    std::copy(c1.begin(), c1.end(), p0.bytes.begin() + 0x800);

    Machine m = boot(p0);
    run_until(m, 100, 100000, [&] { return ram32(m.soc, 0x1C20010) == 1 && ram32(m.soc, 0x1C20014) == 1; });
    ASSERT_TRUE(m.cpu1);
    EXPECT_EQ(m.cpu0.r[9], 50u);
    EXPECT_EQ(m.cpu1->r[9], 50u);
    EXPECT_EQ(ram32(m.soc, DATA), 100u);  // no update was lost
    EXPECT_EQ(m.soc.lock.held, 0u);
    EXPECT_FALSE(m.halted);
}

TEST(Cpu1, TakingTheLockCpu0HoldsFailsAndRecordsTheWait) {
    Machine m = boot(Program({"nop"}));
    m.soc.lock = HwLock{1, 0};
    machine::Core1Bus bus(m.soc, machine::WAIT_NONE, 0, 100);
    EXPECT_FALSE(bus.hw_lock(1, true));
    EXPECT_EQ(m.soc.waits[1], (WaitRecord{WaitRecord::LOCK, 0}));
    EXPECT_EQ(m.soc.lock.owner, 0u);
    // Releasing a lock it does not hold changes nothing; once free it takes it.
    EXPECT_TRUE(bus.hw_lock(1, false));
    EXPECT_EQ(m.soc.lock.held, 1u);
    m.soc.lock.held = 0;
    EXPECT_TRUE(bus.hw_lock(1, true));
    EXPECT_EQ(m.soc.lock.owner, 1u);
    // A release while cpu0 waits for the lock ends the run.
    machine::Core1Bus waiting(m.soc, machine::WAIT_LOCK, 0, 100);
    EXPECT_TRUE(waiting.hw_lock(1, false));
    EXPECT_EQ(m.soc.lock.held, 0u);
    EXPECT_EQ(waiting.left, 1u);
}

TEST(Cpu1, RunBudgets) {
    Program p({"busy:", "r1 = r1 + 1", "goto busy", "spin:", "r1 = [r2+0]", "if (r1 != 0) goto spin", "flag:",
               "r3 = 0", "b[r2+0] = r3", "flagbusy:", "r1 = r1 + 1", "goto flagbusy"});
    {
        Machine m = boot(p);
        core::Cpu c = core1_at(p.at("busy"));
        auto r = machine::run_cpu1_on(c, m.soc, 0, machine::WAIT_NONE, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, 0u);
        EXPECT_EQ(c.executed, 0u);
    }
    {
        // Beyond the per-call cap: the cap is run and the rest is noted as never given.
        Machine m = boot(p);
        core::Cpu c = core1_at(p.at("busy"));
        auto r = machine::run_cpu1_on(c, m.soc, 0x180000, machine::WAIT_NONE, 0);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, 0x100000u);
        EXPECT_EQ(c.executed, 0x100000u);
        EXPECT_EQ(m.soc.core1_not_run, 0x80000u);
        EXPECT_EQ(m.soc.periph.now, 0u);  // cpu1 never moves the chip clock
    }
    {
        // A loop that comes back to its start registers ends the run after one pass.
        Machine m = boot(p);
        set_ram32(m.soc, DATA, 5);
        core::Cpu c = core1_at(p.at("spin"));
        c.r[1] = 5;
        c.r[2] = DATA;
        auto r = machine::run_cpu1_on(c, m.soc, 100000, machine::WAIT_NONE, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, 2u);
        EXPECT_EQ(c.pc, p.at("spin"));
    }
    {
        // Waiting for a flag byte: the pass that clears it ends the run.
        Machine m = boot(p);
        set_ram32(m.soc, DATA, 1);
        core::Cpu c = core1_at(p.at("flag"));
        c.r[2] = DATA;
        auto r = machine::run_cpu1_on(c, m.soc, 100000, machine::WAIT_FLAG, DATA);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, 64u);
        EXPECT_EQ(ram32(m.soc, DATA), 0u);
        EXPECT_FALSE(m.soc.still_waits(0, machine::WAIT_FLAG, DATA));
    }
    {
        // A held cpu1 does not run.
        Machine m = boot(p);
        m.soc.hold1 = true;
        core::Cpu c = core1_at(p.at("busy"));
        auto r = machine::run_cpu1_on(c, m.soc, 1000, machine::WAIT_NONE, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, 0u);
        EXPECT_EQ(c.executed, 0u);
    }
}

TEST(Cpu1, AFaultHaltsTheMachineUnlessCpu1Survives) {
    // cpu1 takes the lock and runs into bytes that are no instruction.
    Program p(concat({release("0x2000400"), {"spin:", "r5 = r5 + 1", "goto spin"}}));
    p.bytes.resize(0x1000, 0);
    testkit::Assembler a(0x2000400);
    a.line("lockset");
    a.line("r1 = 1");
    auto c1 = a.assemble();
    std::copy(c1.begin(), c1.end(), p.bytes.begin() + 0x400);
    p.bytes[0x400 + c1.size()] = 0x12;
    const uint32_t bad = 0x2000400 + uint32_t(c1.size());
    const std::string fault = fmt::format(
        "cpu1: Decode(UnknownInstruction {{ raw: 0x000000000012, addr: {:#010x} }}) at pc {:#010x}", bad, bad);
    {
        Machine m = boot(p);
        std::expected<uint32_t, std::string> r;
        for (int i = 0; i < 100 && (r = m.run_slice(100)); ++i) {
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), fault);
        ASSERT_TRUE(m.halted);
        EXPECT_EQ(m.halted->kind, machine::HaltKind::Cpu1Fault);
        EXPECT_EQ(m.halted->text, fault);
    }
    {
        machine::StartOptions o;
        o.cpu1_survives = true;
        Machine m = boot(p, o);
        testing::internal::CaptureStderr();
        for (int i = 0; i < 100 && !m.soc.core1_stop; ++i) ASSERT_TRUE(m.run_slice(100));
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(m.soc.core1_stop);
        EXPECT_EQ(*m.soc.core1_stop, fault);
        EXPECT_EQ(err, "cpu1 stopped at 0 ms: " + fault + " (the chip's core would fault; cpu0 goes on alone)\n");
        EXPECT_EQ(m.soc.lock.held, 0u);  // the lock it held is free again
        // cpu0 goes on alone; cpu1 does not run again.
        uint64_t executed0 = m.cpu0.executed;
        ASSERT_TRUE(m.run_slice(1000));
        EXPECT_GT(m.cpu0.executed, executed0);
        ASSERT_TRUE(m.cpu1);
        auto r = machine::run_cpu1_on(*m.cpu1, m.soc, 1000, machine::WAIT_NONE, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, 0u);
        EXPECT_FALSE(m.halted);
    }
}

TEST(Cpu1, AWatchdogResetRestoresTheBootStateAndCpu1StartsAgain) {
    // cpu0 counts its boots, spoils the boot-information word, releases cpu1 and
    // switches the watchdog on (1 ms) through the P33 port; cpu1 counts its starts.
    std::vector<std::string> c0 = concat({
        {"r8 = 0x1C20000", "r3 = [r8+0]", "r3 = r3 + 1", "[r8+0] = r3", "r0 = 0x1C7FC00", "r1 = 0", "[r0+0] = r1"},
        release("0x2000400"),
        {"r0 = 0x13E08", "r1 = 0", "[r0+0] = r1",
         "r1 = 0", "[r0+4] = r1", "r1 = 0x11", "[r0+0] = r1",       // write, register 0x80
         "r1 = 0x80", "[r0+4] = r1", "r1 = 0x11", "[r0+0] = r1",
         "r1 = 0x10", "[r0+4] = r1", "r1 = 0x11", "[r0+0] = r1",    // watchdog on, 2^0 ms
         "spin:", "r5 = r5 + 1", "goto spin"},
    });
    Program p(c0);
    p.bytes.resize(0x1000, 0);
    testkit::Assembler a(0x2000400);
    for (const char* l : {"r8 = 0x1C20004", "r3 = [r8+0]", "r3 = r3 + 1", "[r8+0] = r3"}) a.line(l);
    a.label("c1");
    a.line("r6 = r6 + 1");
    a.line("goto c1");
    auto c1 = a.assemble();
    std::copy(c1.begin(), c1.end(), p.bytes.begin() + 0x400);

    machine::StartOptions o;
    o.mhz = 1;  // 1 ms = 1000 cycles
    Machine m = boot(p, o);
    run_until(m, 100, 1000, [&] { return ram32(m.soc, DATA + 4) == 1 && m.cpu1 && m.cpu1->r[6] > 10; });
    EXPECT_EQ(ram32(m.soc, BOOT_INFO_ADDR), 0u);

    run_until(m, 100, 1000, [&] { return m.soc.chip_resets == 1; });
    // Straight after the reset: cpu0 back at its start, cpu1 gone, the boot bytes back.
    EXPECT_EQ(m.soc.p33.registers[p33::RESET_REASON], p33::REASON_WATCHDOG);
    EXPECT_EQ(m.cpu0.pc, CODE);
    EXPECT_EQ(m.cpu0.r[0], BOOT_INFO_ADDR);
    EXPECT_EQ(m.cpu0.r[5], 0u);
    EXPECT_EQ(m.cpu0.sp, STACK);
    EXPECT_FALSE(m.cpu1);
    EXPECT_FALSE(m.soc.core1_released);
    EXPECT_EQ(ram32(m.soc, BOOT_INFO_ADDR), 0x1C7FC40u);

    run_until(m, 100, 1000, [&] { return ram32(m.soc, DATA + 4) == 2 && m.cpu1 && m.cpu1->r[6] > 10; });
    EXPECT_EQ(ram32(m.soc, DATA), 2u);  // RAM outside the boot bytes survives a reset
    EXPECT_FALSE(m.halted);
}

TEST(Cpu1, QuietTrialsRecognisePureWaitLoops) {
    Program p({
        "flag:", "r1 = [r2+0]", "if (r1 != 0) goto flag",
        "count:", "r1 = [r2+0]", "r1 = r1 + 1", "[r2+0] = r1", "r1 = r1 + -1", "goto count",
        "same:", "[r2+0] = r1", "goto same",
        "timer:", "r3 = [r4+0]", "goto timer",
        "long:", "r5 = 200", "delay:", "r5 = r5 + -1", "if (r5 != 0) goto delay", "goto long",
    });
    struct Case {
        const char* what;
        const char* label;
        bool pending_irq;
        bool held;
        bool quiet;
    } cases[] = {
        {"polls a flag word", "flag", false, false, true},
        {"counts in RAM", "count", false, false, false},
        {"stores the same value", "same", false, false, true},
        {"reads the timer", "timer", false, false, false},
        {"longer than the trial", "long", false, false, false},
        {"interrupt pending", "flag", true, false, false},
        {"held", "count", false, true, false},
    };
    for (const Case& c : cases) {
        Machine m = boot(p);
        set_ram32(m.soc, DATA, 5);
        core::Cpu cpu1 = core1_at(p.at(c.label));
        cpu1.r[1] = 5;
        cpu1.r[2] = DATA;
        cpu1.r[4] = 0x10804;
        if (c.pending_irq) m.soc.periph.soft = 1;
        m.soc.hold1 = c.held;
        machine::LoopSkip& ls = machine::loop_skip(m.soc);
        ls.carried = 777;  // an earlier verdict

        machine::core1_quiet(cpu1, m.soc, 5000);

        EXPECT_EQ(ls.quiet_steps > 0, c.quiet) << c.what;
        EXPECT_EQ(ls.carried, c.quiet || c.held ? 5000u : 0u) << c.what;
        EXPECT_EQ(ls.quiet_hold1, c.held) << c.what;
        if (c.quiet) {
            ASSERT_EQ(ls.ram_reads.size(), 1u) << c.what;
            EXPECT_EQ(ls.ram_reads[0], (std::pair<uint32_t, uint32_t>{DATA - MAIN_BASE, 5})) << c.what;
        } else {
            EXPECT_TRUE(ls.ram_reads.empty()) << c.what;
        }
        // The trial leaves no trace.
        EXPECT_EQ(cpu1.pc, p.at(c.label)) << c.what;
        EXPECT_EQ(cpu1.executed, 0u) << c.what;
        EXPECT_EQ(cpu1.r[1], 5u) << c.what;
        EXPECT_EQ(ram32(m.soc, DATA), 5u) << c.what;
        EXPECT_EQ(m.soc.periph.now, 0u) << c.what;
    }
}
