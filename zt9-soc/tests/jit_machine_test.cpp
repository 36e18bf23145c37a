// Compiled code against the interpreter on whole machines: two machines, one with the translator
// and one without, run the same bare-metal image (timer interrupts, audio DMA, the second core,
// RAM code that rewrites itself, a synthesis-like loop) for the same emulated time and must end
// in the same state.
#include <gtest/gtest.h>

#include "jit/jit.hpp"
#include "zt9/core/fastloop.hpp"
#include "machine_fixture.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace zt9;
using namespace zt9::soc;
using namespace zt9::soc::test;
using machine::Machine;

namespace {

// Sets or clears ZT9_NO_JIT in the environment.
void no_jit_env(bool on) {
#if defined(_WIN32)
    _putenv_s("ZT9_NO_JIT", on ? "1" : "");
#else
    if (on)
        setenv("ZT9_NO_JIT", "1", 1);
    else
        unsetenv("ZT9_NO_JIT");
#endif
}

constexpr uint32_t TABLE = 0x1C24000;
constexpr uint32_t AUDIO = 0x1C30000;
constexpr uint32_t ROUTINE = 0x1C32000;  // RAM code
constexpr uint32_t CORE1_DATA = 0x1C21000;

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The RAM routine in two forms of the same length: the main loop swaps them by storing over the
// code, so the RAM block changes under its compiled copy.
std::vector<uint8_t> routine(int step) {
    testkit::Assembler a(ROUTINE);
    a.program(std::vector<std::string>{"r8 = r9", "r9 = " + std::to_string(step), "[r13+0] = r9", "r9 = [r13+4]",
                                       "rts"});
    return a.assemble();
}

std::vector<std::string> store_bytes(uint32_t at, const std::vector<uint8_t>& bytes) {
    std::vector<std::string> lines = {fmt::format("r0 = {:#x}", at)};
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4 && i + k < bytes.size(); ++k) w |= uint32_t(bytes[i + k]) << (8 * k);
        lines.push_back(fmt::format("r1 = {:#x}", w));
        lines.push_back(fmt::format("[r0+{}] = r1", i));
    }
    return lines;
}

Program image() {
    std::vector<std::string> setup;
    // A table of 16 words.
    setup.push_back(fmt::format("r0 = {:#x}", TABLE));
    for (int i = 0; i < 16; ++i) {
        setup.push_back(fmt::format("r1 = {:#x}", uint32_t(i * 0x1234567 + 0x89AB)));
        setup.push_back(fmt::format("[r0+{}] = r1", 4 * i));
    }
    const auto r1 = routine(1), r3 = routine(3);
    auto ram = store_bytes(ROUTINE, r1);
    std::vector<std::string> swap_a = store_bytes(ROUTINE, r1), swap_b = store_bytes(ROUTINE, r3);
    return Program(concat({
        setup, ram,
        // Timer 0 every 3000 ticks, interrupt source 4 at level 1.
        {"r0 = 0x1EEF300", "r1 = 0x30000", "[r0+0] = r1", "r0 = 0x10400", "r1 = 3000", "[r0+8] = r1", "r1 = 1",
         "[r0+0] = r1"},
        // Audio DMA over 64 words at AUDIO, two halves of 32.
        {fmt::format("r0 = {:#x}", AUDIO), "r3 = 0x12E00", "[r3+0x1C] = r0", "r1 = 32", "[r3+0x20] = r1",
         "r1 = 0x800", "[r3+0] = r1"},
        // cpu1 runs its own loop.
        {"r0 = 0x1C7FFF8", "r1 = core1", "[r0+0] = r1", "r0 = 0x10008", "r1 = 8", "[r0+0] = r1"},
        {"r1 = 0x300", "icfg = r1"},
        {fmt::format("r10 = {:#x}", TABLE), "r5 = 0x3456789", "r3 = 7", "r6 = 0", "r4 = 0", "r14 = 0", "r13 = 0x1C20100",
         "r15 = 0x2000"},
        // The synthesis-like loop: per sample a call, a table load, a multiply, accumulation and
        // a store into the audio buffer; per block of 64 samples a call of the RAM routine,
        // whose code is swapped every other block.
        {"synth:", fmt::format("r12 = {:#x}", AUDIO), "r7 = 64", "sample:", "call voice",
         "if (--r7 != 0) goto sample", fmt::format("r2 = {:#x}", ROUTINE), "call r2", "r14 = r14 + 1",
         "r1 = r14 & 63", "if (r1 == 0) goto other"},
        swap_b,
        {"goto synth", "other:"},
        swap_a,
        {"goto synth"},
        // Each sample is clipped: the voice's last block but one ends in an if-block with an
        // else part.
        {"voice:", "r6 = r6 + r5", "r1 = r6 >> 28", "r2 = [r10+r1<<2]", "r2 *= r3", "r4 = r4 + r2",
         "r2 = r4 >> 16", "if (r2 > r15) {", "r2 = r15", "r0 = r0 + 1", "} else {", "r0 = r0 - 1", "}",
         "[r12+0] = r2", "r12 = r12 + 4", "rts"},
        // The timer handler counts and acknowledges.
        {"handler:", "r10 = 0x10400", "r11 = 0x4001", "[r10+0] = r11", "r10 = 0x1C20000", "r11 = [r10+0]",
         "r11 = r11 + 1", "[r10+0] = r11", fmt::format("r10 = {:#x}", TABLE), "rti"},
        // cpu1: a counter and a running sum in RAM.
        {"core1:", fmt::format("r4 = {:#x}", CORE1_DATA), "r1 = 0", "r2 = 5", "c1loop:", "r1 = r1 + 1",
         "r2 = r2 * r1", "[r4+0] = r1", "[r4+4] = r2", "r3 = [r4+8]", "r3 = r3 + r2", "[r4+8] = r3", "goto c1loop"},
    }));
}

Machine start(const Program& p, bool jit, std::optional<double> flaky_core1 = std::nullopt, bool idle_skip = false) {
    machine::StartOptions o;
    o.mhz = 24;
    o.jit = jit;
    o.idle_skip = idle_skip;
    o.loop_skip = false;
    o.flaky_core1 = flaky_core1;
    Machine m = boot(p, o);
    set_handler(m.soc, periph::irq::TIMER0, p.at("handler"));
    return m;
}

void expect_same(const Machine& a, const Machine& b) {
    EXPECT_EQ(a.soc.periph.now, b.soc.periph.now);
    EXPECT_EQ(a.cpu0.r, b.cpu0.r);
    EXPECT_EQ(a.cpu0.pc, b.cpu0.pc);
    EXPECT_EQ(a.cpu0.sp, b.cpu0.sp);
    EXPECT_EQ(a.cpu0.flags, b.cpu0.flags);
    EXPECT_EQ(a.cpu0.executed, b.cpu0.executed);
    ASSERT_EQ(bool(a.cpu1), bool(b.cpu1));
    if (a.cpu1) {
        EXPECT_EQ(a.cpu1->r, b.cpu1->r);
        EXPECT_EQ(a.cpu1->pc, b.cpu1->pc);
        EXPECT_EQ(a.cpu1->executed, b.cpu1->executed);
    }
    EXPECT_TRUE(a.soc.main.bytes == b.soc.main.bytes) << "RAM differs";
    EXPECT_TRUE(a.soc.flash.data == b.soc.flash.data) << "flash differs";
    EXPECT_EQ(a.soc.audio, b.soc.audio);
    for (unsigned y = 0; y < lcd::HEIGHT; ++y)
        for (unsigned x = 0; x < lcd::WIDTH; ++x) ASSERT_EQ(a.soc.lcd.pixel(x, y), b.soc.lcd.pixel(x, y));
}

}  // namespace

TEST(JitMachine, CompiledAndInterpretedMachinesEndAlike) {
    const Program p = image();
    Machine with = start(p, true), without = start(p, false);
    // Slices of varying size, as a live runner's would be.
    for (uint32_t i = 0; i < 400; ++i) {
        const uint32_t budget = 500 + (i * 7919) % 20000;
        ASSERT_TRUE(with.run_slice(budget));
        ASSERT_TRUE(without.run_slice(budget));
        ASSERT_EQ(with.soc.periph.now, without.soc.periph.now) << "slice " << i;
    }
    expect_same(with, without);
    // The image did what it is for: interrupts, samples, both cores, RAM code rewritten.
    EXPECT_GT(ram32(with.soc, DATA), 10u);
    EXPECT_GT(with.soc.audio.size(), 100u);
    ASSERT_TRUE(with.cpu1);
    EXPECT_GT(ram32(with.soc, CORE1_DATA), 100u);
    EXPECT_GT(with.cpu0.r[14], 4u);
    // And most of it ran as compiled code.
    ASSERT_TRUE(with.cpu0.jit);
    EXPECT_GT(with.cpu0.jit->compiled, 3u);
    EXPECT_GE(with.cpu0.jit->guards.size(), 1u) << "the RAM routine ran compiled";
    bool tail = false;
    for (size_t b = 0; b < with.cpu0.jit->blocks.size() && b < with.cpu0.blocks.records.size(); ++b) {
        const core::jit::BlockJit& j = with.cpu0.jit->blocks[b];
        tail = tail || (j.state == core::jit::BlockState::Compiled && j.full.insns > with.cpu0.blocks.records[b].insns);
    }
    EXPECT_TRUE(tail) << "the clip compiled with its then-part";
    ASSERT_TRUE(with.cpu1->jit);
    EXPECT_GT(with.cpu1->jit->compiled, 0u);
    EXPECT_FALSE(without.cpu0.jit);
}

TEST(JitMachine, PollsOfTheCounterThatSkipTimeEndAsTheInterpreterDoes) {
    // With idle skipping on, polls of timer 4's counter jump the clock on towards the next event
    // (timer 0's interrupt, or a bound of its own) in the middle of the compiled loop.
    const Program p({"r0 = 0x1EEF300", "r1 = 0x30000", "[r0+0] = r1", "r0 = 0x10400", "r1 = 3000", "[r0+8] = r1",
                     "r1 = 1", "[r0+0] = r1", "r9 = 0x10800", "[r9+0] = r1", "r1 = 0x300", "icfg = r1",
                     "poll:", "r1 = [r9+4]", "r2 = r2 + r1", "r3 = r3 ^ r2", "r4 = r4 + 3", "r5 = r5 - r4",
                     "r6 = r6 + r5", "r7 = r7 | r3", "r8 = r8 + 1", "goto poll",
                     "handler:", "r10 = 0x10400", "r11 = 0x4001", "[r10+0] = r11", "r10 = 0x1C20000",
                     "r11 = [r10+0]", "r11 = r11 + 1", "[r10+0] = r11", "rti"});
    Machine with = start(p, true, std::nullopt, true), without = start(p, false, std::nullopt, true);
    for (uint32_t i = 0; i < 200; ++i) {
        const uint32_t budget = 300 + (i * 7919) % 9000;
        ASSERT_TRUE(with.run_slice(budget));
        ASSERT_TRUE(without.run_slice(budget));
        ASSERT_EQ(with.soc.periph.now, without.soc.periph.now) << "slice " << i;
    }
    expect_same(with, without);
    EXPECT_EQ(with.soc.periph.idle_skipped, without.soc.periph.idle_skipped);
    EXPECT_GT(with.soc.periph.idle_skipped, 100000u) << "the polls skipped time";
    EXPECT_GT(ram32(with.soc, DATA), 10u) << "timer interrupts came";
    ASSERT_TRUE(with.cpu0.jit);
    EXPECT_GT(with.cpu0.jit->compiled, 0u);
}

TEST(JitMachine, FlakyLoadsOfTheSecondCoreFlipTheSameBitsWithCompiledCode) {
    // Each of cpu1's RAM loads draws from the fault injector, so its compiled code must load
    // through the bus: the same draws, the same flipped bits, the same end.
    const Program p = image();
    Machine with = start(p, true, 0.01), without = start(p, false, 0.01);
    for (uint32_t i = 0; i < 150; ++i) {
        const uint32_t budget = 500 + (i * 7919) % 20000;
        ASSERT_TRUE(with.run_slice(budget));
        ASSERT_TRUE(without.run_slice(budget));
    }
    expect_same(with, without);
    EXPECT_EQ(with.soc.flaky.drawn, without.soc.flaky.drawn);
    EXPECT_EQ(with.soc.flaky.flipped, without.soc.flaky.flipped);
    EXPECT_GT(with.soc.flaky.flipped, 0u);
    ASSERT_TRUE(with.cpu1 && with.cpu1->jit);
    EXPECT_GT(with.cpu1->jit->compiled, 0u);
}

TEST(JitMachine, ASecondCoreHeldByAPollStopsAtItsNextLoadAsTheInterpreterDoes) {
    // With a poll seen, cpu1's next word load stops its run; compiled code, whose RAM loads
    // skip the bus, must not run past it.
    const Program p({"spin:", "r1 = [r4+0]", "r2 = r2 + 1", "r3 = r3 ^ r2", "goto spin", "handler:", "rti"});
    struct Side {
        Machine m;
        core::Cpu cpu1{0};
        Side(const Program& p, bool jit) : m(start(p, jit)) {
            cpu1.cnum = 1;
            cpu1.pc = p.at("spin");
            cpu1.r[4] = CORE1_DATA;
            cpu1.jit_on = jit;
            cpu1.jit_profile = true;
        }
        uint32_t run(uint32_t n) {
            machine::Core1Bus bus(m.soc, machine::WAIT_NONE, 0, uint64_t(1) << 40);
            auto r = core::run_fast(cpu1, bus, n);
            EXPECT_TRUE(r);
            return r ? r->count : 0;
        }
    };
    Side with(p, true), without(p, false);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(with.run(4000), without.run(4000));
    ASSERT_GT(with.cpu1.jit_insns, 1000u) << "the loop runs compiled";
    for (Side* s : {&with, &without}) s->m.soc.periph.core1_polls = true;
    const uint32_t a = with.run(4000), b = without.run(4000);
    EXPECT_EQ(a, b);
    EXPECT_LT(b, 8u);
    EXPECT_EQ(with.cpu1.r, without.cpu1.r);
    EXPECT_EQ(with.cpu1.pc, without.cpu1.pc);
}

TEST(JitMachine, NoJitInTheEnvironmentKeepsTheInterpreter) {
    const Program p = image();
    no_jit_env(true);
    Machine m = start(p, true);
    no_jit_env(false);
    EXPECT_FALSE(m.cpu0.jit_on);
    EXPECT_TRUE(m.cpu0.no_jit);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(m.run_slice(10000));
    EXPECT_FALSE(m.cpu0.jit);
}

TEST(JitMachine, WithoutExecutableMemoryTheCoreInterpretsAndNeverTriesAgain) {
    const Program p = image();
    Machine a = start(p, true), b = start(p, false);
    core::jit::exec_mem_fail_for_tests(true);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(a.run_slice(10000));
        ASSERT_TRUE(b.run_slice(10000));
    }
    core::jit::exec_mem_fail_for_tests(false);
    EXPECT_FALSE(a.cpu0.jit);
    EXPECT_TRUE(a.cpu0.no_jit);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(a.run_slice(10000));
        ASSERT_TRUE(b.run_slice(10000));
    }
    EXPECT_FALSE(a.cpu0.jit) << "a failed creation is latched";
    expect_same(a, b);
}
