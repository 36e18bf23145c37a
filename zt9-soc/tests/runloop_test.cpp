// cpu0's run loop over the fast block loop: the same machine state as single steps.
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

constexpr uint32_t COUNT = DATA;               // the handler's entry count
constexpr uint32_t TABLE = DATA + 0x100;       // the main loop's table of sums
constexpr uint32_t RAM_CODE = 0x1C30000;       // a routine the main loop rewrites

// Lines that store `code` (assembled at RAM_CODE) there, word by word, through r8.
std::vector<std::string> store_code(const std::vector<std::string>& code) {
    testkit::Assembler a(RAM_CODE);
    for (const std::string& l : code) a.line(l);
    std::vector<uint8_t> bytes = a.assemble();
    bytes.resize((bytes.size() + 3) & ~size_t{3}, 0);
    std::vector<std::string> lines;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t w = bytes[i] | uint32_t{bytes[i + 1]} << 8 | uint32_t{bytes[i + 2]} << 16 | uint32_t{bytes[i + 3]} << 24;
        lines.push_back(fmt::format("r1 = {:#x}", w));
        lines.push_back(fmt::format("[r8+{}] = r1", i));
    }
    return lines;
}

// Timer 0 every 997 ticks into a handler that counts its entries; a main loop that fills
// a table, runs a countdown loop on itself, pairs, and calls a routine in RAM that it
// rewrites between calls.
Program loop_image() {
    std::vector<std::string> l = {
        "r0 = 0x1EEF300", "r1 = 0x30000", "[r0+0] = r1",
        "r0 = 0x10400", "r1 = 997", "[r0+8] = r1", "r1 = 1", "[r0+0] = r1",
        "r1 = 0x300", "icfg = r1",
        "r8 = " + std::to_string(RAM_CODE),
        "outer:",
        "r2 = " + std::to_string(TABLE),
        "r7 = 37",
        "fill:",
        "r3 = r3 + r7",
        "r4 = r3  #", "r3 = r4 ^ r5",
        "[r2+0] = r3",
        "r2 = r2 + 4",
        "if (--r7 != 0) goto fill",
        "r7 = 50",
        "spin:",
        "if (--r7 != 0) goto spin",
    };
    for (auto& s : store_code({"r6 = r6 + r3", "rts"})) l.push_back(s);
    l.push_back("call r8");
    for (auto& s : store_code({"r6 = r6 ^ r3", "rts"})) l.push_back(s);
    l.push_back("call r8");
    for (auto s : {"r5 = r5 + 1", "goto outer",
                   "handler:", "r10 = 0x10400", "r11 = 0x4001", "[r10+0] = r11",
                   "r10 = 0x1C20000", "r11 = [r10+0]", "r11 = r11 + 1", "[r10+0] = r11", "rti"})
        l.push_back(s);
    return Program(l);
}

}  // namespace

TEST(RunLoop, BlocksEndWhereSingleStepsEnd) {
    const Program p = loop_image();
    struct Mode {
        const char* what;
        bool strict;
    };
    for (const Mode mode : {Mode{"plain timing", false}, Mode{"measured timing", true}}) {
        machine::StartOptions o;
        o.mhz = 24;
        o.strict = mode.strict;
        Machine fast = boot(p, o), slow = boot(p, o);
        slow.cpu0.force_slow = true;
        for (Machine* m : {&fast, &slow}) set_handler(m->soc, periph::irq::TIMER0, p.at("handler"));
        // Calls of many sizes, so that stretches end at budgets, events and block ends alike.
        const uint32_t budgets[] = {1, 2, 3, 7, 64, 333, 1000, 1024, 5000};
        for (int round = 0; round < 40; ++round) {
            for (uint32_t b : budgets) {
                auto rf = fast.run_cpu0(b);
                auto rs = slow.run_cpu0(b);
                ASSERT_TRUE(rf) << rf.error();
                ASSERT_TRUE(rs) << rs.error();
                ASSERT_EQ(*rf, *rs) << mode.what << " round " << round << " budget " << b;
                const std::string where = fmt::format("{} round {} budget {}", mode.what, round, b);
                ASSERT_EQ(fast.cpu0.pc, slow.cpu0.pc) << where;
                ASSERT_EQ(fast.cpu0.r, slow.cpu0.r) << where;
                ASSERT_EQ(fast.soc.periph.now, slow.soc.periph.now) << where;
            }
        }
        EXPECT_EQ(fast.cpu0.flags, slow.cpu0.flags) << mode.what;
        EXPECT_EQ(fast.cpu0.sp, slow.cpu0.sp) << mode.what;
        EXPECT_EQ(fast.cpu0.nesting, slow.cpu0.nesting) << mode.what;
        EXPECT_EQ(fast.cpu0.executed, slow.cpu0.executed) << mode.what;
        EXPECT_TRUE(fast.soc.main.bytes == slow.soc.main.bytes) << mode.what;
        EXPECT_EQ(fast.soc.periph.now, slow.soc.periph.now) << mode.what;
        // The image did what it is for: interrupts came, the loop went round, blocks ran.
        EXPECT_GT(ram32(fast.soc, COUNT), 10u) << mode.what;
        EXPECT_GT(fast.cpu0.r[5], 10u) << mode.what;
        EXPECT_GT(fast.cpu0.block_count, 0u) << mode.what;
        EXPECT_EQ(slow.cpu0.block_count, 0u) << mode.what;
    }
}
