// The runner's machine: the environment switches it reads, the two run paths and their halts,
// the LED-put watch and the flag audit of single steps; the two cores run in step, the trial of
// a waiting cpu1 with its back-off, and stops and halts in the middle of a chunk.
#include "diag.hpp"
#include "images.hpp"
#include "machine.hpp"
#include "run_program.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zt9/soc/machine.hpp"

#include <cstdlib>
#include <functional>

namespace zt9::live::test {
namespace {

// Sets variables for one scope; the old values come back at its end.
struct Env {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    Env(std::initializer_list<std::pair<const char*, const char*>> vars) {
        for (auto [k, v] : vars) {
            const char* old = std::getenv(k);
            saved.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
            if (v)
                setenv(k, v, 1);
            else
                unsetenv(k);
        }
    }
    ~Env() {
        for (auto& [k, v] : saved)
            if (v)
                setenv(k.c_str(), v->c_str(), 1);
            else
                unsetenv(k.c_str());
    }
};

Machine boot(TempDir& d, const std::vector<uint8_t>& image, Opts o = {}) {
    write_image(d / "image.bin", image);
    o.bin = d / "image.bin";
    o.entry = IMAGE_ENTRY;
    auto m = Machine::create(o);
    EXPECT_TRUE(m.has_value());
    return std::move(*m);
}

uint32_t shared(const Machine& m, uint32_t offset) {
    return m.machine.soc.main.read32(SHARED + offset - soc::MAIN_BASE);
}

// Runs slices of `budget` until `done` holds, at most `limit` of them; false on a halt or when
// `done` never held.
bool run_until(Machine& m, uint32_t budget, int limit, const std::function<bool()>& done) {
    for (int i = 0; i < limit && !done(); ++i)
        if (auto h = m.run(budget)) {
            ADD_FAILURE() << *h;
            return false;
        }
    return done();
}

TEST(LiveMachine, EnvironmentSwitches) {
    TempDir d;
    {
        Env e{{"ZT9_WATCH_LEDPUT", "+250"}, {"ZT9_NO_JIT", ""}, {"ZT9_NO_BLOCKS", nullptr}};
        Machine m = boot(d, idle_image());
        EXPECT_TRUE(m.watch_on);
        EXPECT_EQ(m.watch_from_ms, 250u);
        EXPECT_FALSE(m.use_blocks);
        EXPECT_FALSE(m.machine.cpu0.jit_on);
    }
    {
        Env e{{"ZT9_WATCH_LEDPUT", "abc"}, {"ZT9_NO_JIT", nullptr}, {"ZT9_SKIP_LOG", "1"}, {"ZT9_FLAG_AUDIT", "x"}};
        Machine m = boot(d, idle_image());
        EXPECT_FALSE(m.watch_on);
        EXPECT_TRUE(m.use_blocks);
        EXPECT_TRUE(m.machine.cpu0.jit_on);
        EXPECT_TRUE(m.skip_log.has_value());
        ASSERT_TRUE(m.flag_audit);
        // Without single steps the log and the audit stay empty.
        EXPECT_EQ(m.run(20000), std::nullopt);
        EXPECT_TRUE(m.skip_log->empty());
        EXPECT_EQ(m.flag_audit->steps, 0u);
    }
}

TEST(LiveMachine, HaltsOnBothPaths) {
    TempDir d;
    const std::string reason = "Decode(UnknownInstruction { raw: 0xffffffffffff, addr: 0x0200000a }) at pc 0x0200000a";
    {
        Machine m = boot(d, halting_image());
        EXPECT_EQ(m.run(0), std::nullopt);
        EXPECT_EQ(m.run(100000), reason);
        // The stored reason, without running.
        uint64_t now = m.now();
        EXPECT_EQ(m.run(100000), reason);
        EXPECT_EQ(m.now(), now);
    }
    {
        Env e{{"ZT9_NO_BLOCKS", "1"}};
        Machine m = boot(d, halting_image());
        EXPECT_EQ(m.run(0), std::nullopt);
        EXPECT_EQ(m.run(100000), reason);
        // The same state fails again.
        EXPECT_EQ(m.run(1), reason);
    }
}

TEST(LiveMachine, LedPutWatchPrintsSixtyCalls) {
    TempDir d;
    testkit::Assembler a(IMAGE_ENTRY);
    a.program(std::vector<std::string>{"r7 = 100", "r0 = 0x1C01000", "r1 = 0", "again:", "r2 = 1", "call led_put",
                                       "r2 = 0", "call led_put", "r1 = r1 + 1", "if (--r7 != 0) goto again", "done:",
                                       "goto done"});
    a.org(WATCH_PC);
    a.label("led_put");
    a.line("rts");
    Env e{{"ZT9_WATCH_LEDPUT", "0"}};
    Machine m = boot(d, a.assemble());
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.run(5000), std::nullopt);
    std::string out = testing::internal::GetCapturedStdout();
    auto ls = lines(out);
    ASSERT_EQ(ls.size(), 60u);
    EXPECT_TRUE(ls[0].starts_with("led_put(arr 0x1c01000, id 0, on 1) from 0x020000")) << ls[0];
    EXPECT_TRUE(ls[59].starts_with("led_put(arr 0x1c01000, id 59, on 1) from ")) << ls[59];
}

TEST(LiveMachine, FlagAuditOfSingleSteps) {
    TempDir d;
    Env e{{"ZT9_NO_BLOCKS", "1"}, {"ZT9_FLAG_AUDIT", "x"}};
    Machine m = boot(d, idle_image());
    EXPECT_EQ(m.run(3000), std::nullopt);
    ASSERT_TRUE(m.flag_audit);
    EXPECT_EQ(m.flag_audit->steps, 3000u);
    // Each address worked out once: the image's instructions, decoded.
    EXPECT_GE(m.flag_audit->uses.size(), 10u);
    EXPECT_LE(m.flag_audit->uses.size(), 30u);
    size_t audited = 0;
    for (const auto& [pc, use] : m.flag_audit->uses) audited += use && !use->syntax.empty();
    EXPECT_EQ(audited, m.flag_audit->uses.size());
    EXPECT_TRUE(m.flag_audit->report().starts_with("{\"steps\": 3000, "));
}

TEST(LiveMachine, JitProfileOfACoreThatNeverCompiled) {
    TempDir d;
    Env e{{"ZT9_NO_JIT", "1"}};
    Machine m = boot(d, idle_image());
    EXPECT_EQ(m.run(1000), std::nullopt);
    EXPECT_EQ(jit_profile_json(m.machine.cpu0),
              "{\"entries\":0,\"instructions\":0,\"insns\":" + std::to_string(m.machine.cpu0.executed) + ",\"helpers\":{}}");
}

TEST(LiveMachine, JitProfileNamesEachHelperInNameOrder) {
    core::Cpu c(0);
    c.jit_runs = 3;
    c.jit_insns = 70;
    c.executed = 90;
    c.profile_helper_count(core::Kind::PushSregs);
    c.profile_helper_count(core::Cpu::HELPER_READ);
    c.profile_helper_count(core::Kind::Div);
    c.profile_helper_count(core::Kind::Div);
    EXPECT_EQ(jit_profile_json(c),
              "{\"entries\":3,\"instructions\":70,\"insns\":90,"
              "\"helpers\":{\"h_op:Div\":2,\"h_op:PushSregs\":1,\"h_read\":1}}");
}

TEST(LiveMachine, TheStatisticsSwitchProfilesCompiledCodeOfBothCores) {
    TempDir d;
    for (bool stats : {false, true}) {
        Machine m = boot(d, lockstep_image());
        m.machine.cpu0.stats = stats;
        for (int i = 0; i < 20; ++i) ASSERT_EQ(m.run(20000), std::nullopt);
        ASSERT_TRUE(m.machine.cpu1);
        for (const core::Cpu* c : {&m.machine.cpu0, &*m.machine.cpu1}) {
            EXPECT_EQ(c->jit_runs > 0, stats) << c->cnum;
            EXPECT_EQ(c->jit_insns > 0, stats) << c->cnum;
            EXPECT_LE(c->jit_insns, c->executed) << c->cnum;
        }
    }
}

TEST(LiveMachine, BoardOfThePackage) {
    TempDir d;
    for (auto [identity, kpx] : {std::pair{"brindleaf one", true}, {"BRINDLEA", false}, {"kp", false}, {"KPX37", true},
                                 {"tnb 2", true}}) {
        write_image(d / "p.fwsc", idle_package(identity));
        Opts o;
        o.fwsc = d / "p.fwsc";
        auto m = Machine::create(o);
        ASSERT_TRUE(m.has_value()) << identity;
        EXPECT_EQ(m->kpx(), kpx) << identity;
        EXPECT_EQ(m->machine.cpu0.pc, 0x2000120u);
    }
}

// What a run leaves that the firmware or the listener can see.
struct Seen {
    std::array<uint32_t, 16> r{};
    uint32_t pc = 0, sp = 0, flags = 0;
    uint64_t executed = 0, now = 0;
    std::vector<uint8_t> ram;
    std::vector<uint16_t> lcd;
    std::vector<int16_t> audio;
    friend bool operator==(const Seen&, const Seen&) = default;
};

Seen seen(const Machine& m) {
    const auto& c = m.machine.cpu0;
    const auto& soc = m.machine.soc;
    return {c.r, c.pc, c.sp, c.flags, c.executed, soc.periph.now,
            soc.main.bytes, std::vector<uint16_t>(soc.lcd.frame.begin(), soc.lcd.frame.end()), soc.audio};
}

TEST(LiveMachine, BlocksAndSingleStepsAgree) {
    TempDir d;
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
    } cases[] = {
        {"idle", idle_image()},
        {"key watch", key_watch_image()},
        {"tone", tone_image()},
        {"note tone, no note", note_tone_image()},
    };
    for (const Case& c : cases) {
        std::optional<Seen> stepped;
        for (const char* no_jit : {static_cast<const char*>(nullptr), "1"}) {
            Env e{{"ZT9_NO_JIT", no_jit}, {"ZT9_NO_BLOCKS", nullptr}};
            Machine blocks = boot(d, c.image);
            // The tone's DMA has played a few halves by then.
            while (blocks.now() < 1'500'000) ASSERT_EQ(blocks.run(20000), std::nullopt) << c.name;
            if (!stepped) {
                Env single{{"ZT9_NO_BLOCKS", "1"}};
                Machine steps = boot(d, c.image);
                while (steps.now() < blocks.now()) ASSERT_EQ(steps.run(1), std::nullopt) << c.name;
                stepped = seen(steps);
            }
            Seen b = seen(blocks);
            EXPECT_EQ(b.now, stepped->now) << c.name;
            EXPECT_EQ(b.executed, stepped->executed) << c.name;
            EXPECT_EQ(b.pc, stepped->pc) << c.name;
            EXPECT_EQ(b.r, stepped->r) << c.name;
            EXPECT_TRUE(b == *stepped) << c.name << (no_jit ? " without" : " with") << " the JIT";
            if (std::string(c.name) == "tone") {
                EXPECT_GE(b.audio.size(), 400u);
            }
        }
    }
}

TEST(LiveMachine, ReleaseInASliceGoesOnInChunksFromTheNextMultipleOf4096) {
    TempDir d;
    // Where cpu0 releases cpu1: the instructions up to its release store.
    uint64_t release = 0;
    {
        Env e{{"ZT9_NO_BLOCKS", "1"}};
        Machine m = boot(d, lockstep_image());
        while (!m.machine.soc.core1_release_requested) ASSERT_EQ(m.run(1), std::nullopt);
        release = m.machine.cpu0.executed;
        // A budget of 0 runs nothing but still takes the released core.
        m.use_blocks = true;
        const uint64_t now = m.now();
        EXPECT_EQ(m.run(0), std::nullopt);
        EXPECT_TRUE(m.machine.cpu1);
        EXPECT_EQ(m.machine.cpu0.executed, release);
        EXPECT_EQ(m.now(), now);
    }
    ASSERT_GT(release, 0u);
    ASSERT_LT(release, 4096u);
    for (uint32_t budget : {20000u, 4096u + 3000u}) {
        Machine m = boot(d, lockstep_image());
        EXPECT_EQ(m.run(budget), std::nullopt);
        ASSERT_TRUE(m.machine.cpu1);
        EXPECT_EQ(m.machine.cpu0.executed, release + budget - 4096) << budget;
        EXPECT_GT(m.machine.cpu1->executed, 0u);
    }
}

TEST(LiveMachine, TheCoresRunInStep) {
    TempDir d;
    for (const char* no_jit : {static_cast<const char*>(nullptr), "1"})
        for (uint32_t budget : {20000u, 100000u, 1500u}) {
            Env e{{"ZT9_NO_JIT", no_jit}};
            Machine m = boot(d, lockstep_image());
            ASSERT_TRUE(run_until(m, budget, 100000, [&] { return m.now() >= 2'000'000; }));
            ASSERT_TRUE(m.machine.cpu1);
            // cpu0 counts once in three instructions: never more than a chunk of 1024 ahead.
            const uint32_t step = shared(m, 4);
            EXPECT_GE(step, 300u) << budget;
            EXPECT_LE(step, 1024u / 3 + 1) << budget;
            const uint64_t c0 = m.machine.cpu0.executed, c1 = m.machine.cpu1->executed;
            EXPECT_GT(c1, c0 / 2) << budget;
        }
}

TEST(LiveMachine, SchedulesAgreeOnWhatTheCoresComputeTogether) {
    TempDir d;
    for (const char* no_jit : {static_cast<const char*>(nullptr), "1"})
        for (const char* no_skip : {static_cast<const char*>(nullptr), "1"})
            for (uint32_t budget : {20000u, 3000u}) {
                Env e{{"ZT9_NO_JIT", no_jit}, {"ZT9_NO_LOOPSKIP", no_skip}};
                Machine m = boot(d, locked_counter_image(40));
                ASSERT_TRUE(run_until(m, budget, 20000, [&] { return shared(m, 8) == 1 && shared(m, 12) == 1; }))
                    << budget;
                EXPECT_EQ(shared(m, 0), 80u) << "no update lost";
                EXPECT_EQ(m.machine.soc.lock.held, 0u);
                EXPECT_EQ(m.machine.cpu0.r[9], 40u);
                EXPECT_EQ(m.machine.cpu1->r[9], 40u);
            }
}

TEST(LiveMachine, TheTrialOfAWaitingCpu1BacksOffWhileItWorksAndStartsAgainOnceItWaited) {
    TempDir d;
    // cpu0 only idles; cpu1 works for 10 M cycles, waits for a MIDI byte, works again.
    Machine m = boot(d, waiting_core1_image(5'000'000));
    const auto& probe = m.quiet_probe;
    std::vector<uint64_t> backoffs;
    auto note = [&] {
        if (backoffs.empty() || backoffs.back() != probe.backoff) backoffs.push_back(probe.backoff);
    };
    // Each trial finds cpu1 at work: the back-off doubles from 8192 up to 0x400000, and stays.
    auto doubling = [&](const char* phase) {
        ASSERT_GE(backoffs.size(), 3u) << phase;
        EXPECT_EQ(backoffs.front(), 0u) << phase;
        EXPECT_LE(backoffs[1], 16384u) << phase;
        for (size_t i = 2; i < backoffs.size(); ++i) EXPECT_EQ(backoffs[i], 2 * backoffs[i - 1]) << phase << i;
        EXPECT_EQ(backoffs.back(), 0x400000u) << phase;
    };
    ASSERT_TRUE(run_until(m, 20000, 100000, [&] {
        note();
        return shared(m, 12) == 1;
    }));
    doubling("working");
    EXPECT_EQ(probe.quiet, 0u);
    // 10 M cycles in 10 trials or so, not one in each of the 10000 chunks.
    EXPECT_LE(probe.trials, 16u);

    // cpu1 waits: a trial finds it quiet, and cpu0 skips its idle loop across chunks.
    const uint64_t trials = probe.trials;
    for (int i = 0; i < 400; ++i) ASSERT_EQ(m.run(20000), std::nullopt);
    EXPECT_EQ(probe.backoff, 0u);
    EXPECT_GE(probe.quiet, 1u);
    EXPECT_EQ(probe.quiet, probe.trials - trials) << "every trial since cpu1 waits";
    EXPECT_LT(probe.trials - trials, 400u) << "less than one a slice of 19 chunks";

    // A note-on sets cpu1 to work again: the back-off starts over from its least.
    m.machine.soc.periph.apply(soc::periph::Action::midi(0x90));
    backoffs.clear();
    ASSERT_TRUE(run_until(m, 20000, 100000, [&] {
        note();
        return shared(m, 12) == 2;
    }));
    doubling("working again");
    EXPECT_EQ(shared(m, 8), 1u);
}

TEST(LiveMachine, Cpu0StopsAtOnceInAChunkAndGoesOnWhenCpu1WakesIt) {
    TempDir d;
    // cpu0 stops itself, then counts; cpu1 waits 50000 cycles, notes the count, wakes cpu0, waits
    // again and notes the count once more.
    std::vector<std::string> c0 = release_cpu1();
    c0.insert(c0.end(), {"r0 = 0x1EEE000", "r1 = 4", "[r0+0] = r1", "r8 = " + std::to_string(SHARED), "r3 = 0",
                         "count:", "r3 = r3 + 1", "[r8+0] = r3", "goto count"});
    const auto image = dual_image(c0, {"r4 = 50000", "delay:", "if (--r4 != 0) goto delay", "r8 = " + std::to_string(SHARED),
                                       "r1 = [r8+0]", "[r8+4] = r1", "r0 = 0x1EEE000", "r1 = 8", "[r0+0] = r1",
                                       "r4 = 3000", "delay2:", "if (--r4 != 0) goto delay2", "r1 = [r8+0]",
                                       "[r8+12] = r1", "r1 = 1", "[r8+8] = r1", "spin:", "goto spin"});
    for (const char* no_jit : {static_cast<const char*>(nullptr), "1"}) {
        Env e{{"ZT9_NO_JIT", no_jit}};
        Machine m = boot(d, image);
        ASSERT_TRUE(run_until(m, 20000, 1000, [&] { return shared(m, 8) == 1; }));
        EXPECT_EQ(shared(m, 4), 0u) << "cpu0 ran on after it stopped";
        EXPECT_GT(shared(m, 12), 500u) << "cpu0 did not go on";
        // The time cpu0 stood still: cpu1's first wait, within a chunk.
        const uint64_t still = m.now() - m.machine.cpu0.executed;
        EXPECT_GE(still, 50000u - 1024);
        EXPECT_LE(still, 50000u + 2048);
    }
}

TEST(LiveMachine, AHaltInAChunkStopsAtTheFaultingInstruction) {
    TempDir d;
    const std::vector<std::string> spin1 = {"r8 = " + std::to_string(SHARED), "c1:", "r5 = r5 + 1", "[r8+0] = r5",
                                            "goto c1"};
    // cpu0 faults after 5000 rounds of a loop while cpu1 runs: the same instruction, count and
    // time as cpu0 alone in single steps.
    std::vector<std::string> c0 = release_cpu1();
    c0.insert(c0.end(), {"r2 = 5000", "wait:", "r2 = r2 + -1", "if (r2 != 0) goto wait"});
    testkit::Assembler a(IMAGE_ENTRY);
    a.program(c0);
    a.bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    a.org(CORE1_ENTRY);
    a.program(spin1);
    const auto image = a.assemble();
    Seen alone;
    std::string reason;
    {
        Env e{{"ZT9_NO_BLOCKS", "1"}};
        Machine m = boot(d, image);
        std::optional<std::string> h;
        while (!(h = m.run(1))) {
        }
        reason = *h;
        alone = seen(m);
    }
    EXPECT_TRUE(reason.starts_with("Decode(UnknownInstruction")) << reason;
    for (const char* no_jit : {static_cast<const char*>(nullptr), "1"}) {
        Env e{{"ZT9_NO_JIT", no_jit}};
        Machine m = boot(d, image);
        std::optional<std::string> h;
        for (int i = 0; i < 10 && !h; ++i) h = m.run(20000);
        ASSERT_TRUE(h);
        EXPECT_EQ(*h, reason);
        ASSERT_TRUE(m.machine.cpu1);
        EXPECT_GT(shared(m, 0), 0u);
        Seen s = seen(m);
        EXPECT_EQ(s.pc, alone.pc);
        EXPECT_EQ(s.executed, alone.executed);
        EXPECT_EQ(s.now, alone.now);
        EXPECT_EQ(s.r, alone.r);
        // Halted: the same reason, and nothing runs.
        EXPECT_EQ(m.run(20000), reason);
        EXPECT_EQ(m.now(), s.now);
    }
}

TEST(LiveMachine, AFaultOfCpu1HaltsTheMachineUnlessCpu1MayStopAlone) {
    TempDir d;
    testkit::Assembler a(IMAGE_ENTRY);
    std::vector<std::string> c0 = release_cpu1();
    c0.insert(c0.end(), {"r8 = " + std::to_string(SHARED), "count:", "r3 = r3 + 1", "[r8+0] = r3", "goto count"});
    a.program(c0);
    a.org(CORE1_ENTRY);
    a.program(std::vector<std::string>{"r2 = 3000", "wait:", "r2 = r2 + -1", "if (r2 != 0) goto wait"});
    a.label("bad");
    a.bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    const auto image = a.assemble();
    const uint32_t bad = a.address_of("bad");
    {
        Machine m = boot(d, image);
        std::optional<std::string> h;
        for (int i = 0; i < 10 && !h; ++i) h = m.run(20000);
        ASSERT_TRUE(h);
        EXPECT_TRUE(h->starts_with("cpu1: Decode(UnknownInstruction")) << *h;
        EXPECT_TRUE(h->ends_with(fmt::format(" at pc {:#010x}", bad))) << *h;
        EXPECT_EQ(m.machine.cpu1->pc, bad);
        const uint64_t now = m.now();
        EXPECT_EQ(m.run(20000), *h);
        EXPECT_EQ(m.now(), now);
    }
    {
        Opts o;
        o.cpu1_survives = true;
        Machine m = boot(d, image, o);
        testing::internal::CaptureStderr();
        for (int i = 0; i < 10; ++i) ASSERT_EQ(m.run(20000), std::nullopt);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("(the chip's core would fault; cpu0 goes on alone)"), std::string::npos) << err;
        // cpu0 alone from then on: whole slices, and the stopped core is not taken again.
        EXPECT_FALSE(m.machine.cpu1);
        const uint64_t before = m.machine.cpu0.executed;
        ASSERT_EQ(m.run(20000), std::nullopt);
        EXPECT_EQ(m.machine.cpu0.executed, before + 20000);
        EXPECT_FALSE(m.machine.cpu1);
    }
}

TEST(LiveMachine, AChipResetAmongChunksStartsTheChipWithOneCoreAgain) {
    TempDir d;
    // cpu0 counts its boots in SHARED + 16, releases cpu1 and lets the watchdog reset the chip
    // after 4 ms; cpu1 counts its starts in SHARED + 20. At 1 MHz the reset falls among the
    // chunks, several times in one slice.
    std::vector<std::string> c0 = {"r8 = " + std::to_string(SHARED), "r3 = [r8+16]", "r3 = r3 + 1", "[r8+16] = r3"};
    auto rel = release_cpu1();
    c0.insert(c0.end(), rel.begin(), rel.end());
    c0.insert(c0.end(), {"r0 = 0x13E08", "r1 = 0", "[r0+0] = r1", "r1 = 0", "[r0+4] = r1", "r1 = 0x11",
                         "[r0+0] = r1", "r1 = 0x80", "[r0+4] = r1", "r1 = 0x11", "[r0+0] = r1", "r1 = 0x12",
                         "[r0+4] = r1", "r1 = 0x11", "[r0+0] = r1", "spin:", "r5 = r5 + 1", "goto spin"});
    const auto image = dual_image(c0, {"r8 = " + std::to_string(SHARED), "r3 = [r8+20]", "r3 = r3 + 1",
                                       "[r8+20] = r3", "c1:", "r6 = r6 + 1", "goto c1"});
    Opts o;
    o.mhz = 1;
    Machine m = boot(d, image, o);
    ASSERT_EQ(m.run(100000), std::nullopt);
    const uint64_t resets = m.machine.soc.chip_resets;
    EXPECT_GE(resets, 5u);
    // Every reset started cpu0 again, and cpu1 once the firmware released it again.
    EXPECT_EQ(shared(m, 16), resets + 1);
    EXPECT_GE(shared(m, 20), resets);
    EXPECT_LE(shared(m, 20), resets + 1);
    if (m.machine.cpu1) {
        EXPECT_LT(m.machine.cpu1->r[6], 5000u) << "a core from before the reset";
    }
}

}  // namespace
}  // namespace zt9::live::test
