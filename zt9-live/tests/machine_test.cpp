// The runner's machine: the environment switches it reads, the two run paths and their halts,
// the LED-put watch and the flag audit of single steps.
#include "diag.hpp"
#include "images.hpp"
#include "machine.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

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

Machine boot(TempDir& d, const std::vector<uint8_t>& image) {
    write_image(d / "image.bin", image);
    Opts o;
    o.bin = d / "image.bin";
    o.entry = IMAGE_ENTRY;
    auto m = Machine::create(o);
    EXPECT_TRUE(m.has_value());
    return std::move(*m);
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

}  // namespace
}  // namespace zt9::live::test
