// The check tools: decode check over every reference example, semantic runs, coverage, the
// listing, the describer and the execution check.
#include <gtest/gtest.h>

#include "describe.hpp"
#include "tmpdir.hpp"
#include "tools.hpp"

#include "zt9/core/decode.hpp"
#include "zt9/isa.hpp"
#include "zt9/testkit/assembler.hpp"
#include "zt9/testkit/examples.hpp"

#include <fmt/format.h>

#include <map>
#include <set>
#include <sstream>

using namespace zt9;
using namespace zt9::emu;
using zt9::emu::test::TmpDir;

namespace {

// A newline at the end adds no empty last line, so the size of the result is the number of lines
// printed.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// Assembles the texts one after another from `base`. The base matters for code that refers to
// addresses, such as jumps.
std::vector<uint8_t> assemble(std::initializer_list<std::string_view> text, uint32_t base = 0x2000000) {
    testkit::Assembler a(base);
    for (auto t : text) a.line(t);
    return a.assemble();
}

// Two lowercase digits per byte without separators, the form that the check tools read in their
// input lines.
std::string hex(std::span<const uint8_t> b) {
    std::string s;
    for (uint8_t x : b) s += fmt::format("{:02x}", x);
    return s;
}

std::vector<uint8_t> example_bytes(std::string_view text) {
    std::vector<uint8_t> b;
    // The text holds two digits and one separator per byte, hence the step of 3. For "00 16" the
    // digits are read at 0 and 3, and the loop stops when fewer than two characters are left.
    for (size_t i = 0; i + 1 < text.size(); i += 3) b.push_back(uint8_t(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    return b;
}

// Forms whose effect on the chip is not known (the reference says so): the core refuses them.
// Forms that reset the chip complete with a reset request.
bool without_known_effect(const isa::IsaEntry& row) { return row.hw == isa::HW_UNPREDICTABLE; }

// What a tool returned and what it wrote to its two streams.
struct Ran {
    int status;
    std::string out, err;
};
// Runs a tool with string streams in place of the real output. The callable receives the normal
// stream first and the error stream second.
template <class F>
Ran capture(F f) {
    std::ostringstream out, err;
    int s = f(out, err);
    return {s, out.str(), err.str()};
}

}  // namespace

TEST(CheckDecode, EveryReferenceExampleIsOk) {
    // Builds one input line per example and remembers the row each one decodes to, so that output
    // line i can be checked against rows[i].
    TmpDir d;
    std::string file;
    std::vector<const isa::IsaEntry*> rows;
    for (const testkit::Example& e : testkit::examples()) {
        auto bytes = example_bytes(e.bytes);
        file += hex(bytes) + "\n";
        uint64_t w = 0;
        // The first byte becomes the lowest one in the word, the order in which the decoder
        // expects instruction bytes.
        for (size_t i = 0; i < bytes.size(); ++i) w |= uint64_t(bytes[i]) << (8 * i);
        auto dec = core::decode_any(w, 0x2000000);
        ASSERT_TRUE(dec) << e.bytes;
        rows.push_back(dec->row);
    }
    Ran r = capture([&](auto& o, auto& e) { return check_decode_tool(d.write("all.hex", file), o, e); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto out = lines(r.out);
    ASSERT_EQ(out.size(), rows.size());
    size_t refused = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const isa::IsaEntry& row = *rows[i];
        bool known = !without_known_effect(row);
        refused += !known;
        // The fields are the line index, the instruction length in bytes, the row name and the
        // outcome. A row without a known effect must be reported as unsupported, not as a failure.
        EXPECT_EQ(out[i], fmt::format("{}|{}|{}|{}", i, row.length, row.name, known ? "ok" : "unsupported"));
    }
    // Keeps the unsupported class small: without this bound the test would still pass if nearly
    // every row were marked so.
    EXPECT_LT(refused, out.size() / 10);
}

TEST(CheckDecode, EmptyAndMalformedLinesRunTheZeroInstruction) {
    TmpDir d;
    // Four lines: an empty one, one without hex digits, one with an odd digit and a carriage
    // return, and one with spaces around it. Each still yields a numbered result, so the numbering
    // follows the input lines.
    Ran r = capture([&](auto& o, auto& e) { return check_decode_tool(d.write("t.hex", "\nzz\n00160\r\n  4020  \n"), o, e); });
    auto out = lines(r.out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], "0|2|nop|ok");
    EXPECT_EQ(out[1], "1|2|nop|ok");
    // The pairs 00 and 16 remain of "00160", which make a register move.
    EXPECT_EQ(out[2], "2|2|r_mov_r_l2|ok");  // the last single digit is ignored
    EXPECT_EQ(out[3].substr(0, 4), "3|2|");
    EXPECT_TRUE(out[3].ends_with("|ok"));
    Ran missing = capture([&](auto& o, auto& e) { return check_decode_tool(d.file("none.hex"), o, e); });
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "cannot read " + d.file("none.hex") + "\n");
    Ran binary = capture([&](auto& o, auto& e) { return check_decode_tool(d.write("b.hex", "\xff\xfe"), o, e); });
    EXPECT_EQ(binary.status, 1);
}

TEST(SemRun, RegisterResultsAndCarry) {
    // One input line for the tool and the state expected after it. Registers missing from `want`
    // must keep their starting value.
    struct Case {
        std::vector<std::string_view> code;
        std::map<int, uint32_t> regs;  // the others start at 0x100 + n
        bool carry_in;
        std::map<int, uint32_t> want;  // changed registers
        int carry_out;
        bool own_halfword = false;  // r3 becomes the instruction's first two bytes
    };
    const uint32_t RAM = 0x1C01000;
    // Assembled in advance because the byte load below reads its own second byte, whose value is
    // needed for the expected result.
    std::vector<uint8_t> ld = assemble({"r3 = b[r1+1] (s)"});
    // The carry after a subtraction is set when there was no borrow: 2 - 2 leaves 1 and 1 - 2
    // leaves 0. In the pair, r0 = 1 and r1 = 2 give 3 in both, whereas reading the new r0 in the
    // second half would give 5.
    const Case cases[] = {
        // Arithmetic: the carry out of an addition, the borrow of a subtraction.
        {{"r3 = r1 + r2"}, {{1, 0xFFFFFFFF}, {2, 2}}, false, {{3, 1}}, 1},
        {{"r3 = r1 + r2"}, {{1, 5}, {2, 2}}, true, {{3, 7}}, 0},
        {{"r3 = r1 - r2"}, {{1, 1}, {2, 2}}, true, {{3, 0xFFFFFFFF}}, 0},
        {{"r3 = r1 - r2"}, {{1, 2}, {2, 2}}, false, {{3, 0}}, 1},
        // Logic keeps the carry.
        {{"r3 = r1 | r2"}, {{1, 0xF0}, {2, 0x0F}}, true, {{3, 0xFF}}, 1},
        {{"r3 = r1 & r2"}, {{1, 0xF0}, {2, 0x0F}}, false, {{3, 0}}, 0},
        // Shifts: the carry is the last bit shifted out; a count of 0 keeps it.
        {{"r3 = r1 << r2"}, {{1, 0x80000001}, {2, 1}}, false, {{3, 2}}, 1},
        {{"r3 = r1 << r2"}, {{1, 0x40000000}, {2, 1}}, true, {{3, 0x80000000}}, 0},
        {{"r3 = r1 << r2"}, {{1, 0x12345678}, {2, 0}}, true, {{3, 0x12345678}}, 1},
        {{"r3 = r1 >> r2"}, {{1, 3}, {2, 1}}, false, {{3, 1}}, 1},
        {{"r3 = r1 >>> r2"}, {{1, 0x80000000}, {2, 4}}, true, {{3, 0xF8000000}}, 0},
        {{"r3 = r1 >>> r2"}, {{1, 0x80000008}, {2, 4}}, false, {{3, 0xF8000000}}, 1},
        // Saturating forms.
        {{"r3 = sat16(r1) (s)"}, {{1, 0x12345}}, false, {{3, 0x7FFF}}, 0},
        {{"r3 = sat16(r1) (s)"}, {{1, 0xFFFE0000}}, true, {{3, 0xFFFF8000}}, 1},
        {{"r3 = sat16(r1) (s)"}, {{1, 0xFFFFFFFE}}, false, {{3, 0xFFFFFFFE}}, 0},
        {{"r3 = sat16(r1) (u)"}, {{1, 0x12345}}, false, {{3, 0xFFFF}}, 0},
        {{"r3 = sat16(r1) (u)"}, {{1, 0x1234}}, false, {{3, 0x1234}}, 0},
        // Loads: zero-filled RAM, and the instruction's own bytes in the image.
        {{"r3 = [r1+4]"}, {{1, RAM}, {3, 0xDEADBEEF}}, false, {{3, 0}}, 0},
        {{"r3 = [r1++=4]"}, {{1, RAM}, {3, 0xDEADBEEF}}, false, {{1, RAM + 4}, {3, 0}}, 0},
        {{"r3 = b[r1+1] (s)"}, {{1, 0x2000000}}, false, {{3, uint32_t(int32_t(int8_t(ld[1])))}}, 0},
        {{"r3 = h[r1+0] (u)"}, {{1, 0x2000000}}, false, {}, 0, true},
        // A pair: the second half reads the registers as they were before the first.
        {{"r0 = r0 + r1  #", "r1 = r0 + r1"}, {{0, 1}, {1, 2}}, false, {{0, 3}, {1, 3}}, 0},
    };
    TmpDir d;
    std::string file;
    std::vector<std::string> want;
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        for (auto t : c.code) {
            // Each text is assembled at the address where it will stand, right after the bytes
            // collected so far.
            auto b = assemble({t}, uint32_t(0x2000000 + bytes.size()));
            bytes.insert(bytes.end(), b.begin(), b.end());
        }
        std::array<uint32_t, 16> r;
        // Distinct starting values make a write to a wrong register show up in the output.
        for (int i = 0; i < 16; ++i) r[size_t(i)] = c.regs.count(i) ? c.regs.at(i) : 0x100 + uint32_t(i);
        file += hex(bytes);
        for (uint32_t v : r) file += fmt::format(" {:x}", v);
        file += c.carry_in ? " 1\n" : " 0\n";
        // The input line is already written, so the same array can now be turned into the expected
        // final state.
        for (auto [k, v] : c.want) r[size_t(k)] = v;
        if (c.own_halfword) r[3] = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8;
        std::string line;
        for (uint32_t v : r) line += fmt::format("{:x} ", v);
        want.push_back(line + (c.carry_out ? "1" : "0"));
    }
    Ran ran = capture([&](auto& o, auto& e) { return sem_run_tool(d.write("sem.txt", file), o, e); });
    EXPECT_EQ(ran.status, 0);
    auto out = lines(ran.out);
    ASSERT_EQ(out.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(out[i], want[i]) << cases[i].code[0];
}

TEST(SemRun, MalformedLinesAndFailures) {
    const std::string regs = " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0";
    auto unsupported = isa::find_row("rr_mov_copex_rr_i");
    // The encoding is read from exact[0] below, so a row without one must stop the test here.
    ASSERT_TRUE(unsupported && !unsupported->exact.empty());
    uint8_t ub[4];
    // Splits the encoding into bytes, lowest first, as they would stand in the image.
    for (int i = 0; i < 4; ++i) ub[i] = uint8_t(unsupported->exact[0] >> (8 * i));
    // One bad line must not disturb the others: every input line, even the empty one, has its own
    // output line in the same position.
    std::string text = "0016" + regs.substr(0, regs.size() - 2) + "\n"  // 17 fields
                       + "\n"                                              // empty
                       + "0016" + regs + " 01\n"                           // carry "01" leaves it clear
                       + "0016" + regs + " 1\n"                            // carry set
                       + "zz0016" + regs + " 1\n"                          // a bad pair is left out
                       + hex(ub) + regs + " 0\n" + "ffff" + regs + " 0\n";
    TmpDir d;
    Ran r = capture([&](auto& o, auto& e) { return sem_run_tool(d.write("s.txt", text), o, e); });
    auto out = lines(r.out);
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[0], "err input");
    EXPECT_EQ(out[1], "err input");
    EXPECT_EQ(out[2], "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ(out[3], "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1");
    EXPECT_EQ(out[4], "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1");
    EXPECT_EQ(out[5], "err Unsupported");
    // Only the start is compared, so the details of the decode error may change freely.
    EXPECT_EQ(out[6].substr(0, 10), "err Decode");
}

// Counts the rows again from the table and compares the result with what coverage() reports.
TEST(Coverage, EveryRowWithAKnownEffectExecutes) {
    Coverage c = coverage(isa::table());
    uint64_t with_examples = 0, executed_weight = 0;
    std::set<std::string_view> refused_rows, filed;
    for (const isa::IsaEntry& row : isa::table()) {
        // Rows without an example encoding cannot be run, so they belong to neither group.
        if (row.exact.empty()) continue;
        ++with_examples;
        if (without_known_effect(row))
            refused_rows.insert(row.name);
        else
            executed_weight += row.count;
    }
    // Rows that do not execute are filed under their syntax in one of two maps. Collecting the
    // names in a set removes the distinction between the maps, and a name filed twice counts once.
    for (const auto* map : {&c.solved, &c.unsolved})
        for (const auto& [syntax, shape] : *map)
            for (auto n : shape.names) filed.insert(n);
    // Equality works both ways: a row with a known effect that fails to run is an extra name here,
    // and a row without one that does run is a missing name.
    EXPECT_EQ(filed, refused_rows);
    EXPECT_EQ(c.executing, with_examples - filed.size());
    EXPECT_EQ(c.executed_weight, executed_weight);
    EXPECT_EQ(c.total_weight, testkit::examples().size());  // the whole corpus

    std::ostringstream out;
    EXPECT_EQ(coverage_report(out), 0);
    auto l = lines(out.str());
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[0], fmt::format("{} classes execute ({:.1f}% of corpus instructions by weight)", c.executing,
                                100.0 * double(c.executed_weight) / double(c.total_weight)));
    // Both section headings are expected even when a section has nothing to show.
    EXPECT_EQ(std::count_if(l.begin(), l.end(), [](auto& s) { return s.starts_with("-- "); }), 2);
}

TEST(Coverage, SectionsShowTheSixtyHeaviestInSyntaxOrderAmongEquals) {
    Coverage c;
    c.total_weight = 1000;
    c.executed_weight = 1000;
    c.executing = 12;
    std::vector<std::string> syntaxes;
    for (int i = 0; i < 70; ++i) syntaxes.push_back(fmt::format("S{:02}", i));
    // 69 shapes of weight 1 and one of weight 9 add up to 78, which is the 7.8% of 1000 in the
    // heading.
    for (int i = 0; i < 70; ++i) {
        auto& s = c.solved[syntaxes[size_t(i)]];
        s.weight = i == 69 ? 9 : 1;
        s.names = {"a", "b"};
    }
    std::ostringstream out;
    print_coverage(c, out);
    auto l = lines(out.str());
    // The summary, the first heading, 60 of the 70 shapes, and the second heading with nothing
    // under it.
    ASSERT_EQ(l.size(), 1u + 1 + 60 + 1);
    EXPECT_EQ(l[0], "12 classes execute (100.0% of corpus instructions by weight)");
    EXPECT_EQ(l[1], "-- no semantics for the shape (slots solved): 70 shapes, 7.8% of corpus");
    // S69 is last by syntax but heaviest, so it leads. The remaining 59 places go to S00 through
    // S58, the last of them at index 61.
    EXPECT_EQ(l[2], fmt::format("  {:>6}  {:<40} a b", 9, "S69"));
    EXPECT_EQ(l[3], fmt::format("  {:>6}  {:<40} a b", 1, "S00"));
    EXPECT_EQ(l[61], fmt::format("  {:>6}  {:<40} a b", 1, "S58"));
    EXPECT_EQ(l[62], "-- operand slots unsolved: 0 shapes, 0.0% of corpus");
}

TEST(List, LinesOfDecodedAndUndecodedBytes) {
    TmpDir d;
    std::vector<uint8_t> img = assemble({"r0 = r1", "r3 = 5", "r0 = r1 + 8"});
    // Remembers where the code ends, which is where the two undecodable bytes start.
    size_t code = img.size();
    img.push_back(0xFF);
    img.push_back(0xFF);
    // The test needs bytes that do not decode, so it stops here with a clear message if the table
    // ever gains a row for them.
    ASSERT_FALSE(core::decode_any(0xFFFF, 0x2000000)) << "0xffff decodes now: pick other bytes";
    std::string path = d.write("img.bin", img);
    auto run = [&](const std::string& a, const std::string& b) {
        return capture([&](auto& o, auto& e) { return list_tool(path, a, b, o, e); });
    };
    Ran all = run("2000000", fmt::format("{:x}", 0x2000000 + img.size()));
    EXPECT_EQ(all.status, 0);
    auto l = lines(all.out);
    ASSERT_GE(l.size(), 4u);
    const isa::IsaEntry* row = isa::decode_win(img[0] | img[1] << 8, 0x2000000).row;
    ASSERT_TRUE(row && row->length == 2);
    EXPECT_EQ(l[0], fmt::format("02000000  {:02x} {:02x}              R = R                              [0, 1]  A r0 r1 mov",
                                img[0], img[1]));
    EXPECT_TRUE(l[1].ends_with("  I r3 5")) << l[1];
    EXPECT_TRUE(l[2].ends_with("  A r0 r1 + 8")) << l[2];
    EXPECT_EQ(l.back(), fmt::format("{:08x}  ff ff               ?", 0x2000000 + code));

    EXPECT_EQ(run("2000000", "2000000").out, "");  // START == END
    // END lies one byte into the instruction, which is still listed whole: the range decides where
    // instructions start, not where their bytes end.
    EXPECT_EQ(lines(run("0x2000000", "2000001").out).size(), 1u);  // the instruction at START in full
    // A listing that reaches the top of the address space ends there.
    Ran top = run("fffffffa", "ffffffff");
    EXPECT_EQ(lines(top.out).size(), 3u);
    // A START that is not hex, and an END with a capital 0X prefix, which is not accepted although
    // 0x is.
    for (auto args : {std::pair<std::string, std::string>{"x", "2000000"}, {"2000000", "0X2000010"}}) {
        Ran bad = run(args.first, args.second);
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.err, "usage: zt9-emu --list IMAGE START END (hex)\n");
    }
    Ran missing = capture([&](auto& o, auto& e) { return list_tool(d.file("none"), "0", "1", o, e); });
    EXPECT_EQ(missing.status, 1);
}

TEST(Describe, OperandsInTheirFixedOrder) {
    struct Case {
        std::string_view code;
        std::optional<std::string> want;
    };
    // An address other than the base, so that the branch cases show absolute targets and not
    // distances from the instruction.
    const uint32_t at = 0x2000100;
    // The expected text carries the access width in bytes after "w" and, for loads, "u" or "s" for
    // the extension. A nop has no operands to describe and gives no value at all.
    const Case cases[] = {
        {"r1 = r2", "A r1 r2 mov"},
        {"r3 = 5", "I r3 5"},
        {"r0 = r1 + 8", "A r0 r1 + 8"},
        {"r4 = [sp+12]", "L r4 sp 12 w4 u"},
        {"r4 = h[r1+2] (s)", "L r4 r1 2 w2 s"},
        {"r4 = b[r1+-1] (u)", "L r4 r1 -1 w1 u"},
        {"[r2+4] = r5", "S r5 r2 4 w4"},
        {"r3 = r1 - r2", "A r3 r1 - r2"},
        {"r0 = r1 << 3", "A r0 r1 << 3"},
        {"r0 = [r1++=4]", "Q ld r0 r1++ 4 w4 u"},
        {"b[r7++=1] = r0", "Q st r0 r7++ 1 w1"},
        {"r0 = h[r0+r1<<1] (u)", "X r0 r0 r1 1 w2 u"},
        {"r1_r0 = d[sp]", "P r1_r0 ld sp 0"},
        {"r15_r14 = d[sp]", "P r15_r14 ld sp 0"},
        {"[--sp] = {rets, r7-r4}", "U rets r7-r4"},
        {"{pc, r3-r0} = [sp++]", "O pc r3-r0"},
        {"r0 = r0.b0 (u)", "E r0 r0 b0 u"},
        {"goto @0x2000180", "T 2000180"},
        {"if (r0 != 0) goto @0x20000f0", "T 20000f0"},
        {"call @0x2100000", "T 2100000"},
        {"if (r2 == -1) {", "Ci r2 -1 == 1 0"},
        {"if ((r0 & r1) != 0) {", "Cb r0 r1 != 1 0"},
        {"nop", std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = assemble({c.code}, at);
        uint64_t w = 0;
        // The word holds 8 bytes, and a shift by 64 or more would be undefined, hence the second
        // condition.
        for (size_t i = 0; i < b.size() && i < 8; ++i) w |= uint64_t(b[i]) << (8 * i);
        EXPECT_EQ(describe(w, at), c.want) << c.code;
    }
    EXPECT_EQ(describe(0xFFFF, at), std::nullopt);
}

TEST(Describe, ToolPrintsAddressAndDescriptionPerInstructionLine) {
    TmpDir d;
    // The second instruction follows the 2-byte first one, at the address its line in the text
    // gives.
    auto b1 = assemble({"r1 = r2"}, 0x2000010), b2 = assemble({"r3 = 5"}, 0x2000012);
    auto tokens = [](const std::vector<uint8_t>& b) {
        std::string s;
        for (uint8_t x : b) s += fmt::format("{:02x} ", x);
        return s;
    };
    // Two of these lines yield output. The heading and "xyz" have no hex address, the label line
    // has no bytes, and the nop has no description. The stray "zz" after valid bytes does not
    // spoil its line.
    std::string text = "Disassembly of section .text:\n"
                       " 2000010:\t" + tokens(b1) + "\tr1 = r2\n"
                       "2000012: " + tokens(b2) + "zz 16\tr3 = 5\n"
                       "2000014:\t\tlabel only\n"
                       "xyz: 00 16\tr0 = r0\n"
                       "2000016:\t00 00\tnop\n";
    Ran r = capture([&](auto& o, auto& e) { return describe_tool(d.write("o.txt", text), o, e); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "2000010|A r1 r2 mov\n2000012|I r3 5\n");
    Ran missing = capture([&](auto& o, auto& e) { return describe_tool("/nonexistent", o, e); });
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "cannot read /nonexistent\n");
}

TEST(ExecCheck, CountsUnsupportedClassesAndSkipsOtherLines) {
    const isa::IsaEntry* u1 = isa::find_row("rr_mov_copex_rr_i");
    const isa::IsaEntry* u2 = isa::find_row("rr_mov_copex_rr_i_p");
    ASSERT_TRUE(u1 && u2 && !u1->exact.empty() && !u2->exact.empty());
    std::vector<uint8_t> img = assemble({"r1 = r2", "r3 = 5"});
    // Room for the encodings placed at 0x10, 0x20 and 0x30, with zeros between them.
    img.resize(0x40, 0);
    // Writes four bytes of an encoding into the image, lowest first. The caller must leave room
    // for them, since the image does not grow.
    auto put = [&](size_t at, uint64_t w) {
        for (int i = 0; i < 4; ++i) img[at + size_t(i)] = uint8_t(w >> (8 * i));
    };
    put(0x10, u1->exact[0]);
    put(0x20, u2->exact[0]);
    put(0x30, u2->exact[0]);
    // The bytes in these lines differ from those in the image at 0x10 and above. The classes
    // reported below can therefore come only from the image, with the text supplying the addresses
    // and the instruction names.
    std::string text = "2000000:\t10 16\tr1 = r2\n"
                       "2000010:\tab cd ef 01\tfirst text\n"
                       "2000020:\tab cd ef 01\tsecond  \n"
                       "2000030:\tab cd ef 01\tthird\n"
                       "2000034:\t00 00\tunknown\n"     // counted nowhere
                       "2000036:\t\tno bytes\n"          // counted nowhere
                       "no address here\n";
    TmpDir d;
    std::string obj = d.write("o.txt", text), image = d.write("i.bin", img);
    Ran r = capture([&](auto& o, auto& e) { return exec_check_tool(obj, image, o, e); });
    EXPECT_EQ(r.status, 0);
    // Classes are sorted by count, largest first, and each shows the address and text of its first
    // occurrence with trailing spaces removed. The second one therefore stands at 0x02000020 and
    // not at 0x02000030.
    EXPECT_EQ(r.out, fmt::format("{:>6}  {:<32} 0x02000020  second\n", 2, u2->name) +
                         fmt::format("{:>6}  {:<32} 0x02000010  first text\n", 1, u1->name) +
                         "4 instructions executed, 2 classes unsupported (3 instructions), 0 panics\n");
    // Each input is missing in turn. Both failures print the usage line and do not say which file
    // was at fault.
    for (auto [o, i] : {std::pair<std::string, std::string>{obj, d.file("none")}, {d.file("none"), image}}) {
        Ran bad = capture([&](auto& out, auto& err) { return exec_check_tool(o, i, out, err); });
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.err, "usage: zt9-emu --exec-check OBJDUMP IMAGE\n");
    }
}
