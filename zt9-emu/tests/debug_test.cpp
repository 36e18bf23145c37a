// The debugger of a run: breakpoints, the watched word, the traces and the interrupt lines,
// over bare images run through the program's entry point.
#include <gtest/gtest.h>

#include "front.hpp"
#include "run_fixture.hpp"
#include "tmpdir.hpp"

#include "zt9/testkit/assembler.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using zt9::emu::test::InDir;
using zt9::emu::test::Result;
using zt9::emu::test::run;
using zt9::emu::test::TmpDir;

namespace {

// Sets the environment variables for its lifetime; unset ones stay unset.
struct Env {
    // The values found before the change. An empty optional marks a variable that was unset, so
    // the destructor removes it again instead of leaving it set to an empty text.
    std::map<std::string, std::optional<std::string>> saved;
    explicit Env(std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars) {
        // Name each variable once in a list: a second entry for it would save the value the first
        // entry has just set, and the one from outside would be lost.
        for (auto& [name, value] : vars) {
            const char* old = std::getenv(name.c_str());
            // The text is copied before setenv runs, because the pointer from getenv may not
            // outlive a change to the variable.
            saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    ~Env() {
        for (auto& [name, value] : saved)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
    }
};


// Matches from column zero, so the four leading spaces of a detail line are part of its prefix.
// The lines come back in output order, without their newline.
std::vector<std::string> lines_starting(const std::string& text, std::string_view prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l.starts_with(prefix)) found.push_back(l);
    return found;
}

// Writes "AB\"\\" and "xyz" into RAM, sets r0..r2 to text addresses, then loops over "loop".
struct LoopImage {
    zt9::testkit::Assembler a{0x2000000};
    std::vector<uint8_t> bytes;
    LoopImage() {
        a.line("r3 = 0x1C00200");
        a.line("r4 = 0x5C224241");  // 'A' 'B' '"' '\'
        a.line("[r3+0] = r4");
        a.line("r0 = 0x1C00200");
        a.line("r1 = 0x2100000");  // beyond the first MiB of the flash view: no text
        a.line("r2 = 0x2000000");
        // r5 counts the finished turns. Seven instructions stand before the label, which is why
        // the loop is entered at step 8 and the history has seven lines; a line added here moves
        // both.
        a.line("r5 = 0");
        a.label("loop");
        a.line("r5 = r5 + 1");
        a.line("goto loop");
        bytes = a.assemble();
    }
    uint32_t loop() const { return a.address_of("loop"); }
};

}  // namespace

TEST(Debug, BreakpointReportsItsFirstEightHitsAndTheHistoryOnce) {
    InDir d;
    Env env({{"ZT9_BREAK_MAX", std::nullopt}, {"ZT9_BREAK_PCS", std::nullopt}});
    LoopImage img;
    std::string bin = d.dir.write("app.bin", img.bytes);
    // A hundred steps bring the loop round more than forty times, so it is the limit that ends the
    // reports and not the end of the run.
    auto r = run({"--bin", bin, "--steps", "100", "--quiet", "--break-pc", fmt::format("{:x}", img.loop())});
    ASSERT_EQ(r.rc, 0) << r.err;

    auto breaks = lines_starting(r.out, "break ");
    ASSERT_EQ(breaks.size(), 8u) << r.out;
    // The loop is entered at step 8 and comes round every second step, before its increment.
    for (size_t k = 0; k < breaks.size(); ++k) {
        std::string head = fmt::format("break c0 pc={:#010x} [{}] sp=", img.loop(), 8 + 2 * k);
        EXPECT_TRUE(breaks[k].starts_with(head)) << breaks[k];
        // r5 equals k because the report comes before the increment: 0 at the first hit, 7 at the
        // eighth. The values are plain hexadecimal without padding.
        std::string regs = fmt::format(" rets=0x00000000 irq_levels=[] r0-11=[1c00200, 2100000, 2000000, 1c00200, "
                                       "5c224241, {:x}, 0, 0, 0, 0, 0, 0]",
                                       k);
        EXPECT_TRUE(breaks[k].ends_with(regs)) << breaks[k];
    }
    EXPECT_EQ(lines_starting(r.out, "    (the last hit shown").size(), 1u);
    EXPECT_NE(r.out.find("    (the last hit shown: ZT9_BREAK_MAX=8)\n"), std::string::npos);
    // Eighth hit: its line, the limit, its register texts; then silence to the end of the run.
    std::string tail = r.out.substr(r.out.find(breaks.back()));
    // Quote and backslash are escaped in the report. The four stored bytes and 36 dots make 40
    // characters of text, the dots standing for the zero bytes behind the word.
    std::string r0_text = std::string("    r0 -> \"AB\\\"\\\\") + std::string(36, '.') + "\"";
    auto after = lines_starting(tail, "    ");
    ASSERT_EQ(after.size(), 3u) << tail;
    EXPECT_EQ(after[0], "    (the last hit shown: ZT9_BREAK_MAX=8)");
    EXPECT_EQ(after[1], r0_text);
    EXPECT_TRUE(after[2].starts_with("    r2 -> \"")) << after[2];
    EXPECT_EQ(lines_starting(r.out, "    r1 -> ").size(), 0u);

    // The history (the seven instructions before the first hit) follows the first hit's texts only.
    auto history = lines_starting(r.out, "    0x0200");
    ASSERT_EQ(history.size(), 7u) << r.out;
    EXPECT_TRUE(history[0].starts_with("    0x02000000 sp=")) << history[0];
    size_t second = r.out.find(breaks[1]);
    EXPECT_LT(r.out.find(history.back()), second);
    // find returns the first match, so r0_text is located in the first hit although the eighth
    // prints it too. The history must lie between that text and the second hit.
    EXPECT_GT(r.out.find(history[0]), r.out.find(r0_text));
}

TEST(Debug, BreakpointSettingsFromTheEnvironment) {
    LoopImage img;
    uint32_t first = 0x2000000, loop = img.loop();
    struct Case {
        std::optional<std::string> max, pcs;
        bool option;  // --break-pc at the loop as well
        size_t breaks;
        std::vector<uint32_t> first_pcs;
    };
    // A limit that is no number falls back to 8, and one with a plus sign counts. In the address
    // list, spaces, repeated 0x prefixes and upper-case digits are accepted and the entry zz is
    // skipped. The start address is met once, at step 1, and the loop makes up the rest: 1 + 7
    // hits in the fourth case, 1 + 2 in the fifth.
    const Case cases[] = {
        {"0", std::nullopt, true, 0, {}},
        {"x", std::nullopt, true, 8, {loop, loop}},
        {"+2", std::nullopt, true, 2, {loop, loop}},
        {std::nullopt, fmt::format("0x{:x}, {:X},zz", first, loop), false, 8, {first, loop}},
        {"3", fmt::format(" 0x0x{:x} ", first), true, 3, {first, loop}},
    };
    for (const Case& c : cases) {
        InDir d;
        Env env({{"ZT9_BREAK_MAX", c.max}, {"ZT9_BREAK_PCS", c.pcs}});
        std::string bin = d.dir.write("app.bin", img.bytes);
        std::vector<std::string> args = {"--bin", bin, "--steps", "100", "--quiet"};
        // Added to the addresses of the environment, not instead of them: the last case stops at
        // both.
        if (c.option) args.insert(args.end(), {"--break-pc", fmt::format("{:x}", loop)});
        auto r = run(args);
        ASSERT_EQ(r.rc, 0) << r.err;
        auto breaks = lines_starting(r.out, "break ");
        ASSERT_EQ(breaks.size(), c.breaks) << r.out;
        for (size_t k = 0; k < c.first_pcs.size(); ++k)
            EXPECT_TRUE(breaks[k].starts_with(fmt::format("break c0 pc={:#010x} ", c.first_pcs[k]))) << breaks[k];
        // With a limit of 0 there is no last hit, so the notice must be missing as well.
        EXPECT_EQ(lines_starting(r.out, "    (the last hit shown").size(), c.breaks ? 1u : 0u);
    }
}

TEST(Debug, WatchedWordReportsEachRealChange) {
    InDir d;
    zt9::testkit::Assembler a(0x2000000);
    a.line("r0 = 0x1C00100");
    a.line("r1 = 5");
    a.label("first");
    a.line("[r0+0] = r1");
    a.line("[r0+0] = r1");  // the same value: no line
    a.line("r1 = 7");
    a.label("second");
    a.line("[r0+0] = r1");
    a.label("loop");
    a.line("goto loop");
    std::string bin = d.dir.write("app.bin", a.assemble());
    auto r = run({"--bin", bin, "--steps", "50", "--quiet", "--watch", "1c00100"});
    ASSERT_EQ(r.rc, 0) << r.err;
    // The whole output is compared, so a line for the repeated store at step 4 would fail the
    // test. Each pc is that of the store itself, and the two stores are the third and sixth
    // instructions run.
    EXPECT_EQ(r.out, fmt::format("watch 0x01c00100: 0x00000000 -> 0x00000005 at pc={:#010x} [3]\n"
                                 "watch 0x01c00100: 0x00000005 -> 0x00000007 at pc={:#010x} [6]\n",
                                 a.address_of("first"), a.address_of("second")));
}

TEST(Debug, FirstInstructionsTraceIsSilencedByQuietOnly) {
    InDir d;
    zt9::testkit::Assembler a(0x2000000);
    a.line("r0 = 0x1C00100");
    a.label("loop");
    a.line("r0 = r0 + 1");
    a.label("jump");
    a.line("goto loop");
    std::string bin = d.dir.write("app.bin", a.assemble());
    uint32_t loop = a.address_of("loop"), jump = a.address_of("jump");

    auto loud = run({"--bin", bin, "--steps", "50", "--trace", "3"});
    ASSERT_EQ(loud.rc, 0) << loud.err;
    auto trace = lines_starting(loud.out, "[");
    ASSERT_EQ(trace.size(), 3u) << loud.out;
    // The count, the instruction's own pc, and r0 after it.
    const std::pair<uint32_t, uint32_t> expect[] = {{0x2000000, 0x1C00100}, {loop, 0x1C00101}, {jump, 0x1C00101}};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(trace[k].starts_with(fmt::format("[{:8}] pc={:#010x} sp=", k + 1, expect[k].first))) << trace[k];
        // The jump leaves r0 alone, so the third line repeats the second value.
        EXPECT_TRUE(trace[k].ends_with(fmt::format(" r0={:#010x}", expect[k].second))) << trace[k];
    }

    {
        // The range trace is chosen by the environment and must survive --quiet. Its end is
        // exclusive: 1:2 covers step 1 alone.
        Env env({{"ZT9_TRACE_RANGE", "1:2"}});
        auto quiet = run({"--bin", bin, "--steps", "50", "--trace", "3", "--quiet", "--watch", "1c00100"});
        ASSERT_EQ(quiet.rc, 0) << quiet.err;
        EXPECT_TRUE(lines_starting(quiet.out, "[").empty()) << quiet.out;
        EXPECT_EQ(lines_starting(quiet.out, "T 1 c0 0x02000000 ").size(), 1u) << quiet.out;
    }
}

TEST(Debug, RangeTraceCoversItsStepsOnly) {
    InDir d;
    zt9::testkit::Assembler a(0x2000000);
    a.line("r0 = 0x12");
    a.line("r1 = 0");
    a.label("loop");
    a.line("r1 = r1 + 1");
    a.line("goto loop");
    std::string bin = d.dir.write("app.bin", a.assemble());
    struct Case {
        std::string range;
        std::vector<uint64_t> steps;
    };
    // Steps are numbered from 1, so 0:4 gives 1, 2 and 3. A missing colon, a bad number or a
    // negative start gives no trace, and the run still ends with status 0.
    const Case cases[] = {
        {"100:100", {}}, {"5", {}}, {"0:4", {1, 2, 3}}, {" 3 : 5 ", {3, 4}}, {"3:x", {}}, {"-1:4", {}},
    };
    for (const Case& c : cases) {
        Env env({{"ZT9_TRACE_RANGE", c.range}});
        auto r = run({"--bin", bin, "--steps", "20", "--quiet"});
        ASSERT_EQ(r.rc, 0) << r.err;
        auto t = lines_starting(r.out, "T ");
        ASSERT_EQ(t.size(), c.steps.size()) << c.range << "\n" << r.out;
        for (size_t k = 0; k < t.size(); ++k)
            EXPECT_TRUE(t[k].starts_with(fmt::format("T {} c0 0x020000", c.steps[k]))) << t[k];
    }
    // Values before the instruction: the first turn still shows r0 of the start; the third shows the new r0.
    Env env({{"ZT9_TRACE_RANGE", "1:4"}});
    auto r = run({"--bin", bin, "--steps", "20", "--quiet"});
    auto t = lines_starting(r.out, "T ");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_TRUE(t[0].ends_with(" irq=[] ie=false r0=0x1c7fc00 r1=0x0")) << t[0];
    EXPECT_TRUE(t[2].starts_with(fmt::format("T 3 c0 {:#010x} ", a.address_of("loop")))) << t[2];
    // Step 3 is the first instruction of the loop, so r1 is still 0 while r0 already holds 0x12.
    EXPECT_TRUE(t[2].ends_with(" irq=[] ie=false r0=0x12 r1=0x0")) << t[2];
}

TEST(Debug, InterruptTraceNamesEachEntry) {
    InDir d;
    Env env({{"ZT9_IRQ_TRACE", "1"}, {"ZT9_SUPERVISOR_START", "1"}});
    zt9::testkit::Assembler a(0x2000000);
    a.line("r0 = 0x1C7FE10");  // the vector of timer 0 (source 4)
    a.line("r1 = handler");
    a.line("[r0+0] = r1");
    a.line("r0 = 0x1EEF300");
    a.line("r1 = 0x30000");  // source 4 at priority 1
    a.line("[r0+0] = r1");
    a.line("r0 = 0x10400");
    a.line("r1 = 1000");
    a.line("[r0+8] = r1");
    a.line("r1 = 1");
    a.line("[r0+0] = r1");
    // The vector, the priority word and the timer are all written before icfg, so the first entry
    // finds the handler's address in place.
    a.line("r1 = 0x300");
    a.line("icfg = r1");
    a.label("main");
    a.line("r5 = r5 + 1");
    a.line("goto main");
    a.label("handler");
    // The handler uses r10 and r11 only, so the interrupted loop keeps its r5 without any saving.
    a.line("r10 = 0x10400");
    a.line("r11 = 0x4001");
    a.line("[r10+0] = r11");
    a.line("rti");
    std::string bin = d.dir.write("app.bin", a.assemble());
    auto r = run({"--bin", bin, "--steps", "40000", "--quiet"});
    ASSERT_EQ(r.rc, 0) << r.err;
    auto entries = lines_starting(r.out, "c0 irq ");
    // Two entries are needed to show that rti returns and the source comes up again.
    ASSERT_GE(entries.size(), 2u) << r.out;
    // The prefix ends before the interrupted pc, which can differ from entry to entry. The time
    // can be fixed because the entries are all expected within the first millisecond.
    std::string head = fmt::format("c0 irq 4 prio 1 -> {:#010x} at 0 ms (pc ", a.address_of("handler"));
    for (const std::string& e : entries) {
        EXPECT_TRUE(e.starts_with(head)) << e;
        EXPECT_TRUE(e.ends_with(", depth 0)")) << e;
    }
}
