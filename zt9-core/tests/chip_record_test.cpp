// Results the reference records from runs on the chip, one row per recorded case, each run
// through every tier. Rows hold what the chip showed where it differs from the plain reading of
// the syntax: system registers that read as zero, the moves of sp with uspn and sspn, counts
// that ignore high bits, bit fields past bit 31, division by zero, forms that change nothing;
// and the branches: which way each condition goes, and that none of them touches the flags.
#include "tiers.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zt9::core {
namespace {

using tiertest::Tier;
using tiertest::TierRig;
using tiertest::tiers;

constexpr uint32_t N = PSR_N, Z = PSR_Z, C = PSR_C, V = PSR_V;
constexpr uint32_t SP = 0x1C20000, USP = 0x1C30000, SSP = 0x1C40000;

using Regs = std::vector<std::pair<unsigned, uint32_t>>;

struct Case {
    const char* what;
    std::vector<std::string> code;
    Regs in;
    uint32_t flags_in;
    Regs out;           // registers after (others as before)
    int64_t flags_out;  // -1: as before
    int64_t sp_out = -1, usp_out = -1, ssp_out = -1;
};

// A branch row: `branch` goes to a label past "r3 = 1" (r3 starts 0), so r3 ends 0 when it is
// taken, 1 when not; the flags stay as they were. "{}" in the line stands for the label.
Case branch(const char* what, std::string line, Regs in, uint32_t flags, bool taken, Regs out = {}) {
    static int labels = 0;
    const std::string l = fmt::format("taken{}", labels++);
    line.replace(line.find("{}"), 2, l);
    in.emplace_back(3, 0);
    out.emplace_back(3, taken ? 0 : 1);
    return {what, {line, "r3 = 1", l + ":"}, in, flags, out, -1};
}

// The flag conditions of "ifXX goto", as the chip showed them over all 16 flag values.
bool flag_holds(std::string_view cc, uint32_t f) {
    const bool n = f & N, z = f & Z, c = f & C, v = f & V;
    if (cc == "eq") return z;
    if (cc == "ne") return !z;
    if (cc == "cs") return c;
    if (cc == "cc") return !c;
    if (cc == "hi") return c && !z;
    if (cc == "ls") return !c || z;
    if (cc == "ge") return n == v;
    if (cc == "lt") return n != v;
    if (cc == "gt") return !z && n == v;
    return z || n != v;  // le
}

std::vector<Case> branch_cases() {
    constexpr uint32_t ONE = 0x3F800000, NEG0 = 0x80000000, QUIET_NAN = 0x7FC00000, SIG_NAN = 0x7F800001;
    std::vector<Case> v = {
        // The count of "--r" wraps and is tested after the decrement, the flags untouched.
        // (It branches back: the taken way leaves through "goto".)
        {"--r from 0 wraps and branches", {"goto back0", "back1:", "goto back2", "back0:", "if (--r1 != 0) goto back1",
          "r3 = 1", "back2:"}, {{1, 0}, {3, 0}}, 15, {{1, 0xFFFFFFFF}}, -1},
        {"--r from 1 falls through", {"goto back3", "back4:", "goto back5", "back3:", "if (--r1 != 0) goto back4",
          "r3 = 1", "back5:"}, {{1, 1}, {3, 0}}, 15, {{1, 0}, {3, 1}}, -1},
        {"--r from 2 branches", {"goto back6", "back7:", "goto back8", "back6:", "if (--r1 != 0) goto back7",
          "r3 = 1", "back8:"}, {{1, 2}, {3, 0}}, 15, {{1, 1}}, -1},
        // Register tests ignore the flags.
        branch("r == 0 against a clear Z", "if (r1 == 0) goto {}", {{1, 0}}, 0, true),
        branch("r == 0 against a set Z", "if (r1 == 0) goto {}", {{1, 1}}, Z, false),
        branch("r != 0 against a set Z", "if (r1 != 0) goto {}", {{1, 1}}, Z, true),
        branch("r != 0 against a clear Z", "if (r1 != 0) goto {}", {{1, 0}}, 0, false),
        branch("(r & mask) == 0", "if ((r1 & 6) == 0) goto {}", {{1, 8}}, 0, true),
        branch("(r & mask) == 0, overlapping", "if ((r1 & 6) == 0) goto {}", {{1, 2}}, Z, false),
        branch("(r & r) != 0", "if ((r1 & r2) != 0) goto {}", {{1, 0x80000000}, {2, 0x80000001}}, Z, true),
        branch("(r & r) != 0, disjoint", "if ((r1 & r2) != 0) goto {}", {{1, 1}, {2, 2}}, 0, false),
        // The unsuffixed compares are unsigned, "ifs" signed.
        branch("unsigned >= across the sign", "if (r1 >= r2) goto {}", {{1, 0x80000000}, {2, 1}}, 0, true),
        branch("signed >= across the sign", "ifs (r1 >= r2) goto {}", {{1, 0x80000000}, {2, 1}}, 0, false),
        branch("unsigned < across the sign", "if (r1 < r2) goto {}", {{1, 0xFFFFFFFF}, {2, 1}}, 0, false),
        branch("signed < across the sign", "ifs (r1 < r2) goto {}", {{1, 0xFFFFFFFF}, {2, 1}}, 0, true),
        branch("unsigned > across the sign", "if (r1 > r2) goto {}", {{1, 0x80000000}, {2, 1}}, 0, true),
        branch("signed > across the sign", "ifs (r1 > r2) goto {}", {{1, 0x80000000}, {2, 1}}, 0, false),
        branch("unsigned <= equal", "if (r1 <= r2) goto {}", {{1, 5}, {2, 5}}, 0, true),
        branch("signed <= across the sign", "ifs (r1 <= r2) goto {}", {{1, 1}, {2, 0xFFFFFFFF}}, 0, false),
        branch("== 1 against 0", "if (r1 == 1) goto {}", {{1, 0}}, 0, false),
        branch("== 1 against 1", "if (r1 == 1) goto {}", {{1, 1}}, 0, true),
        branch("!= 1 against 2", "if (r1 != 1) goto {}", {{1, 2}}, 0, true),
        branch("unsigned < 1 against -1", "if (r1 < 1) goto {}", {{1, 0xFFFFFFFF}}, 0, false),
        branch("signed < 1 against -1", "ifs (r1 < 1) goto {}", {{1, 0xFFFFFFFF}}, 0, true),
        branch("unsigned >= 1 against 0", "if (r1 >= 1) goto {}", {{1, 0}}, 0, false),
        branch("unsigned > 1 against 2", "if (r1 > 1) goto {}", {{1, 2}}, 0, true),
        branch("unsigned <= 1 against 2", "if (r1 <= 1) goto {}", {{1, 2}}, 0, false),
        branch("signed >= 1 against 0x80000000", "ifs (r1 >= 1) goto {}", {{1, 0x80000000}}, 0, false),
        branch("signed > 1 against 2", "ifs (r1 > 1) goto {}", {{1, 2}}, 0, true),
        branch("signed <= 1 against -1", "ifs (r1 <= 1) goto {}", {{1, 0xFFFFFFFF}}, 0, true),
        // Float compares: +0 == -0, neighbours ordered, a NaN makes only the "u" conditions true.
        branch("f +0 == -0", "iff (r1 == r2) goto {}", {{1, 0}, {2, NEG0}}, 0, true),
        branch("f qNaN == 1", "iff (r1 == r2) goto {}", {{1, QUIET_NAN}, {2, ONE}}, 0, false),
        branch("f 1 == sNaN", "iff (r1 == r2) goto {}", {{1, ONE}, {2, SIG_NAN}}, 0, false),
        branch("f +0 u!= -0", "iff (r1 u!= r2) goto {}", {{1, 0}, {2, NEG0}}, 0, false),
        branch("f qNaN u!= 1", "iff (r1 u!= r2) goto {}", {{1, QUIET_NAN}, {2, ONE}}, 0, true),
        branch("f 1 u!= sNaN", "iff (r1 u!= r2) goto {}", {{1, ONE}, {2, SIG_NAN}}, 0, true),
        branch("f 1 < next float", "iff (r1 < r2) goto {}", {{1, ONE}, {2, ONE + 1}}, 0, true),
        branch("f qNaN < 1", "iff (r1 < r2) goto {}", {{1, QUIET_NAN}, {2, ONE}}, 0, false),
        branch("f qNaN u< 1", "iff (r1 u< r2) goto {}", {{1, QUIET_NAN}, {2, ONE}}, 0, true),
        branch("f 1 u< sNaN", "iff (r1 u< r2) goto {}", {{1, ONE}, {2, SIG_NAN}}, 0, true),
        branch("f next float > 1", "iff (r1 > r2) goto {}", {{1, ONE + 1}, {2, ONE}}, 0, true),
        branch("f 1 > sNaN", "iff (r1 > r2) goto {}", {{1, ONE}, {2, SIG_NAN}}, 0, false),
        branch("f qNaN u> 1", "iff (r1 u> r2) goto {}", {{1, QUIET_NAN}, {2, ONE}}, 0, true),
        branch("f -0 >= +0", "iff (r1 >= r2) goto {}", {{1, NEG0}, {2, 0}}, 0, true),
        branch("f qNaN >= 1", "iff (r1 >= r2) goto {}", {{1, QUIET_NAN}, {2, ONE}}, 0, false),
        branch("f 1 u>= sNaN", "iff (r1 u>= r2) goto {}", {{1, ONE}, {2, SIG_NAN}}, 0, true),
        branch("f +0 <= -0", "iff (r1 <= r2) goto {}", {{1, 0}, {2, NEG0}}, 0, true),
        branch("f 1 <= sNaN", "iff (r1 <= r2) goto {}", {{1, ONE}, {2, SIG_NAN}}, 0, false),
        branch("f qNaN u<= 1", "iff (r1 u<= r2) goto {}", {{1, QUIET_NAN}, {2, ONE}}, 0, true),
        // The fixed r0 bit-0 tests.
        branch("ifs2ns (c) with bit 0 clear", "ifs2ns goto {} (c)", {{0, 0x80000000}}, 15, true),
        branch("ifs2ns (c) with bit 0 set", "ifs2ns goto {} (c)", {{0, 1}}, 0, false),
        branch("ifs2ns (s) with bit 0 set", "ifs2ns goto {} (s)", {{0, 0x80000001}}, 0, true),
        branch("ifs2ns (s) with bit 0 clear", "ifs2ns goto {} (s)", {{0, 0}}, 15, false),
        // Calls: rets is the next instruction's address, whatever the call's length.
        // ("r4 = pc" is four bytes; the subtraction sets C.)
        {"call: rets is the call's end", {"r4 = pc", "call callee0", "callee0:", "r2 = rets", "r2 = r2 - r4", "r4 = 0"},
         {}, 0, {{2, 6}}, C},
        {"gotoss: goes to its end + offset, rets is its end", {"r4 = pc", "gotoss 0", "r2 = rets", "r2 = r2 - r4",
          "r4 = 0"}, {}, 0, {{2, 10}}, C},
    };
    for (const char* cc : {"eq", "ne", "cs", "cc", "hi", "ls", "ge", "lt", "gt", "le"})
        for (uint32_t f = 0; f < 16; ++f)
            v.push_back(branch(cc, fmt::format("if{} goto {{}}", cc), {}, f, flag_holds(cc, f)));
    return v;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> list = [] {
    std::vector<Case> list = {
        // System registers: sr4, cnum, uspn and sspn keep nothing written; uspn, sspn, icfgn and
        // icfgs read as 0; reti keeps bits 26..1; a pc write falls through; pc reads as the
        // instruction's own address; psr reads back the flags.
        {"sr4 keeps nothing", {"sr4 = r1", "r2 = sr4"}, {{1, 5}, {2, 9}}, 0, {{2, 0}}, -1},
        {"uspn keeps nothing", {"uspn = r1", "r2 = uspn"}, {{1, 0x1C00100}, {2, 9}}, 0, {{2, 0}}, -1},
        {"sspn keeps nothing", {"sspn = r1", "r2 = sspn"}, {{1, 0x1C00100}, {2, 9}}, 0, {{2, 0}}, -1},
        {"cnum keeps nothing, psr untouched", {"cnum = r1", "r2 = cnum", "r3 = psr"}, {{1, 0xF5}, {2, 9}}, C,
         {{2, 0}, {3, C}}, -1},
        {"uspn, sspn, icfgn and icfgs read 0 whatever psr holds",
         {"psr = r1", "r2 = uspn", "r3 = sspn", "r4 = icfgn", "r5 = icfgs"},
         {{1, 0x5A5A5A50}, {2, 9}, {3, 9}, {4, 9}, {5, 9}}, C, {{2, 0}, {3, 0}, {4, 0}, {5, 0}}, 0},
        {"reti keeps bits 26..1", {"reti = r1", "r2 = reti"}, {{1, 0x12345679}}, 0, {{2, 0x02345678}}, -1},
        {"psr writes the flags", {"psr = r1", "r2 = psr"}, {{1, 15}}, 0, {{2, 15}}, 15},
        {"a pc write falls through", {"pc = r1", "r2 = 7"}, {{1, 0x1C10100}}, 0, {{2, 7}}, -1},
        {"cc = 1 sets C alone", {"cc = 1"}, {}, N | V, {}, N | C | V},
        {"cc = 0 clears C alone", {"cc = 0"}, {}, N | Z | C | V, {}, N | Z | V},
        // The moves of sp with uspn and sspn move it with usp and ssp.
        {"sp = uspn takes usp", {"sp = uspn"}, {}, 0, {}, -1, USP},
        {"sp = sspn takes ssp", {"sp = sspn"}, {}, 0, {}, -1, SSP},
        {"uspn = sp writes usp", {"uspn = sp"}, {}, 0, {}, -1, SP, SP, SSP},
        {"sspn = sp writes ssp", {"sspn = sp"}, {}, 0, {}, -1, SP, USP, SP},
        // npc is the instruction's address + 4 rounded up to a word ("goto r14" is 0x00DE).
        {"npc of a load at a word boundary", {"r1 = [npc + 0]"}, {}, 0, {{1, 0x00DE0000}}, -1},
        {"npc of a load at 2 mod 4", {"r9 = 0", "r1 = [npc + 0]"}, {{9, 5}}, 0, {{1, 0x000000DE}, {9, 0}}, -1},
        // Bits and bytes.
        {"rev16 swaps the bytes of each half", {"r1 = rev16(r2)"}, {{2, 0xEEA14895}}, 0, {{1, 0xA1EE9548}}, N},
        {"revs of the low half", {"r1 = revs(r2.l)"}, {{2, 0xCE7EAFC0}}, 0, {{1, 0xFFFFC0AF}}, N},
        {"revs of 0x80000000", {"r1 = revs(r2.l)"}, {{1, 7}, {2, 0x80000000}}, C, {{1, 0}}, Z | C},
        {"clz(0) = 32", {"r1 = clz(r2)"}, {{2, 0}}, 0, {{1, 32}}, 0},
        {"cls(0xDAF3A178) = 2", {"r1 = cls(r2)"}, {{2, 0xDAF3A178}}, 0, {{1, 2}}, 0},
        {"cls(0x80000000) = 1", {"r1 = cls(r2)"}, {{2, 0x80000000}}, 0, {{1, 1}}, 0},
        {"zcmp of a negative", {"r1 = zcmp(r2)"}, {{2, 0x80000000}}, 0, {{1, 0xFFFFFFFF}}, N},
        {"popcnt changes nothing", {"r1 = popcnt(r2)"}, {{1, 7}, {2, 0xFFFFFFFF}}, Z | V, {{1, 7}}, Z | V},
        {"the bit number of a register bit is its low 5 bits", {"r1 = r2 ^ (1 << r3)"}, {{3, 0x7FFF}}, 0,
         {{1, 0x80000000}}, N},
        {"sextra past bit 31 is not sign-extended", {"r1 = sextra(r2, p:28, l:8)"}, {{2, 0x8ABCDEF1}}, 0,
         {{1, 8}}, 0},
        {"sextra p:20 l:20", {"r1 = sextra(r2, p:20, l:20)"}, {{2, 0x87654321}}, 0, {{1, 0x876}}, 0},
        {"sextra ending at bit 31 extends", {"r1 = sextra(r2, p:16, l:16)"}, {{2, 0x80001234}}, 0,
         {{1, 0xFFFF8000}}, N},
        {"uextra past bit 31 reads 0", {"r1 = uextra(r2, p:30, l:31)"}, {{2, 0xC0000000}}, 0, {{1, 3}}, 0},
        {"insert past bit 31 is dropped", {"r1 <= insert(r2, p:28, l:8)"}, {{1, 0}, {2, 0xFFFFFFF5}}, 0,
         {{1, 0x50000000}}, 0},
        {"brev add", {"r1 += r2 (brev)"}, {{1, 0x40000000}, {2, 0x40000000}}, 0, {{1, 0x20000000}}, 0},
        // Signed-count shifts: the low 6 bits, negative to the right.
        {">< by 21", {"r1 = r2 >< r3"}, {{2, 1}, {3, 21}}, 0, {{1, 0x200000}}, 0},
        {">< by -10", {"r1 = r2 >< r3"}, {{2, 0x80000000}, {3, 0x36}}, 0, {{1, 0x200000}}, 0},
        {">< ignores bit 8", {"r1 = r2 >< r3"}, {{2, 5}, {3, 0x101}}, 0, {{1, 10}}, 0},
        {">< by -1", {"r1 = r2 >< r3"}, {{2, 5}, {3, 0x3F}}, 0, {{1, 2}}, C},
        // Division: no trap.
        {"unsigned division by 0", {"r1 = r2 / r3 (u)"}, {{1, 9}, {2, 5}}, C | V, {{1, 0}}, Z | C | V},
        {"INT32_MIN / -1", {"r1 = r2 / r3 (s)"}, {{2, 0x80000000}, {3, 0xFFFFFFFF}}, C | V, {{1, 0x80000000}},
         N | C | V},
    };
    for (Case& k : branch_cases()) list.push_back(std::move(k));
    return list;
    }();
    return list;
}

}  // namespace

TEST(ChipRecord, EveryTierGivesTheRecordedResult) {
    std::vector<std::vector<std::string>> programs;
    for (const Case& k : cases()) programs.push_back(k.code);
    for (const Tier& t : tiers()) {
        TierRig rig(programs);
        for (size_t i = 0; i < cases().size(); ++i) {
            const Case& k = cases()[i];
            std::array<uint32_t, 16> r{};
            for (auto [n, v] : k.in) r[n] = v;
            rig.cpu.sp = SP;
            rig.cpu.usp = USP;
            rig.cpu.ssp = SSP;
            std::array<uint32_t, 16> want = r;
            for (auto [n, v] : k.out) want[n] = v;
            const Cpu& c = rig.run(t, i, r, k.flags_in);
            want[10] = c.r[10];
            want[14] = c.r[14];
            EXPECT_EQ(c.r, want) << k.what << " (flags " << k.flags_in << ") / " << t.what;
            EXPECT_EQ(c.flags, k.flags_out < 0 ? k.flags_in : uint32_t(k.flags_out)) << k.what << " / " << t.what;
            EXPECT_EQ(c.sp, k.sp_out < 0 ? SP : uint32_t(k.sp_out)) << k.what << " / " << t.what;
            EXPECT_EQ(c.usp, k.usp_out < 0 ? USP : uint32_t(k.usp_out)) << k.what << " / " << t.what;
            EXPECT_EQ(c.ssp, k.ssp_out < 0 ? SSP : uint32_t(k.ssp_out)) << k.what << " / " << t.what;
        }
    }
}

}  // namespace zt9::core
