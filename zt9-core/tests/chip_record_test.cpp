// Results the reference records from runs on the chip, one row per recorded case, each run
// through every tier. Rows hold what the chip showed where it differs from the plain reading of
// the syntax: system registers that read as zero, the moves of sp with uspn and sspn, counts
// that ignore high bits, bit fields past bit 31, division by zero, forms that change nothing;
// and the branches: which way each condition goes, and that none of them touches the flags.
#include "tiers.hpp"
#include "zt9/testkit/examples.hpp"
#include "zt9/testkit/rng.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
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

// The tables write flags either with these masks or as plain numbers. A 15 means all four are set,
// and the loops that count f from 0 to 15 rely on the masks sharing the low four bits.
constexpr uint32_t N = PSR_N, Z = PSR_Z, C = PSR_C, V = PSR_V;
// The three stack pointers start at different addresses, so a move that takes the wrong one shows
// up in the checks. After "sp = uspn", for example, sp must be 0x1C30000, which neither the old sp
// nor ssp could give.
constexpr uint32_t SP = 0x1C20000, USP = 0x1C30000, SSP = 0x1C40000;

using Regs = std::vector<std::pair<unsigned, uint32_t>>;

// One program with its start state and the state expected after it. The rows are aggregate
// initialisers, filled by position, so a new field belongs at the end with a default value; a
// field put in the middle would shift the values of the existing rows.
struct Case {
    // Printed when a check fails, next to the tier. The generated rows share one text among many,
    // such as "eq" for 16 flag values, and the flags in the message tell those apart.
    const char* what;
    // Assembler lines in program order, labels included. Text after ";;" names the wanted encoding
    // where several encodings print alike.
    std::vector<std::string> code;
    // Pairs of register number and start value. A register left out starts at 0, and when a number
    // is listed twice the later pair wins, because the test assigns them in order.
    Regs in;
    uint32_t flags_in;
    Regs out;           // registers after (others as before)
    // It is wider than the flags, so that -1 cannot be mistaken for a flag value. A 0 here is a
    // real expectation: all four flags must end clear.
    int64_t flags_out;  // -1: as before
    // A pointer left at -1 must still hold its start value SP, USP or SSP. Rows without these
    // three therefore also check that their instruction moves no stack pointer. The order is sp,
    // usp, ssp: "uspn = sp" lists SP, SP, SSP, since usp takes the value of sp and ssp stays.
    int64_t sp_out = -1, usp_out = -1, ssp_out = -1;
};

// A branch row: `branch` goes to a label past "r3 = 1" (r3 starts 0), so r3 ends 0 when it is
// taken, 1 when not; the flags stay as they were. "{}" in the line stands for the label.
Case branch(const char* what, std::string line, Regs in, uint32_t flags, bool taken, Regs out = {}) {
    // The counter runs on through all calls, giving taken0, taken1 and so on, so that no two rows
    // share a label. The programs of all rows are handed to one rig together, and the hand-written
    // rows number their labels for the same reason (back0 to back8).
    static int labels = 0;
    const std::string l = fmt::format("taken{}", labels++);
    // Only the first "{}" is replaced, and there must be one: without it find gives npos and
    // replace throws std::out_of_range. "if (r1 == 0) goto {}" becomes "if (r1 == 0) goto taken0"
    // for the first row built.
    line.replace(line.find("{}"), 2, l);
    // This pair comes last and so wins over an earlier r3 in the row. A branch row cannot use r3
    // as an operand; its operands belong in other registers.
    in.emplace_back(3, 0);
    // The two ways differ in r3 alone. A taken branch skips "r3 = 1" and leaves the 0 from above,
    // and one that falls through sets it, so a wrong decision shows as one wrong register.
    out.emplace_back(3, taken ? 0 : 1);
    return {what, {line, "r3 = 1", l + ":"}, in, flags, out, -1};
}

// The flag conditions of "ifXX goto", as the chip showed them over all 16 flag values.
bool flag_holds(std::string_view cc, uint32_t f) {
    // Each masked bit is turned into a bool first, so that n == v compares truth with truth. The
    // masks themselves are different bits: with N and V both set, f & N and f & V are unequal
    // numbers, yet "ge" must hold.
    const bool n = f & N, z = f & Z, c = f & C, v = f & V;
    if (cc == "eq") return z;
    if (cc == "ne") return !z;
    if (cc == "cs") return c;
    if (cc == "cc") return !c;
    // C counts as "no borrow" after a compare, so unsigned higher needs C set and Z clear; "ls"
    // below is its exact opposite. With C and Z both set, the result of comparing equals, "hi"
    // fails and "ls" holds.
    if (cc == "hi") return c && !z;
    if (cc == "ls") return !c || z;
    // The signed order holds when N agrees with V, because an overflow turns the sign of the
    // difference round. With f = N alone "ge" fails and "lt" holds; with N and V both set it is
    // the other way.
    if (cc == "ge") return n == v;
    if (cc == "lt") return n != v;
    if (cc == "gt") return !z && n == v;
    // Any name not matched above lands here, so the caller may pass only the ten names that
    // branch_cases() lists.
    return z || n != v;  // le
}

// Puts the hand-written rows first and then adds the flag conditions by loop. The rows made with
// branch() judge by r3; those written out in full need labels or code that helper cannot express,
// such as a backward jump or a call.
std::vector<Case> branch_cases() {
    // Single-precision bit patterns, since the registers hold plain words. ONE + 1 is the next
    // float above 1.0. The quiet NaN has the top fraction bit set; the signalling one has it clear
    // and another fraction bit set, which keeps it from being infinity.
    constexpr uint32_t ONE = 0x3F800000, NEG0 = 0x80000000, QUIET_NAN = 0x7FC00000, SIG_NAN = 0x7F800001;
    // In the "--r" rows the first goto jumps to the decrement. From 0, r1 wraps to 0xFFFFFFFF, the
    // branch goes back to back1 and on to back2, and r3 stays 0; from 1 it reaches 0 and "r3 = 1"
    // runs. The call rows measure from r4 = pc: 4 bytes for that line and 2 for the call give 6,
    // and "gotoss" gives 4 + 6 = 10. They end by clearing r4, whose address depends on where the
    // program is placed and so has no place in a table.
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
    // Ten conditions over 16 flag values give 160 rows. The doubled braces come out of fmt::format
    // as a plain "{}", which branch() then fills with its label: "eq" becomes "ifeq goto {}" first
    // and "ifeq goto taken" with a number after that. No operands are passed, as only the flags
    // decide.
    for (const char* cc : {"eq", "ne", "cs", "cc", "hi", "ls", "ge", "lt", "gt", "le"})
        for (uint32_t f = 0; f < 16; ++f)
            v.push_back(branch(cc, fmt::format("if{} goto {{}}", cc), {}, f, flag_holds(cc, f)));
    return v;
}

// An if-block row: `head` with a then-part of `then_n` and an else-part of `else_n` marker
// instructions (r3..r6 and r7..r9 become 1; the second marker of each part is a long one), then
// "r11 = 1" after the block. The flags stay as they were.
Case if_block(const char* what, std::string head, Regs in, uint32_t flags, bool holds, unsigned then_n = 2,
              unsigned else_n = 1) {
    // Indexed by position, so then_n may be at most 4. The second marker has a constant that needs
    // a longer instruction, so a block that skips by a fixed size per instruction would land in
    // the wrong place as soon as a part has two markers.
    static const char* const then_lines[] = {"r3 = 1", "r4 = 0x10001", "r5 = 1", "r6 = 1"};
    // The same for the else-part, where else_n may be at most 3. The registers differ from those
    // of the then-part, so running both parts, or the wrong one, is visible.
    static const char* const else_lines[] = {"r7 = 1", "r8 = 0x10001", "r9 = 1"};
    // The head is the first line of the program and must bring its own opening brace. The expected
    // registers start empty and are filled below, once it is known which part runs.
    Case k{what, {std::move(head)}, std::move(in), flags, {}, -1};
    for (unsigned i = 0; i < then_n; ++i) k.code.push_back(then_lines[i]);
    // With else_n at 0 the block closes straight after the then-part. A condition that fails must
    // then skip to the end and leave only r11 set.
    if (else_n) k.code.push_back("} else {");
    for (unsigned i = 0; i < else_n; ++i) k.code.push_back(else_lines[i]);
    k.code.push_back("}");
    // This line lies outside the block and must run whichever way the condition goes. It catches a
    // block that skips too far, or one whose then-part runs on past its end.
    k.code.push_back("r11 = 1");
    // The markers must start at 0 for a skipped one to be seen. As these pairs are added last they
    // win over the row's own, so a head may compare r1 and r2 but none of the registers listed
    // here.
    for (unsigned r : {3u, 4u, 5u, 6u, 7u, 8u, 9u, 11u}) k.in.emplace_back(r, 0);
    // Testing holds inside the loop condition makes the loop run zero times when the else-part is
    // due, and the next loop does the reverse. For three then-markers with a true condition it
    // expects r3 = 1, r4 = 0x10001 and r5 = 1, while r7 to r9 stay 0.
    for (unsigned i = 0; holds && i < then_n; ++i) k.out.emplace_back(3 + i, i == 1 ? 0x10001 : 1);
    for (unsigned i = 0; !holds && i < else_n; ++i) k.out.emplace_back(7 + i, i == 1 ? 0x10001 : 1);
    k.out.emplace_back(11, 1);
    return k;
}

// Gathers three groups: each size of block with one simple condition, then each condition with one
// block size, then the encodings whose printed text does not tell what they do. Size and condition
// are varied apart to keep the number of rows small.
std::vector<Case> if_block_cases() {
    constexpr uint32_t ONE = 0x3F800000, QUIET_NAN = 0x7FC00000;
    // The first loops below give 4 x 4 x 2 = 32 rows. r1 is 7 and r2 is 7 or 8, so the same head
    // is true or false by its operand alone.
    std::vector<Case> v;
    // Every shape: then-parts of 1..4 and else-parts of 0..3 instructions, both ways.
    for (unsigned t = 1; t <= 4; ++t)
        for (unsigned e = 0; e <= 3; ++e)
            for (bool holds : {true, false})
                v.push_back(if_block("if-block shape", "if (r1 == r2) {", {{1, 7}, {2, holds ? 7u : 8u}}, 15, holds,
                                     t, e));
    // One row for each condition and operand kind, run with the default block of two then-markers
    // and one else-marker. Operands are picked where a wrong kind of compare would decide
    // otherwise: 0x80000000 >= 1 holds unsigned and fails signed, and -1.0 <= 1.0 holds as floats
    // although 0xBF800000 is the larger unsigned word.
    const struct {
        const char* what;
        const char* head;
        // Only the operands of the condition; if_block() adds the marker registers.
        Regs in;
        // Whether the then-part must run, the same for both flag values used below.
        bool holds;
    } rows[] = {
        {"if != holds", "if (r1 != r2) {", {{1, 1}, {2, 2}}, true},
        {"unsigned >= across the sign", "if (r1 >= r2) {", {{1, 0x80000000}, {2, 1}}, true},
        {"unsigned < across the sign", "if (r1 < r2) {", {{1, 0xFFFFFFFF}, {2, 1}}, false},
        {"unsigned > across the sign", "if (r1 > r2) {", {{1, 0x80000000}, {2, 1}}, true},
        {"unsigned <= equal", "if (r1 <= r2) {", {{1, 5}, {2, 5}}, true},
        {"signed >= across the sign", "ifs (r1 >= r2) {", {{1, 0x80000000}, {2, 1}}, false},
        {"signed < across the sign", "ifs (r1 < r2) {", {{1, 0xFFFFFFFF}, {2, 1}}, true},
        {"signed > across the sign", "ifs (r1 > r2) {", {{1, 1}, {2, 0xFFFFFFFF}}, true},
        {"signed <= across the sign", "ifs (r1 <= r2) {", {{1, 1}, {2, 0xFFFFFFFF}}, false},
        {"== 12-bit constant, sign-extended", "if (r1 == -1) {", {{1, 0xFFFFFFFF}}, true},
        {"== modified constant", "if (r1 == 510) {", {{1, 510}}, true},
        {"!= constant", "if (r1 != 3) {", {{1, 3}}, false},
        {"unsigned >= 1 against 0", "if (r1 >= 1) {", {{1, 0}}, false},
        {"unsigned < 1 against -1", "if (r1 < 1) {", {{1, 0xFFFFFFFF}}, false},
        {"unsigned > 1 against 2", "if (r1 > 1) {", {{1, 2}}, true},
        {"unsigned <= 1 against -1", "if (r1 <= 1) {", {{1, 0xFFFFFFFF}}, false},
        {"signed < 32768 against -1", "ifs (r1 < 32768) {", {{1, 0xFFFFFFFF}}, true},
        {"signed >= 1 against 0x80000000", "ifs (r1 >= 1) {", {{1, 0x80000000}}, false},
        {"signed > -1 against 0", "ifs (r1 > -1) {", {{1, 0}}, true},
        {"signed <= -1 against 1", "ifs (r1 <= -1) {", {{1, 1}}, false},
        {"(r & r) == 0, disjoint", "if ((r1 & r2) == 0) {", {{1, 1}, {2, 2}}, true},
        {"(r & r) != 0, disjoint", "if ((r1 & r2) != 0) {", {{1, 1}, {2, 2}}, false},
        {"(r & mask) == 0, overlapping", "if ((r1 & 0x4) == 0) {", {{1, 6}}, false},
        {"(r & mask) != 0, overlapping", "if ((r1 & 0x4) != 0) {", {{1, 6}}, true},
        {"f == of +0 and -0", "iff (r1 == r2) {", {{1, 0}, {2, 0x80000000}}, true},
        {"f == with a NaN", "iff (r1 == r2) {", {{1, QUIET_NAN}, {2, QUIET_NAN}}, false},
        {"f u!= with a NaN", "iff (r1 u!= r2) {", {{1, ONE}, {2, QUIET_NAN}}, true},
        {"f u!= of equals", "iff (r1 u!= r2) {", {{1, ONE}, {2, ONE}}, false},
        {"f < of neighbours", "iff (r1 < r2) {", {{1, ONE}, {2, ONE + 1}}, true},
        {"f < with a NaN", "iff (r1 < r2) {", {{1, QUIET_NAN}, {2, ONE}}, false},
        {"f u< with a NaN", "iff (r1 u< r2) {", {{1, QUIET_NAN}, {2, ONE}}, true},
        {"f <= of -1 and 1 (not an unsigned compare)", "iff (r1 <= r2) {", {{1, 0xBF800000}, {2, ONE}}, true},
        {"f u<= with a NaN", "iff (r1 u<= r2) {", {{1, ONE}, {2, QUIET_NAN}}, true},
        {"f >= of -0 and +0", "iff (r1 >= r2) {", {{1, 0x80000000}, {2, 0}}, true},
        {"f u>= of 1 and 2", "iff (r1 u>= r2) {", {{1, ONE}, {2, 0x40000000}}, false},
        {"f > of 1 and -1", "iff (r1 > r2) {", {{1, ONE}, {2, 0xBF800000}}, true},
        {"f u> with a NaN", "iff (r1 u> r2) {", {{1, QUIET_NAN}, {2, ONE}}, true},
    };
    // Each row runs with all flags clear and with all set. The first would show a flag being set
    // and the second a flag being cleared, and a condition that wrongly read the flags could give
    // different answers in the two runs.
    for (const auto& r : rows)
        for (uint32_t f : {0u, 15u}) v.push_back(if_block(r.what, r.head, r.in, f, r.holds));
    // The six encodings printed "iff (a != b) {" run as "((a & b) != 0)"; the unnamed
    // conditions as "((a & b) == 0)".
    for (int n = 1; n <= 6; ++n) {
        // The six encodings print the same text, so the name after ";;" is what selects one of
        // them. The doubled brace gives the single "{" that opens the block.
        const std::string head = fmt::format("iff (r1 != r2) {{ ;; iff.ne.rr.{}", n);
        // Here 0x3F800000 & 0x3F800001 is 0x3F800000, not zero, so the block's condition holds. A
        // true float "!=" would hold as well, so this row alone does not tell the two readings
        // apart.
        v.push_back(if_block("iff != of unequal floats with common bits", head, {{1, ONE}, {2, ONE + 1}}, 0, true));
        // This row tells them apart: 1 and 2 are unequal, but 1 & 2 is 0, so the else-part must
        // run.
        v.push_back(if_block("iff != of disjoint words", head, {{1, 1}, {2, 2}}, 15, false));
        // Zero has no bits in common even with itself, so the condition fails here too.
        v.push_back(if_block("iff != of zero and zero", head, {{1, 0}, {2, 0}}, 0, false));
    }
    for (int n = 1; n <= 7; ++n) {
        const std::string head = fmt::format("if (r1 ?? r2) {{ ;; if.unknown.rr.{}", n);
        // 1 & 2 is 0, so the condition holds although the operands differ; a test for equality
        // would fail here.
        v.push_back(if_block("unnamed condition, disjoint", head, {{1, 1}, {2, 2}}, 15, true));
        // 5 & 5 is 5, so the condition fails although the operands are equal. Together with the
        // row before it this rules out a compare of any plain kind for equality.
        v.push_back(if_block("unnamed condition, equal nonzero", head, {{1, 5}, {2, 5}}, 0, false));
    }
    return v;
}

// The long encodings, each form named: calls leave their own end in rets, branches decide as
// their short twins do.
std::vector<Case> long_form_cases() {
    // Calls: r4 = pc takes 4 bytes, so rets - r4 is 4 plus the call's length, 8 for call.l, 10 for
    // call.xl and 6 for call.s; r3 stays 0 because the call skips "r3 = 1". Tables: for tbb case 1
    // the entry 3 means 6 bytes, 4 of table and 2 for "r3 = 1", so it lands on "r4 = 1". The tbh
    // bytes 3 0 4 0 5 0 are the halfwords 3, 4, 5; r1 = 2 picks the 4, which is 8 bytes, 6 of
    // table and 2 of code.
    std::vector<Case> v = {
        {"call.l: rets is its end", {"r4 = pc", "call callee_l ;; call.l", "r3 = 1", "callee_l:", "r2 = rets",
          "r2 = r2 - r4", "r4 = 0"}, {{3, 0}}, 0, {{2, 8}}, C},
        {"call.xl: rets is its end", {"r4 = pc", "call callee_xl ;; call.xl", "r3 = 1", "callee_xl:", "r2 = rets",
          "r2 = r2 - r4", "r4 = 0"}, {{3, 0}}, 0, {{2, 10}}, C},
        {"call.s: rets is its end", {"r4 = pc", "call callee_s ;; call.s", "r3 = 1", "callee_s:", "r2 = rets",
          "r2 = r2 - r4", "r4 = 0"}, {{3, 0}}, 0, {{2, 6}}, C},
        branch("goto.l", "goto {} ;; goto.l", {}, 15, true),
        // Table branches: the table follows the instruction; an entry counts halfwords from the
        // instruction's end. tbb takes the case number, tbh twice the case number.
        {"tbb by case 1", {"tbb [r1]", ".byte 2 3 4 4", "r3 = 1", "r4 = 1", "r5 = 1"},
         {{1, 1}, {3, 0}, {4, 0}, {5, 0}}, 15, {{4, 1}, {5, 1}}, -1},
        {"tbb by case 0", {"tbb [r1]", ".byte 2 3 4 4", "r3 = 1", "r4 = 1", "r5 = 1"},
         {{1, 0}, {3, 0}, {4, 0}, {5, 0}}, 0, {{3, 1}, {4, 1}, {5, 1}}, -1},
        {"tbh by case 1", {"tbh [r1]", ".byte 3 0 4 0 5 0", "r3 = 1", "r4 = 1", "r5 = 1"},
         {{1, 2}, {3, 0}, {4, 0}, {5, 0}}, 15, {{4, 1}, {5, 1}}, -1},
        {"tbh by case 2", {"tbh [r1]", ".byte 3 0 4 0 5 0", "r3 = 1", "r4 = 1", "r5 = 1"},
         {{1, 4}, {3, 0}, {4, 0}, {5, 0}}, 0, {{5, 1}}, -1},
    };
    // Bit patterns of 1.0 and a quiet NaN, for the float rows of the table below.
    constexpr uint32_t ONE = 0x3F800000, QUIET_NAN = 0x7FC00000;
    // Several long forms print exactly as another does: "if (r1 != 1) goto" is both bne.ri.l and
    // bne.ri.l.modimm. The form name is therefore part of the program, not only a title, and such
    // pairs are mostly given operands that go opposite ways.
    const struct {
        // Used twice: as the row's title and, after ";;", to select the encoding.
        const char* form;
        // Must hold one "{}" for the label, as branch() expects.
        const char* line;
        Regs in;
        bool taken;
    } rows[] = {
        {"beq.rr.l", "if (r1 == r2) goto {}", {{1, 5}, {2, 5}}, true},
        {"beq.rr.l", "if (r1 == r2) goto {}", {{1, 5}, {2, 6}}, false},
        {"bne.rr.l", "if (r1 != r2) goto {}", {{1, 5}, {2, 6}}, true},
        {"bge.rr.l", "if (r1 >= r2) goto {}", {{1, 0x80000000}, {2, 1}}, true},
        {"blt.rr.l", "if (r1 < r2) goto {}", {{1, 0xFFFFFFFF}, {2, 1}}, false},
        {"bgt.rr.l", "if (r1 > r2) goto {}", {{1, 0x80000000}, {2, 1}}, true},
        {"ble.rr.l", "if (r1 <= r2) goto {}", {{1, 5}, {2, 5}}, true},
        {"bges.rr.l", "ifs (r1 >= r2) goto {}", {{1, 0x80000000}, {2, 1}}, false},
        {"blts.rr.l", "ifs (r1 < r2) goto {}", {{1, 0xFFFFFFFF}, {2, 1}}, true},
        {"bgts.rr.l", "ifs (r1 > r2) goto {}", {{1, 1}, {2, 0xFFFFFFFF}}, true},
        {"bles.rr.l", "ifs (r1 <= r2) goto {}", {{1, 1}, {2, 0xFFFFFFFF}}, false},
        {"beq.ri.l", "if (r1 == -1) goto {}", {{1, 0xFFFFFFFF}}, true},
        {"beq.ri.l.modimm", "if (r1 == 3) goto {}", {{1, 2}}, false},
        {"bne.ri.l", "if (r1 != 1) goto {}", {{1, 2}}, true},
        {"bne.ri.l.modimm", "if (r1 != 1) goto {}", {{1, 1}}, false},
        {"bge.ri.l", "if (r1 >= 1) goto {}", {{1, 0}}, false},
        {"bge.ri.l.modimm", "if (r1 >= 1) goto {}", {{1, 0xFFFFFFFF}}, true},
        {"blt.ri.l", "if (r1 < 1) goto {}", {{1, 0xFFFFFFFF}}, false},
        {"blt.ri.l.modimm", "if (r1 < 1) goto {}", {{1, 0}}, true},
        {"bgt.ri.l", "if (r1 > 1) goto {}", {{1, 2}}, true},
        {"bgt.ri.l.modimm", "if (r1 > 1) goto {}", {{1, 1}}, false},
        {"ble.ri.l", "if (r1 <= 1) goto {}", {{1, 2}}, false},
        {"ble.ri.l.modimm", "if (r1 <= 1) goto {}", {{1, 1}}, true},
        {"bges.ri.l", "ifs (r1 >= 1) goto {}", {{1, 0x80000000}}, false},
        {"bges.ri.l.modimm", "ifs (r1 >= 1) goto {}", {{1, 1}}, true},
        {"blts.ri.l", "ifs (r1 < 1) goto {}", {{1, 0xFFFFFFFF}}, true},
        {"blts.ri.l.modimm", "ifs (r1 < 1) goto {}", {{1, 1}}, false},
        {"bgts.ri.l", "ifs (r1 > 1) goto {}", {{1, 2}}, true},
        {"bgts.ri.l.modimm", "ifs (r1 > 1) goto {}", {{1, 0xFFFFFFFF}}, false},
        {"bles.ri.l", "ifs (r1 <= 1) goto {}", {{1, 0xFFFFFFFF}}, true},
        {"bles.ri.l.modimm", "ifs (r1 <= 1) goto {}", {{1, 2}}, false},
        {"beq.and.modimm.ri.l", "if ((r1 & 0x6) == 0) goto {}", {{1, 8}}, true},
        {"bne.and.modimm.ri.l", "if ((r1 & 0x6) != 0) goto {}", {{1, 8}}, false},
        {"bfeq.rr.l", "iff (r1 == r2) goto {}", {{1, 0}, {2, 0x80000000}}, true},
        {"bfeq.rr.l", "iff (r1 == r2) goto {}", {{1, QUIET_NAN}, {2, QUIET_NAN}}, false},
        {"bfune.rr.l", "iff (r1 u!= r2) goto {}", {{1, QUIET_NAN}, {2, ONE}}, true},
        {"bfuge.rr.l", "iff (r1 u>= r2) goto {}", {{1, ONE}, {2, QUIET_NAN}}, true},
        {"bflt.rr.l", "iff (r1 < r2) goto {}", {{1, 0xBF800000}, {2, ONE}}, true},
        {"bflt.rr.l", "iff (r1 < r2) goto {}", {{1, QUIET_NAN}, {2, ONE}}, false},
        {"bfugt.rr.l", "iff (r1 u> r2) goto {}", {{1, ONE}, {2, ONE}}, false},
        {"bfle.rr.l", "iff (r1 <= r2) goto {}", {{1, 0x80000000}, {2, 0}}, true},
        {"bfge.rr.l", "iff (r1 >= r2) goto {}", {{1, ONE}, {2, QUIET_NAN}}, false},
        {"bfult.rr.l", "iff (r1 u< r2) goto {}", {{1, QUIET_NAN}, {2, ONE}}, true},
        {"bfgt.rr.l", "iff (r1 > r2) goto {}", {{1, ONE + 1}, {2, ONE}}, true},
        {"bfule.rr.l", "iff (r1 u<= r2) goto {}", {{1, ONE + 1}, {2, ONE}}, false},
    };
    // The line is passed to fmt::format as an argument, not as the format, so the "{}" inside it
    // survives for branch() to fill. "if (r1 == r2) goto {}" with beq.rr.l gives "if (r1 == r2)
    // goto {} ;; beq.rr.l".
    for (const auto& r : rows)
        for (uint32_t f : {0u, 15u})
            v.push_back(branch(r.form, fmt::format("{} ;; {}", r.line, r.form), r.in, f, r.taken));
    return v;
}

// A row of the two-load multiplies: [D] = 0x00018002, [D + 8] = 0x80000003, the first pointer r2 = D
// and the second r4 = D + 8, stepped by -2 and +4 (r3 = 0xfffe0004); `acc` is the pair before.
Case mem2(const char* what, std::string line, uint32_t flags, Regs out, int64_t flags_out, Regs acc = {}) {
    // Base of the data words. r7 holds it for the two stores that set up memory, so r2 and r4 are
    // free to be stepped by the instruction under test.
    constexpr uint32_t D = tiertest::DATA;
    // r5 and r6 carry the two factors, because a row can set registers but not memory; the
    // program's first two lines store them. r7 stays at D and must come out unchanged.
    Regs in = {{2, D}, {3, 0xFFFE0004}, {4, D + 8}, {5, 0x00018002}, {6, 0x80000003}, {7, D}};
    // For the "+=" and "-=" rows this brings in r0 and r1, low word first. Without it both start
    // at 0.
    for (auto r : acc) in.push_back(r);
    // The high half of r3 is 0xFFFE, or -2 as a signed half, so the first pointer moves back from
    // D to D - 2. Reading the half as unsigned would move it forward by 65534.
    out.emplace_back(2, D - 2);
    // The low half of r3 is 4, so the second pointer goes from D + 8 to D + 12. The pointers step
    // in each row, whatever the multiply does, so their results are added here once.
    out.emplace_back(4, D + 12);
    // The stores must come before the line under test, which reads what they wrote. With the words
    // as factors, 0x00018002 x 0x80000003 unsigned is 0x0000C001_00048006, hence r0 = 0x00048006
    // and r1 = 0xC001. Signed, the second factor is negative, and 0x00018002 is taken off the high
    // word, which gives 0xFFFF3FFF.
    return {what, {"[r7+0] = r5", "[r7+8] = r6", std::move(line)}, in, flags, out, flags_out};
}

// The DSP forms at the edges their notes record: saturation, rounding, lane wrap and order,
// count rules, the accumulators' reads and the flags each form keeps or sets.
std::vector<Case> dsp_cases() {
    // Rows that touch memory use this as the address in r7 and store their own words first, so
    // each row stands on its own and does not depend on what an earlier one left there.
    constexpr uint32_t D = tiertest::DATA;
    // In a pair such as r3_r2 the first register is the high word. Rows writing a half start the
    // other half with a pattern, to show it is kept: sat8 (u) of 0x8001 into r1.h clamps to 0x00FF
    // and leaves 0x5678, with N and Z cleared and C and V as they were. Averages of a difference
    // keep the sign: 0 - 0x82EE is -0x82EE, half of it is -0x4177, stored as 0xBE89. In the twin
    // rows at the end r1.h = 0x00FF comes from the twin and 0xBABE from the load, together
    // 0x00FFBABE.
    return {
        // Saturation of one half or a register; N and Z from the result, C and V kept.
        {"sat8 (u) of an unsigned half", {"r1.h = sat8(r2.l) (u)"}, {{1, 0x12345678}, {2, 0x8001}}, N | Z | C | V,
         {{1, 0x00FF5678}}, C | V},
        {"sat8 (u) of 0 sets Z", {"r1.l = sat8(r2.h) (u)"}, {{1, 0xAAAA5555}, {2, 5}}, 0, {{1, 0xAAAA0000}}, Z},
        {"sat8 (s) clamps low, sign-extended", {"r1.l = sat8(r2.l) (s)"}, {{1, 0x12345678}, {2, 0xFF00}}, C,
         {{1, 0x1234FF80}}, N | C},
        {"sat8 (s) clamps high", {"r1.l = sat8(r2.l) (s)"}, {{1, 0}, {2, 0x0080}}, V, {{1, 0x7F}}, V},
        {"sat16 (u) of a high-bit word", {"r1 = sat16(r2) (u)"}, {{2, 0x80000000}}, N | V, {{1, 0xFFFF}}, V},
        {"sat16 (s) clamps low", {"r1 = sat16(r2) (s)"}, {{2, 0xFFFF0000}}, 0, {{1, 0xFFFF8000}}, N},
        {"sat16 (s) clamps high", {"r1 = sat16(r2) (s)"}, {{2, 0x8000}}, Z, {{1, 0x7FFF}}, 0},
        {"register sat8 (u) acts as sat16", {"r1 = sat8(r2) (u)"}, {{2, 0x1234}}, 0, {{1, 0x1234}}, 0},
        {"register sat8 (s) acts as sat16", {"r1 = sat8(r2) (s)"}, {{2, 0xFFFFFE00}}, 0, {{1, 0xFFFFFE00}}, N},
        {"register sat8 (s) clamps at 16 bits", {"r1 = sat8(r2) (s)"}, {{2, 0x00012345}}, 0, {{1, 0x7FFF}}, 0},
        // Narrowing four lanes to bytes: lane 0 (low half of the even register) to byte 0.
        {"packb (usat)", {"r1 = packb(r3_r2) (usat)"}, {{2, 0x8000007F}, {3, 0x01000012}}, 15, {{1, 0xFF12FF7F}}, -1},
        {"packb (ssat)", {"r1 = packb(r3_r2) (ssat)"}, {{2, 0x8000007F}, {3, 0x01000012}}, 15, {{1, 0x7F12807F}}, -1},
        {"packb keeps low bytes", {"r1 = packb(r3_r2)"}, {{2, 0x8000007F}, {3, 0x01000012}}, 0, {{1, 0x0012007F}}, -1},
        {"packb (stou)", {"r1 = packb(r3_r2) (stou)"}, {{2, 0x8000007F}, {3, 0x01000012}}, 0, {{1, 0xFF12007F}}, -1},
        {"vsat16 (u) acts as packb (usat)", {"r1 = vsat16(r3_r2) (u)"}, {{2, 0x8000007F}, {3, 0x01000012}}, 15,
         {{1, 0xFF12FF7F}}, -1},
        {"vsat16 (s) acts as packb (ssat)", {"r1 = vsat16(r3_r2) (s)"}, {{2, 0x8000007F}, {3, 0x01000012}}, 0,
         {{1, 0x7F12807F}}, -1},
        {"unpackb (u)", {"r3_r2 = unpackb(r1) (u)"}, {{1, 0x80FF017F}}, 15, {{2, 0x0001007F}, {3, 0x008000FF}}, -1},
        {"unpackb (s) over its own source", {"r1_r0 = unpackb(r0) (s)"}, {{0, 0x80FF017F}}, 0,
         {{0, 0x0001007F}, {1, 0xFF80FFFF}}, -1},
        {"unpack4 (u) acts as unpackb", {"r3_r2 = unpack4(r1) (u)"}, {{1, 0x80FF017F}}, 0,
         {{2, 0x0001007F}, {3, 0x008000FF}}, -1},
        {"unpack4 (s) acts as unpackb", {"r3_r2 = unpack4(r1) (s)"}, {{1, 0x80FF017F}}, 0,
         {{2, 0x0001007F}, {3, 0xFF80FFFF}}, -1},
        {"mts0 interleaves bytes, rt first", {"r3_r2 = mts0(r4, r5)"}, {{4, 0x44332211}, {5, 0x88776655}}, 15,
         {{2, 0x22661155}, {3, 0x44883377}}, -1},
        {"mts1 interleaves halves, rt first", {"r3_r2 = mts1(r4, r5)"}, {{4, 0x44332211}, {5, 0x88776655}}, 0,
         {{2, 0x22116655}, {3, 0x44338877}}, -1},
        {"align8", {"r1 = align8(r2, r3)"}, {{2, 0x11223344}, {3, 0x55667788}}, 15, {{1, 0x44556677}}, -1},
        {"align16", {"r1 = align16(r2, r3)"}, {{2, 0x11223344}, {3, 0x55667788}}, 0, {{1, 0x33445566}}, -1},
        {"align24", {"r1 = align24(r2, r3)"}, {{2, 0x11223344}, {3, 0x55667788}}, 0, {{1, 0x22334455}}, -1},
        {"pack: the first half goes high", {"r1 = pack(r2.l, r3.h)"}, {{2, 0x11112222}, {3, 0x33334444}}, 15,
         {{1, 0x22223333}}, -1},
        // Signed-count shifts.
        {">< (sat) clamps a left shift", {"r1 = r2 >< r3 (sat)"}, {{2, 0x40000000}, {3, 1}}, C | V, {{1, 0x7FFFFFFF}},
         V},
        {">< (sat) shifts right arithmetically", {"r1 = r2 >< r3 (sat)"}, {{2, 0x80000001}, {3, 0x3F}}, 0,
         {{1, 0xC0000000}}, N | C},
        {">< (sat) by 0 keeps C", {"r1 = r2 >< r3 (sat)"}, {{2, 5}, {3, 0x40}}, C | Z, {{1, 5}}, C},
        {"pair ><= left truncates, only C", {"r3_r2 ><= r4"}, {{2, 0x80000000}, {3, 1}, {4, 1}}, N | Z | C,
         {{2, 0}, {3, 3}}, N | Z},
        {"pair ><= right is logical", {"r3_r2 ><= r4"}, {{2, 0x80000001}, {3, 0x80000000}, {4, 0x7F}}, N,
         {{2, 0x40000000}, {3, 0x40000000}}, N | C},
        {"pair ><= by 0x80 is by 0, C kept", {"r3_r2 ><= r4"}, {{2, 9}, {3, 9}, {4, 0x80}}, C, {}, C},
        {"pair ><= (sat) clamps a left shift", {"r3_r2 ><= r4 (sat)"}, {{2, 0}, {3, 0x40000000}, {4, 1}}, C,
         {{2, 0xFFFFFFFF}, {3, 0x7FFFFFFF}}, 0},
        {"pair ><= (sat) right is arithmetic", {"r3_r2 ><= r4 (sat)"}, {{2, 1}, {3, 0x80000000}, {4, 0x7F}}, 0,
         {{2, 0}, {3, 0xC0000000}}, C},
        {"half >< right is logical", {"r1.h = r2.l >< r3"}, {{1, 0x11112222}, {2, 0x8001}, {3, 0x1F}}, 15,
         {{1, 0x40002222}}, -1},
        {"half >< ignores count bits past 5", {"r1.l = r2.l >< r3"}, {{1, 0x11112222}, {2, 0x8001}, {3, 0x21}}, 0,
         {{1, 0x11110002}}, -1},
        {"half >< (sat) right is arithmetic", {"r1.l = r2.l >< r3 (sat)"}, {{1, 0}, {2, 0x8001}, {3, 0x1F}}, 0,
         {{1, 0xC000}}, -1},
        {"half >< (sat) clamps a left shift", {"r1.l = r2.h >< r3 (sat)"}, {{1, 0}, {2, 0x40000000}, {3, 1}}, 15,
         {{1, 0x7FFF}}, -1},
        {"lanes >< (v) left", {"r1 = r2 >< r3 (v)"}, {{2, 0x80014000}, {3, 1}}, 0, {{1, 0x00028000}}, -1},
        {"lanes >< (v) right is logical", {"r1 = r2 >< r3 (v)"}, {{2, 0x80014000}, {3, 0x1F}}, 15,
         {{1, 0x40002000}}, -1},
        {"lanes >< (sat,v) clamp each lane", {"r1 = r2 >< r3 (sat,v)"}, {{2, 0x80014000}, {3, 1}}, 0,
         {{1, 0x80007FFF}}, -1},
        {"lanes >< (sat,v) right is arithmetic", {"r1 = r2 >< r3 (sat,v)"}, {{2, 0x80014000}, {3, 0x1F}}, 0,
         {{1, 0xC0002000}}, -1},
        // 64-bit right shifts into one register, clamped; V kept.
        {"pair >> (u) clamps to 0xffffffff", {"r1 = r3_r2 >> 4 (u)"}, {{2, 0x0000000F}, {3, 0x10}}, 0,
         {{1, 0xFFFFFFFF}}, N | C},
        {"pair >> 0 (u): C clear", {"r1 = r3_r2 >> 0 (u)"}, {{2, 0x80000000}, {3, 0}}, C | V, {{1, 0x80000000}},
         N | V},
        {"pair >> (s) clamps to the signed range", {"r1 = r3_r2 >> 4 (s)"}, {{2, 0}, {3, 0xFFFFFFF0}}, V,
         {{1, 0x80000000}}, N | V},
        {"pair >> 107 (u): C is bit 63", {"r1 = r3_r2 >> r4 (u)"}, {{2, 0}, {3, 0x80000000}, {4, 0x6B}}, 0, {{1, 0}},
         Z | C},
        // Lane shifts, saturating left.
        {"<< 16 of a half gives 0", {"r1.l = r2.l << 16"}, {{1, 0x12345678}, {2, 0xFFFF}}, 15, {{1, 0x12340000}}, -1},
        {">> 16 of a half gives 0", {"r1.h = r2.l >> 16"}, {{1, 0x12345678}, {2, 0x8000}}, 0, {{1, 0x00005678}}, -1},
        {">>> 16 of a half fills the sign", {"r1.h = r2.h >>> 16"}, {{1, 0x5678}, {2, 0x80000000}}, 0,
         {{1, 0xFFFF5678}}, -1},
        {"<< 16 (v) gives 0", {"r1 = r2 << 16 (v)"}, {{2, 0xFFFFFFFF}}, 15, {{1, 0}}, -1},
        {">> 16 (v) gives 0", {"r1 = r2 >> 16 (v)"}, {{2, 0xFFFFFFFF}}, 0, {{1, 0}}, -1},
        {">>> 16 (v) fills each sign", {"r1 = r2 >>> 16 (v)"}, {{2, 0x80007FFF}}, 0, {{1, 0xFFFF0000}}, -1},
        {"<<< 16 of a negative half", {"r1.l = r2.l <<< 16"}, {{1, 0}, {2, 0xB42A}}, 15, {{1, 0x8000}}, -1},
        {"<<< 14 of 0x7f80", {"r1.h = r2.h <<< 14"}, {{1, 0}, {2, 0x7F800000}}, 0, {{1, 0x7FFF0000}}, -1},
        {"<<< 3 (v) of 0xffff", {"r1 = r2 <<< 3 (v)"}, {{2, 0xFFFF0000}}, 0, {{1, 0xFFF80000}}, -1},
        {"<<< 16 (v): a zero lane stays 0", {"r1 = r2 <<< 16 (v)"}, {{2, 0x00000001}}, 0, {{1, 0x00007FFF}}, -1},
        // Byte lanes into 16-bit lanes.
        {"+|+|+|+ of a pair and bytes wraps a lane", {"r3_r2 = r5_r4 +|+|+|+ r1"},
         {{1, 0x04030201}, {4, 0xFFFF0001}, {5, 0x00100020}}, 15, {{2, 0x00010002}, {3, 0x00140023}}, -1},
        {"abs -|-|-|- accumulates each lane apart, saturating", {"r3_r2 += abs(r4 -|-|-|- r5) (usat)"},
         {{2, 0xFFFF0005}, {3, 0xFF80FFF0}, {4, 0x00FF0010}, {5, 0xFF000100}}, 15,
         {{2, 0xFFFF0015}, {3, 0xFFFFFFFF}}, -1},
        {"abs -|-|-|- the other way round", {"r3_r2 += abs(r5 -|-|-|- r4) (usat)"},
         {{2, 0xFFFF0005}, {3, 0xFF80FFF0}, {4, 0x00FF0010}, {5, 0xFF000100}}, 0,
         {{2, 0xFFFF0015}, {3, 0xFFFFFFFF}}, -1},
        {"byte differences in 16-bit lanes", {"r3_r2 = r4 -|-|-|- r5"}, {{4, 0}, {5, 0x55}}, 0,
         {{2, 0x0000FFAB}, {3, 0}}, -1},
        {"byte sums in 16-bit lanes", {"r3_r2 = r4 +|+|+|+ r5"}, {{4, 0xFFFFFFFF}, {5, 0x01FF0001}}, 15,
         {{2, 0x00FF0100}, {3, 0x010001FE}}, -1},
        {"rounding byte average", {"r1 = r2 +|+|+|+ r3 (rnd, uavg)"}, {{2, 0xFF80017F}, {3, 0xFFFF7F80}}, 15,
         {{1, 0xFFC04080}}, -1},
        {"sum (usat) acts as the byte average", {"r1 += sum(r2 *|*|*|* r3) (usat)"},
         {{1, 0x12345678}, {2, 0xFF80017F}, {3, 0xFFFF7F80}}, 0, {{1, 0xFFC04080}}, -1},
        {"sum (ssat) acts as the byte average", {"r1 += sum(r2 *|*|*|* r3) (ssat)"},
         {{1, 0x12345678}, {2, 0xFF80017F}, {3, 0xFFFF7F80}}, 0, {{1, 0xFFC04080}}, -1},
        {"sum (msat) acts as the byte average", {"r1 += sum(r2 *|*|*|* r3) (msat)"},
         {{1, 0x12345678}, {2, 0xFF80017F}, {3, 0xFFFF7F80}}, 0, {{1, 0xFFC04080}}, -1},
        // Absolute value and negation saturate the minimum; flags kept.
        {"abs of the minimum half", {"r1.l = abs(r2.h)"}, {{1, 0x12345678}, {2, 0x80000000}}, 15, {{1, 0x12347FFF}}, -1},
        {"negs of the minimum half", {"r1.h = negs(r2.l)"}, {{1, 0x12345678}, {2, 0x8000}}, 0, {{1, 0x7FFF5678}}, -1},
        {"negs of -1 half", {"r1.l = negs(r2.l)"}, {{1, 0}, {2, 0xFFFF}}, 0, {{1, 1}}, -1},
        {"abs (v) of the minimum and -1", {"r1 = abs(r2) (v)"}, {{2, 0x8000FFFF}}, 15, {{1, 0x7FFF0001}}, -1},
        {"negs (v) of the minimum and 1", {"r1 = negs(r2) (v)"}, {{2, 0x80000001}}, 0, {{1, 0x7FFFFFFF}}, -1},
        {"abs of the minimum word", {"r1 = abs(r2)"}, {{2, 0x80000000}}, 15, {{1, 0x7FFFFFFF}}, -1},
        {"negs of the minimum word", {"r1 = negs(r2)"}, {{2, 0x80000000}}, 0, {{1, 0x7FFFFFFF}}, -1},
        {"negs of 0", {"r1 = negs(r2)"}, {{1, 9}, {2, 0}}, 15, {{1, 0}}, -1},
        // Minimum and maximum, signed and unsigned.
        {"umax of halves", {"r1.h = umax(r2.l, r3.h)"}, {{1, 0x1111}, {2, 0x8000}, {3, 0x7FFF0000}}, 15,
         {{1, 0x80001111}}, -1},
        {"smax of halves", {"r1.h = smax(r2.l, r3.h)"}, {{1, 0x1111}, {2, 0x8000}, {3, 0x7FFF0000}}, 0,
         {{1, 0x7FFF1111}}, -1},
        {"umin of halves", {"r1.l = umin(r2.l, r3.h)"}, {{1, 0x11110000}, {2, 0x8000}, {3, 0x7FFF0000}}, 0,
         {{1, 0x11117FFF}}, -1},
        {"smin of halves", {"r1.l = smin(r2.l, r3.h)"}, {{1, 0x11110000}, {2, 0x8000}, {3, 0x7FFF0000}}, 0,
         {{1, 0x11118000}}, -1},
        {"umax (v)", {"r1 = umax(r2, r3) (v)"}, {{2, 0x80000001}, {3, 0x7FFFFFFF}}, 15, {{1, 0x8000FFFF}}, -1},
        {"smax (v)", {"r1 = smax(r2, r3) (v)"}, {{2, 0x80000001}, {3, 0x7FFFFFFF}}, 0, {{1, 0x7FFF0001}}, -1},
        {"umin (v)", {"r1 = umin(r2, r3) (v)"}, {{2, 0x80000001}, {3, 0x7FFFFFFF}}, 0, {{1, 0x7FFF0001}}, -1},
        {"smin (v)", {"r1 = smin(r2, r3) (v)"}, {{2, 0x80000001}, {3, 0x7FFFFFFF}}, 0, {{1, 0x8000FFFF}}, -1},
        {"umax of words", {"r1 = umax(r2, r3)"}, {{2, 0x80000000}, {3, 1}}, 15, {{1, 0x80000000}}, -1},
        {"smax of words", {"r1 = smax(r2, r3)"}, {{2, 0x80000000}, {3, 1}}, 0, {{1, 1}}, -1},
        {"umin of words", {"r1 = umin(r2, r3)"}, {{2, 0x80000000}, {3, 1}}, 0, {{1, 1}}, -1},
        {"smin of words", {"r1 = smin(r2, r3)"}, {{2, 0x80000000}, {3, 1}}, 0, {{1, 0x80000000}}, -1},
        // Saturating words and halves.
        {"word + (usat)", {"r1 = r2 + r3 (usat)"}, {{2, 0xFFFFFFFF}, {3, 2}}, 0, {{1, 0xFFFFFFFF}}, -1},
        {"word + (ssat)", {"r1 = r2 + r3 (ssat)"}, {{2, 0x7FFFFFFF}, {3, 1}}, 15, {{1, 0x7FFFFFFF}}, -1},
        {"word - (usat): a borrow gives 0", {"r1 = r2 - r3 (usat)"}, {{2, 1}, {3, 2}}, 0, {{1, 0}}, -1},
        {"word - (ssat)", {"r1 = r2 - r3 (ssat)"}, {{2, 0x80000000}, {3, 1}}, 0, {{1, 0x80000000}}, -1},
        {"half + constant wraps", {"r1.h = r2.l + 255"}, {{1, 0x1234}, {2, 0xFFF0}}, 15, {{1, 0x00EF1234}}, -1},
        {"half - constant wraps", {"r1.l = r2.h - 1"}, {{1, 0x12340000}, {2, 0x5555}}, 0, {{1, 0x1234FFFF}}, -1},
        {"half +|- constant (usat)", {"r1 = r2.h,r2.l +|- 16 (usat)"}, {{2, 0xFFF80008}}, 15, {{1, 0xFFFF0000}}, -1},
        {"half +|- constant (ssat)", {"r1 = r2.h,r2.l +|- 16 (ssat)"}, {{2, 0x7FF88008}}, 0, {{1, 0x7FFF8000}}, -1},
        {"half + constant (usat)", {"r1.l = r2.h + 255 (usat)"}, {{1, 0}, {2, 0xFF800000}}, 0, {{1, 0xFFFF}}, -1},
        {"half - constant (ssat)", {"r1.h = r2.l - 1 (ssat)"}, {{1, 0}, {2, 0x8000}}, 15, {{1, 0x80000000}}, -1},
        {"half - constant (usat)", {"r1.h = r2.l - 2 (usat)"}, {{1, 0x5555}, {2, 1}}, 0, {{1, 0x5555}}, -1},
        // Lane modes: clamp, double then clamp, halve (rounded down, rnd adds 1 first).
        {"half + (usat,x2) clamps the double", {"r1.l = r2.l + r3.l (usat,x2)"}, {{1, 0}, {2, 0x4000}, {3, 0x4000}}, 0,
         {{1, 0xFFFF}}, -1},
        {"half + (ssat,x2)", {"r1.l = r2.l + r3.l (ssat,x2)"}, {{1, 0}, {2, 0xC000}, {3, 0xFFFF}}, 0,
         {{1, 0x8000}}, -1},
        {"half + (uavg)", {"r1.l = r2.l + r3.l (uavg)"}, {{1, 0}, {2, 0xFFFF}, {3, 0xFFFF}}, 0, {{1, 0xFFFF}}, -1},
        {"half + (rnd,uavg)", {"r1.l = r2.l + r3.l (rnd,uavg)"}, {{1, 0}, {2, 0xFFFF}, {3, 0}}, 0, {{1, 0x8000}}, -1},
        {"half + (savg) rounds down", {"r1.l = r2.l + r3.l (savg)"}, {{1, 0}, {2, 0x8000}, {3, 0xFFFF}}, 0,
         {{1, 0xBFFF}}, -1},
        {"half + (rnd,savg)", {"r1.l = r2.l + r3.l (rnd,savg)"}, {{1, 0}, {2, 0x8000}, {3, 0xFFFF}}, 0,
         {{1, 0xC000}}, -1},
        {"half - (uavg) of a negative difference", {"r1.l = r2.l - r3.l (uavg)"}, {{1, 0}, {2, 0}, {3, 0x82EE}}, 15,
         {{1, 0xBE89}}, -1},
        {"half - (usat,x2): 0x8000 doubled gives 0", {"r1.h = r2.l - r3.l (usat,x2)"},
         {{1, 0x1234}, {2, 0x8001}, {3, 1}}, 0, {{1, 0x00001234}}, -1},
        {"half - (usat,x2) that fits doubles", {"r1.l = r2.l - r3.l (usat,x2)"}, {{1, 0}, {2, 0x6A62}, {3, 1}}, 0,
         {{1, 0xD4C2}}, -1},
        {"-|- (usat,x2): 0 where the double does not fit", {"r1 = r2.h,r2.l -|- r3.h,r3.l (usat,x2)"},
         {{2, 0x80010001}, {3, 0x00010000}}, 0, {{1, 0x00000002}}, -1},
        {"+|- (usat,x2): the added lane saturates", {"r1 = r2.h,r2.l +|- r3.h,r3.l (usat,x2)"},
         {{2, 0x80008001}, {3, 0x80000001}}, 0, {{1, 0xFFFF0000}}, -1},
        {"-|+ (usat,x2)", {"r1 = r2.h,r2.l -|+ r3.h,r3.l (usat,x2)"}, {{2, 0x90000001}, {3, 0x00010001}}, 0,
         {{1, 0x00000004}}, -1},
        {"+|+ (usat): the first lane is the high half", {"r1 = r2.l,r2.h +|+ r3.l,r3.h (usat)"},
         {{2, 0xFFFF0001}, {3, 0x00020003}}, 15, {{1, 0x0004FFFF}}, -1},
        {"-|- (ssat)", {"r1 = r2.h,r2.l -|- r3.h,r3.l (ssat)"}, {{2, 0x80007FFF}, {3, 0x0001FFFF}}, 0,
         {{1, 0x80007FFF}}, -1},
        {"-|+ (uavg) of a negative difference", {"r1 = r2.h,r2.l -|+ r3.h,r3.l (uavg)"},
         {{2, 0x00000003}, {3, 0x82EE0004}}, 0, {{1, 0xBE890003}}, -1},
        {"+|- (rnd,savg)", {"r1 = r2.h,r2.l +|- r3.h,r3.l (rnd,savg)"}, {{2, 0x80000000}, {3, 0xFFFF0001}}, 0,
         {{1, 0xC0000000}}, -1},
        {"four lanes, signs from lane 3 down (usat)", {"r1_r0 = r3_r2 +|+|-|- r5_r4 (usat)"},
         {{2, 0x00010002}, {3, 0xFFFF0005}, {4, 0x00020001}, {5, 0x00020006}}, 15,
         {{0, 0x00000001}, {1, 0xFFFF000B}}, -1},
        {"four lanes (rnd,uavg) of a negative difference", {"r1_r0 = r3_r2 -|-|-|- r5_r4 (rnd,uavg)"},
         {{2, 0x00050000}, {3, 0}, {4, 0x00020003}, {5, 0}}, 0, {{0, 0x0002FFFF}, {1, 0}}, -1},
        {"two words +|- (usat)", {"r3_r2 = r4,r5 +|- r6,r7 (usat)"}, {{4, 0xFFFFFFFF}, {5, 1}, {6, 1}, {7, 2}}, 15,
         {{3, 0xFFFFFFFF}, {2, 0}}, -1},
        {"two words +|- (ssat)", {"r3_r2 = r4,r5 +|- r6,r7 (ssat)"},
         {{4, 0x7FFFFFFF}, {5, 0x80000000}, {6, 1}, {7, 1}}, 0, {{3, 0x7FFFFFFF}, {2, 0x80000000}}, -1},
        // Lane compares: byte lanes of registers, halfword lanes of pairs; the flags kept.
        {"cmp == (v) of bytes", {"r1 = cmp(r2 == r3) (v)"}, {{2, 0x11223344}, {3, 0x11003300}}, 15,
         {{1, 0xFF00FF00}}, -1},
        {"all == (v) of bytes", {"r1 = all(r2 == r3) (v)"}, {{1, 9}, {2, 0x11223344}, {3, 0x11003300}}, 0, {{1, 0}}, -1},
        {"any == (v) of bytes", {"r1 = any(r2 == r3) (v)"}, {{2, 0x11223344}, {3, 0x11003300}}, 0,
         {{1, 0xFFFFFFFF}}, -1},
        {"cmp >= (v): unsigned bytes", {"r1 = cmp(r2 >= r3) (v)"}, {{2, 0x80017F00}, {3, 0x7F028000}}, 0,
         {{1, 0xFF0000FF}}, -1},
        {"cmps >= (v): signed bytes", {"r1 = cmps(r2 >= r3) (v)"}, {{2, 0x80017F00}, {3, 0x7F028000}}, 0,
         {{1, 0x0000FFFF}}, -1},
        {"cmps < (v) of pair lanes", {"r1_r0 = cmps(r3_r2 < r5_r4) (v)"},
         {{2, 0x80000001}, {3, 0x7FFF0005}, {4, 0x7FFF0001}, {5, 0x80000006}}, 15,
         {{0, 0xFFFF0000}, {1, 0x0000FFFF}}, -1},
        {"alls <= (v) of pair lanes", {"r1_r0 = alls(r3_r2 <= r5_r4) (v)"},
         {{2, 0x80000001}, {3, 0x00010005}, {4, 0x7FFF0001}, {5, 0x00020006}}, 0,
         {{0, 0xFFFFFFFF}, {1, 0xFFFFFFFF}}, -1},
        {"all <= (v) of pair lanes: unsigned", {"r1_r0 = all(r3_r2 <= r5_r4) (v)"},
         {{2, 0x80000001}, {3, 0x00010005}, {4, 0x7FFF0001}, {5, 0x00020006}}, 0, {{0, 0}, {1, 0}}, -1},
        {"anys > (v) of pair lanes", {"r1_r0 = anys(r3_r2 > r5_r4) (v)"},
         {{2, 0x80000001}, {3, 0x00010005}, {4, 0x7FFF0001}, {5, 0x00020006}}, 0, {{0, 0}, {1, 0}}, -1},
        {"any != (v) of pair lanes", {"r1_r0 = any(r3_r2 != r5_r4) (v)"},
         {{2, 0x80000001}, {3, 0x00010005}, {4, 0x80000001}, {5, 0x00010004}}, 0,
         {{0, 0xFFFFFFFF}, {1, 0xFFFFFFFF}}, -1},
        // Halfword multiplies: clamp of the product, accumulators read as the notes say.
        {"half * (usat)", {"r1.l = r2.l * r3.l (usat)"}, {{1, 0}, {2, 0x0100}, {3, 0x0100}}, 15, {{1, 0xFFFF}}, -1},
        {"half * (ssat)", {"r1.h = r2.l * r3.l (ssat)"}, {{1, 0}, {2, 0x8000}, {3, 0x8000}}, 0, {{1, 0x7FFF0000}}, -1},
        {"half * (ssat,x2) clamps the double", {"r1.l = r2.l * r3.l (ssat,x2)"}, {{1, 0}, {2, 0x00C0}, {3, 0xFF00}}, 0,
         {{1, 0x8000}}, -1},
        {"half += (ssat) reads the accumulator unsigned", {"r1.l += r2.l * r3.l (ssat)"},
         {{1, 0xAAAA}, {2, 0}, {3, 5}}, 0, {{1, 0x7FFF}}, -1},
        {"half -= (ssat) below 0", {"r1.l -= r2.l * r3.l (ssat)"}, {{1, 0}, {2, 1}, {3, 1}}, 0, {{1, 0xFFFF}}, -1},
        {"half -= (usat) below 0", {"r1.h -= r2.l * r3.l (usat)"}, {{1, 0x00011234}, {2, 1}, {3, 2}}, 0,
         {{1, 0x00001234}}, -1},
        {"word = half * half (usat,x2) clamps", {"r1 = r2.l * r3.l (usat,x2)"}, {{2, 0xFFFF}, {3, 0xFFFF}}, 15,
         {{1, 0xFFFFFFFF}}, -1},
        {"word = half * half (ssat,x2) clamps", {"r1 = r2.h * r3.l (ssat,x2)"}, {{2, 0x80000000}, {3, 0x8000}}, 0,
         {{1, 0x7FFFFFFF}}, -1},
        {"word += (ssat): the accumulator is signed", {"r1 += r2.l * r3.l (ssat)"}, {{1, 0x80000000}, {2, 1}, {3, 1}},
         0, {{1, 0x80000001}}, -1},
        {"word += (ssat) clamps", {"r1 += r2.l * r3.l (ssat)"}, {{1, 0x7FFFFFFF}, {2, 1}, {3, 1}}, 0,
         {{1, 0x7FFFFFFF}}, -1},
        {"word -= (usat) below 0", {"r1 -= r2.l * r3.l (usat)"}, {{1, 1}, {2, 1}, {3, 2}}, 0, {{1, 0}}, -1},
        {"two halves *|* (usat): the first lane is the high half", {"r1 = r2.h,r2.l *|* r3.h,r3.l (usat)"},
         {{2, 0x01000003}, {3, 0x01000004}}, 15, {{1, 0xFFFF000C}}, -1},
        {"two halves += (ssat) read the accumulators unsigned", {"r1 += r2.h,r2.l *|* r3.h,r3.l (ssat)"},
         {{1, 0xAAAA0001}, {2, 0}, {3, 0}}, 0, {{1, 0x7FFF0001}}, -1},
        {"sum (s) is two products, not a sum", {"r3_r2 = sum(r4.h,r4.l *|* r5.h,r5.l) (s)"},
         {{4, 0xFFFF0002}, {5, 0x00030004}}, 15, {{3, 0xFFFFFFFD}, {2, 8}}, -1},
        {"sum (u) is two products", {"r3_r2 = sum(r4.h,r4.l *|* r5.h,r5.l) (u)"}, {{4, 0xFFFF0002}, {5, 0x00030004}},
         0, {{3, 0x0002FFFD}, {2, 8}}, -1},
        {"sum += (s) clamps each register", {"r3_r2 += sum(r4.h,r4.l *|* r5.h,r5.l) (s)"},
         {{2, 0x7FFFFFFF}, {3, 0x80000000}, {4, 0xFFFF0002}, {5, 0x00030004}}, 0, {{3, 0x80000000}, {2, 0x7FFFFFFF}}, -1},
        {"sum -= (u) clamps at 0", {"r3_r2 -= sum(r4.h,r4.l *|* r5.h,r5.l) (u)"},
         {{2, 9}, {3, 5}, {4, 0x00010002}, {5, 0x00060004}}, 0, {{3, 0}, {2, 1}}, -1},
        {"pair *|* (ssat,x2) clamps", {"r3_r2 = r4.h,r4.l *|* r5.h,r5.l (ssat,x2)"},
         {{4, 0x80000001}, {5, 0x80000001}}, 0, {{3, 0x7FFFFFFF}, {2, 2}}, -1},
        {"pair += (ssat): signed accumulators", {"r3_r2 += r4.h,r4.l *|* r5.h,r5.l (ssat)"},
         {{2, 0x80000000}, {3, 0x80000000}, {4, 0xFFFF0001}, {5, 0x00010001}}, 0, {{3, 0x80000000}, {2, 0x80000001}},
         -1},
        {"byte products (u)", {"r3_r2 = r4 *|*|*|* r5 (u)"}, {{4, 0xFF02C4FF}, {5, 0xFF0301FF}}, 15,
         {{2, 0x00C4FE01}, {3, 0xFE010006}}, -1},
        {"byte products (m): rt signed", {"r3_r2 = r4 *|*|*|* r5 (m)"}, {{4, 0x000000C4}, {5, 0x000000FF}}, 0,
         {{2, 0x0000FF3C}, {3, 0}}, -1},
        {"byte products (m) by a signed constant", {"r3_r2 = r4 *|*|*|* -1 (m)"}, {{4, 0x80FF01C4}}, 0,
         {{2, 0xFFFFFF3C}, {3, 0xFF80FF01}}, -1},
        {"half * constant (usat)", {"r1 = r2.h * 511 (usat)"}, {{2, 0xFFFF0000}}, 15, {{1, 0x01FEFE01}}, -1},
        {"half * constant (ssat)", {"r1 = r2.l * -256 (ssat)"}, {{2, 0x8000}}, 0, {{1, 0x00800000}}, -1},
        {"word += half * constant (usat) clamps", {"r1 += r2.l * 1 (usat)"}, {{1, 0xFFFFFFF0}, {2, 0x10}}, 0,
         {{1, 0xFFFFFFFF}}, -1},
        {"word += half * constant (ssat) clamps", {"r1 += r2.l * 1 (ssat)"}, {{1, 0x7FFFFFFF}, {2, 1}}, 0,
         {{1, 0x7FFFFFFF}}, -1},
        {"word -= half * constant (ssat) clamps", {"r1 -= r2.l * 1 (ssat)"}, {{1, 0x80000000}, {2, 1}}, 0,
         {{1, 0x80000000}}, -1},
        {"word -= half * constant (usat): below 0 gives 0", {"r1 -= r2.l * 2 (usat)"}, {{1, 1}, {2, 1}}, 0,
         {{1, 0}}, -1},
        {"pair -= halves * constant (usat) clamps", {"r3_r2 -= r4.h,r4.l *|* 2 (usat)"},
         {{2, 5}, {3, 1}, {4, 0x00010002}}, 15, {{3, 0}, {2, 1}}, -1},
        {"pair -= halves * constant (ssat) clamps", {"r3_r2 -= r4.h,r4.l *|* 1 (ssat)"},
         {{2, 0x7FFFFFFF}, {3, 0x80000000}, {4, 0x0001FFFF}}, 0, {{3, 0x80000000}, {2, 0x7FFFFFFF}}, -1},
        {"half + half wraps", {"r1.h = r2.l + r3.h"}, {{1, 0x1234}, {2, 0xFFFF}, {3, 0x00020000}}, 15,
         {{1, 0x00011234}}, -1},
        {"half - half wraps", {"r1.l = r2.h - r3.l"}, {{1, 0x12340000}, {2, 0}, {3, 1}}, 0, {{1, 0x1234FFFF}}, -1},
        {"half * (usat,x2) clamps the double", {"r1.h = r2.l * r3.h (usat,x2)"}, {{1, 0}, {2, 0x8000}, {3, 0x00020000}},
         0, {{1, 0xFFFF0000}}, -1},
        {"two halves -= (ssat) read the accumulators unsigned", {"r1 -= r2.h,r2.l *|* r3.h,r3.l (ssat)"},
         {{1, 0x8000FFFF}, {2, 0x00010001}, {3, 0x00010001}}, 15, {{1, 0x7FFF7FFF}}, -1},
        {"two halves *|* (ssat,x2)", {"r1 = r2.h,r2.l *|* r3.h,r3.l (ssat,x2)"}, {{2, 0x80000100}, {3, 0x8000FF00}},
         0, {{1, 0x7FFF8000}}, -1},
        {"pair -= (ssat): signed accumulators", {"r3_r2 -= r4.h,r4.l *|* r5.h,r5.l (ssat)"},
         {{2, 0x7FFFFFFF}, {3, 0xFFFFFFFF}, {4, 0xFFFF0001}, {5, 0x00010001}}, 0, {{3, 0}, {2, 0x7FFFFFFE}}, -1},
        {"pair -= (usat) clamps at 0", {"r3_r2 -= r4.h,r4.l *|* r5.h,r5.l (usat)"},
         {{2, 0}, {3, 0xFFFFFFFF}, {4, 0x00010001}, {5, 0x00010001}}, 0, {{3, 0xFFFFFFFE}, {2, 0}}, -1},
        {"sum += (u) clamps at 0xffffffff", {"r3_r2 += sum(r4.h,r4.l *|* r5.h,r5.l) (u)"},
         {{2, 0xFFFFFFFF}, {3, 1}, {4, 0xFFFF0002}, {5, 0xFFFF0004}}, 15, {{3, 0xFFFE0002}, {2, 0xFFFFFFFF}}, -1},
        {"sum -= (s) clamps", {"r3_r2 -= sum(r4.h,r4.l *|* r5.h,r5.l) (s)"},
         {{2, 0x80000000}, {3, 0x7FFFFFFF}, {4, 0xFFFF0002}, {5, 0x00030004}}, 0, {{3, 0x7FFFFFFF}, {2, 0x80000000}},
         -1},
        {"halves * constant (usat) into a pair", {"r3_r2 = r4.h,r4.l *|* 511 (usat)"}, {{4, 0xFFFF0002}}, 0,
         {{3, 0x01FEFE01}, {2, 0x3FE}}, -1},
        {"halves * constant (ssat) into a pair", {"r3_r2 = r4.h,r4.l *|* -256 (ssat)"}, {{4, 0x80000001}}, 15,
         {{3, 0x00800000}, {2, 0xFFFFFF00}}, -1},
        {"pair += halves * constant (ssat): signed accumulators", {"r3_r2 += r4.h,r4.l *|* 1 (ssat)"},
         {{2, 0x80000000}, {3, 0xFFFFFFFF}, {4, 0x0001FFFF}}, 0, {{3, 0}, {2, 0x80000000}}, -1},
        // A lane compare's twin, named: the whole destination is its result, and a store after it
        // sees the old value.
        {"a compare twin over the load of its register", {"[r7+0] = r5", "r1 = cmp(r2 == r3) (v) ;; cmp.eq.rrr.v.p",
          "r1 = [r7+0]"}, {{1, 0x12345678}, {2, 0x11223344}, {3, 0x11003300}, {5, 0xCAFEBABE}, {7, D}}, 15,
         {{1, 0xFF00FF00}}, -1},
        {"a compare twin's store sees the old register", {"r1 = any(r2 == r3) (v) ;; any.eq.rrr.v.p", "[r7+4] = r1",
          "r6 = [r7+4]"}, {{1, 0x12345678}, {2, 1}, {3, 1}, {7, D}}, 0, {{1, 0xFFFFFFFF}, {6, 0x12345678}}, -1},
        {"a pair compare twin over the load of its odd register",
         {"[r7+0] = r5", "r1_r0 = cmps(r3_r2 < r5_r4) (v) ;; cmps.lt.ppp.v.p", "r1 = [r7+0]"},
         {{2, 0x80000001}, {3, 0x7FFF0005}, {4, 0x7FFF0001}, {5, 0x80000006}, {7, D}}, 0,
         {{0, 0xFFFF0000}, {1, 0x0000FFFF}}, -1},
        // Two loads and a multiply: words or a halfword first; the pointers step by the signed halves
        // of the increment register, in bytes; the loads use the original addresses.
        mem2("two words (u)", "r1_r0 = [r2 ++= r3.h]*[r4 ++= r3.l] (u)", 15, {{0, 0x00048006}, {1, 0xC001}}, 15),
        mem2("two words (s)", "r1_r0 = [r2 ++= r3.h]*[r4 ++= r3.l] (s)", 0, {{0, 0x00048006}, {1, 0xFFFF3FFF}}, 0),
        mem2("a halfword and a word (u)", "r1_r0 = h[r2 ++= r3.h]*[r4 ++= r3.l] (u)", 0,
             {{0, 0x00018006}, {1, 0x4001}}, 0),
        mem2("a halfword and a word (s)", "r1_r0 = h[r2 ++= r3.h]*[r4 ++= r3.l] (s)", 15,
             {{0, 0xFFFE8006}, {1, 0x3FFE}}, 15),
        mem2("two halfwords printed: the second load is a word (u)", "r1_r0 = h[r2 ++= r3.h]*h[r4 ++= r3.l] (u)", 0,
             {{0, 0x00018006}, {1, 0x4001}}, 0),
        mem2("two halfwords printed: the second load is a word (s)", "r1_r0 = h[r2 ++= r3.h]*h[r4 ++= r3.l] (s)", 0,
             {{0, 0xFFFE8006}, {1, 0x3FFE}}, 0),
        mem2("+= wraps with a carry, only C", "r1_r0 += [r2 ++= r3.h]*[r4 ++= r3.l] (u)", N | Z | V,
             {{0, 0x00048005}, {1, 0xC001}}, N | Z | C | V, {{0, 0xFFFFFFFF}, {1, 0xFFFFFFFF}}),
        mem2("-= below 0 borrows, only C", "r1_r0 -= [r2 ++= r3.h]*[r4 ++= r3.l] (u)", C | V,
             {{0, 0xFFFB7FFA}, {1, 0xFFFF3FFE}}, V, {{0, 0}, {1, 0}}),
        mem2("-= (s) without a borrow", "r1_r0 -= h[r2 ++= r3.h]*h[r4 ++= r3.l] (s)", 0,
             {{0, 0x00017FFA}, {1, 0x7FFFC001}}, C, {{0, 0}, {1, 0x80000000}}),
        mem2("+= (s) of a halfword", "r1_r0 += h[r2 ++= r3.h]*[r4 ++= r3.l] (s)", 0,
             {{0, 0xFFFE8007}, {1, 0x3FFE}}, 0, {{0, 1}, {1, 0}}),
        {"a halfword first load needs halfword alignment only", {"[r7+0] = r5", "[r7+8] = r6",
          "r1_r0 = h[r2 ++= r3.h]*[r4 ++= r3.l] (u)"},
         {{2, D + 2}, {3, 0x00020004}, {4, D + 8}, {5, 0x00018002}, {6, 0x80000003}, {7, D}}, 0,
         {{0, 0x80000003}, {1, 0}, {2, D + 4}, {4, D + 12}}, -1},
        {"a shared base keeps the first update", {"[r7+0] = r5", "r1_r0 = [r2 ++= r3.h]*[r2 ++= r3.l] (u)"},
         {{2, D}, {3, 0xFFFE0004}, {5, 0x00018002}, {7, D}}, 0, {{0, 0x40060004}, {1, 2}, {2, D - 2}}, -1},
        {"the pair write wins over a pointer in it", {"[r7+0] = r5", "[r7+8] = r6",
          "r1_r0 = [r0 ++= r3.h]*[r4 ++= r3.l] (u)"},
         {{0, D}, {3, 0xFFFE0004}, {4, D + 8}, {5, 0x00018002}, {6, 0x80000003}, {7, D}}, 0,
         {{0, 0x00048006}, {1, 0xC001}, {4, D + 12}}, -1},
        {"increments from a register of the result pair", {"[r7+0] = r5", "[r7+8] = r6",
          "r1_r0 = [r2 ++= r1.h]*[r4 ++= r1.l] (u)"},
         {{1, 0x0008FFFC}, {2, D}, {4, D + 8}, {5, 0x00018002}, {6, 0x80000003}, {7, D}}, 0,
         {{0, 0x00048006}, {1, 0xC001}, {2, D + 8}, {4, D + 4}}, -1},
        // A parallel twin: B reads the registers as they were; a half A writes stays, the other
        // half is what B loads.
        {"a twin's half over the load of its pair", {"[r7+0] = r5", "r1.h = sat8(r2.l) (u)  #", "r1 = [r7+0]"},
         {{1, 0x12345678}, {2, 0x0100}, {5, 0xCAFEBABE}, {7, D}}, C, {{1, 0x00FFBABE}}, C},
        {"a twin's word over the load of its pair", {"[r7+0] = r5", "r1 = sat16(r2) (u)  #", "r1 = [r7+0]"},
         {{1, 0x12345678}, {2, 0x00010000}, {5, 0xCAFEBABE}, {7, D}}, 0, {{1, 0xFFFF}}, 0},
        {"a twin's half that keeps its value stays over the load", {"[r7+0] = r5", "r1.l = umax(r2.l, r3.l)  #",
          "r1 = [r7+0]"}, {{1, 0x12345678}, {2, 0x5678}, {3, 1}, {5, 0xCAFEBABE}, {7, D}}, 0, {{1, 0xCAFE5678}}, -1},
        {"a twin's pair that keeps its value stays over the load", {"[r7+0] = r5", "r1_r0 += r2.h,r2.l *|* 0 (usat)  #",
          "r0 = [r7+0]"}, {{0, 0x11111111}, {1, 0x22222222}, {2, 0x00030004}, {5, 0xCAFEBABE}, {7, D}}, 0, {}, -1},
        {"a twin's store sees the old register", {"r1 = abs(r2)  #", "[r7+4] = r1", "r6 = [r7+4]"},
         {{1, 0x12345678}, {2, 0x80000000}, {7, D}}, 15, {{1, 0x7FFFFFFF}, {6, 0x12345678}}, -1},
        {"a twin's lanes over the load of its pair", {"[r7+0] = r5", "r1.l = r2.l >< r3  #", "r1 = [r7+0]"},
         {{1, 0x12345678}, {2, 0x8001}, {3, 0x1F}, {5, 0xCAFEBABE}, {7, D}}, 0, {{1, 0xCAFE4000}}, -1},
    };
}

// The float forms at the values their notes record: r1 = op(r2, r3), r1 also the accumulator or
// the kept half; the flags kept unless the form compares.
std::vector<Case> fpu_cases() {
    // Bit patterns, as the registers hold words. INF and NINF differ only in the sign bit.
    constexpr uint32_t ONE = 0x3F800000, TWO = 0x40000000, HALF = 0x3F000000, INF = 0x7F800000, NINF = 0xFF800000;
    // The two quiet NaNs differ only in sign, which the conversions to integers look at: ftoi
    // gives 0x7FFFFFFF for a positive NaN and 0x80000000 for the negative quiet one. MAXF is the
    // largest finite float.
    constexpr uint32_t QUIET = 0x7FC00000, NEG_QUIET = 0xFFC00000, SIGNALLING = 0x7F800001, MAXF = 0x7F7FFFFF;
    // INVALID has the same bits as SIGNALLING. The first name is used where the pattern is an
    // expected result, the second where it is an operand.
    constexpr uint32_t NEG0 = 0x80000000, INVALID = 0x7F800001;
    // A shorter row than Case, since each float form here reads at most r2, r3 and the old r1 and
    // writes at most r1. The loop at the end turns it into a Case.
    struct Row {
        const char* what;
        const char* line;
        // The order is the two operands, then r1 before, then r1 after. Forms with one operand
        // leave r3 at 0. For the fcmp rows, which have no destination, want is not looked at.
        uint32_t r2, r3, r1, want;
        uint32_t flags_in;
        // -1 means the flags stay as in flags_in. The compares, fmin and fmax give the exact flags
        // instead, as they replace all four.
        int64_t flags_out;
    };
    // Ties: 1.0 + 2^-24 lies halfway between 1.0 and the next float and goes to the even 1.0,
    // while the same step from 0x3F800001 goes up to 0x3F800002. The madd row multiplies 1 + 2^-23
    // by 1 - 2^-24, just under 1 + 2^-24; rounded first that is 1.0, and adding -1.0 gives exactly
    // 0, where a fused operation would leave a small rest. Rows such as "sub of equals" start r1
    // at 9, so an expected 0 cannot be a leftover.
    const Row rows[] = {
        // fcmp: less 8, equal 6, greater 2, unordered 3, whatever the flags were.
        {"fcmp less", "fcmp r2, r3", ONE, TWO, 0, 0, 15, N},
        {"fcmp of signed zeros", "fcmp r2, r3", 0, NEG0, 0, 0, 0, Z | C},
        {"fcmp greater, subnormals kept", "fcmp r2, r3", 1, 0x80000001, 0, 0, 15, C},
        {"fcmp with a negative NaN", "fcmp r2, r3", NEG_QUIET, ONE, 0, 0, 0, C | V},
        {"fcmp infinities", "fcmp r2, r3", NINF, MAXF, 0, 0, 0, N},
        // Conversions to integers: rounding, clamps, NaN by sign; the flags kept.
        {"ftoi (even) 2.5", "r1 = ftoi(r2) (even)", 0x40200000, 0, 0, 2, 15, -1},
        {"ftoi (even) 3.5", "r1 = ftoi(r2) (even)", 0x40600000, 0, 0, 4, 0, -1},
        {"ftoi (even) -2.5", "r1 = ftoi(r2) (even)", 0xC0200000, 0, 0, 0xFFFFFFFE, 0, -1},
        {"ftoi (even) 3e9 clamps", "r1 = ftoi(r2) (even)", 0x4F32D05E, 0, 0, 0x7FFFFFFF, 0, -1},
        {"ftoi (trunc) -2.5", "r1 = ftoi(r2) (trunc)", 0xC0200000, 0, 0, 0xFFFFFFFE, 0, -1},
        {"ftoi (trunc) of +inf", "r1 = ftoi(r2) (trunc)", INF, 0, 0, 0x7FFFFFFF, 0, -1},
        {"ftoi (trunc) of a negative NaN", "r1 = ftoi(r2) (trunc)", NEG_QUIET, 0, 0, 0x80000000, 0, -1},
        {"ftoi (trunc) of a signalling NaN", "r1 = ftoi(r2) (trunc)", SIGNALLING, 0, 0, 0x7FFFFFFF, 15, -1},
        {"ftoi (ceil) 2.5", "r1 = ftoi(r2) (ceil)", 0x40200000, 0, 0, 3, 0, -1},
        {"ftoi (ceil) of the least subnormal", "r1 = ftoi(r2) (ceil)", 1, 0, 9, 1, 0, -1},
        {"ftoi (floor) -2.5", "r1 = ftoi(r2) (floor)", 0xC0200000, 0, 0, 0xFFFFFFFD, 0, -1},
        {"ftoi (floor) of the least negative subnormal", "r1 = ftoi(r2) (floor)", 0x80000001, 0, 0, 0xFFFFFFFF, 0, -1},
        {"ftoi (even) of the least subnormal", "r1 = ftoi(r2) (even)", 0x80000001, 0, 9, 0, 0, -1},
        {"ftou (even) 2.5", "r1 = ftou(r2) (even)", 0x40200000, 0, 0, 2, 15, -1},
        {"ftou (trunc) of -1", "r1 = ftou(r2) (trunc)", 0xBF800000, 0, 9, 0, 0, -1},
        {"ftou (trunc) of a negative NaN", "r1 = ftou(r2) (trunc)", NEG_QUIET, 0, 9, 0, 0, -1},
        {"ftou (trunc) of 5e9", "r1 = ftou(r2) (trunc)", 0x4F9502F9, 0, 0, 0xFFFFFFFF, 0, -1},
        {"ftou (ceil) of the least subnormal", "r1 = ftou(r2) (ceil)", 1, 0, 0, 1, 0, -1},
        {"ftou (floor) of +inf", "r1 = ftou(r2) (floor)", INF, 0, 0, 0xFFFFFFFF, 0, -1},
        // From integers: ties to even.
        {"itof 16777217", "r1 = itof(r2)", 16777217, 0, 0, 0x4B800000, 15, -1},
        {"itof 16777219", "r1 = itof(r2)", 16777219, 0, 0, 0x4B800002, 0, -1},
        {"itof -16777217", "r1 = itof(r2)", 0xFEFFFFFF, 0, 0, 0xCB800000, 0, -1},
        {"itof INT32_MAX", "r1 = itof(r2)", 0x7FFFFFFF, 0, 0, 0x4F000000, 0, -1},
        {"itof INT32_MIN", "r1 = itof(r2)", 0x80000000, 0, 0, 0xCF000000, 0, -1},
        {"utof 0xffffffff", "r1 = utof(r2)", 0xFFFFFFFF, 0, 0, 0x4F800000, 15, -1},
        {"utof 0x80000000", "r1 = utof(r2)", 0x80000000, 0, 0, 0x4F000000, 0, -1},
        // To and from half precision.
        {"to half: 1", "r1.l = ftof(r2)", ONE, 0, 0x12340000, 0x12343C00, 15, -1},
        {"to half: 65504", "r1.l = ftof(r2)", 0x477FE000, 0, 0, 0x7BFF, 0, -1},
        {"to half: 65520 is infinity", "r1.l = ftof(r2)", 0x477FF000, 0, 0, 0x7C00, 0, -1},
        {"to half: 2^-24", "r1.l = ftof(r2)", 0x33800000, 0, 0, 0x0001, 0, -1},
        {"to half: 2^-25", "r1.l = ftof(r2)", 0x33000000, 0, 0xFFFF, 0, 0, -1},
        {"to half: a quiet NaN", "r1.l = ftof(r2)", 0x7FC00001, 0, 0, 0x7E00, 0, -1},
        {"to half: a signalling NaN", "r1.l = ftof(r2)", 0x7F800003, 0, 0, 0x7C01, 0, -1},
        {"to half: a negative quiet NaN", "r1.l = ftof(r2)", NEG_QUIET, 0, 0, 0xFE00, 0, -1},
        {"to half: -0", "r1.l = ftof(r2)", NEG0, 0, 0, 0x8000, 0, -1},
        {"from half: high half ignored", "r1 = ftof(r2.l)", 0xABCD3C00, 0, 0, ONE, 15, -1},
        {"from half: the least subnormal", "r1 = ftof(r2.l)", 0x0001, 0, 0, 0x33800000, 0, -1},
        {"from half: a quiet NaN", "r1 = ftof(r2.l)", 0x7E01, 0, 0, QUIET, 0, -1},
        {"from half: a negative signalling NaN", "r1 = ftof(r2.l)", 0xFC01, 0, 0, 0xFF800001, 0, -1},
        // Rounding to integral floats.
        {"ftof (even) 2.5", "r1 = ftof(r2) (even)", 0x40200000, 0, 0, TWO, 15, -1},
        {"ftof (even) 3.5", "r1 = ftof(r2) (even)", 0x40600000, 0, 0, 0x40800000, 0, -1},
        {"ftof (even) -0.4 keeps the sign", "r1 = ftof(r2) (even)", 0xBECCCCCD, 0, 0, NEG0, 0, -1},
        {"ftof (even) of a negative NaN", "r1 = ftof(r2) (even)", 0xFFC00001, 0, 0, NEG_QUIET, 0, -1},
        {"ftof (even) of a signalling NaN", "r1 = ftof(r2) (even)", SIGNALLING, 0, 0, QUIET, 0, -1},
        {"ftof (even) of -inf", "r1 = ftof(r2) (even)", NINF, 0, 0, NINF, 0, -1},
        {"ftof (trunc) -2.5", "r1 = ftof(r2) (trunc)", 0xC0200000, 0, 0, 0xC0000000, 0, -1},
        {"ftof (ceil) of the least subnormal", "r1 = ftof(r2) (ceil)", 1, 0, 0, ONE, 0, -1},
        {"ftof (ceil) of the least negative subnormal", "r1 = ftof(r2) (ceil)", 0x80000001, 0, 0, NEG0, 0, -1},
        {"ftof (floor) of the least negative subnormal", "r1 = ftof(r2) (floor)", 0x80000001, 0, 0, 0xBF800000, 0, -1},
        {"ftof (floor) of the least subnormal", "r1 = ftof(r2) (floor)", 1, 0, 9, 0, 0, -1},
        // Arithmetic: subnormals kept, ties to even, the one invalid result 0x7f800001.
        {"add of subnormals", "r1 = r2 + r3 (f)", 1, 1, 0, 2, 15, -1},
        {"add ties to even, down", "r1 = r2 + r3 (f)", ONE, 0x33800000, 0, ONE, 0, -1},
        {"add ties to even, up", "r1 = r2 + r3 (f)", 0x3F800001, 0x33800000, 0, 0x3F800002, 0, -1},
        {"add of a NaN", "r1 = r2 + r3 (f)", NEG_QUIET, ONE, 0, INVALID, 0, -1},
        {"add of opposite infinities", "r1 = r2 + r3 (f)", INF, NINF, 0, INVALID, 0, -1},
        {"add of -0 and -0", "r1 = r2 + r3 (f)", NEG0, NEG0, 0, NEG0, 0, -1},
        {"add of mixed zeros", "r1 = r2 + r3 (f)", NEG0, 0, 9, 0, 0, -1},
        {"sub into a subnormal", "r1 = r2 - r3 (f)", 0x00800000, 1, 0, 0x007FFFFF, 15, -1},
        {"sub of like infinities", "r1 = r2 - r3 (f)", INF, INF, 0, INVALID, 0, -1},
        {"-inf - inf", "r1 = r2 - r3 (f)", NINF, INF, 0, NINF, 0, -1},
        {"sub of equals", "r1 = r2 - r3 (f)", ONE, ONE, 9, 0, 0, -1},
        {"-0 - +0", "r1 = r2 - r3 (f)", NEG0, 0, 0, NEG0, 0, -1},
        {"mul of the least subnormal by 0.5", "r1 = r2 * r3 (f)", 1, HALF, 9, 0, 15, -1},
        {"mul of 3 subnormal units by 0.5", "r1 = r2 * r3 (f)", 3, HALF, 0, 2, 0, -1},
        {"mul of zero and infinity", "r1 = r2 * r3 (f)", 0, INF, 0, INVALID, 0, -1},
        {"mul overflows to a signed infinity", "r1 = r2 * r3 (f)", 0xFF7FFFFF, TWO, 0, NINF, 0, -1},
        {"mul keeps the zero's sign", "r1 = r2 * r3 (f)", 0xBF800000, 0, 0, NEG0, 0, -1},
        {"div of the least subnormal by 2", "r1 = r2 / r3 (f)", 1, TWO, 9, 0, 15, -1},
        {"div of 3 subnormal units by 2", "r1 = r2 / r3 (f)", 3, TWO, 0, 2, 0, -1},
        {"0 / 0", "r1 = r2 / r3 (f)", 0, 0, 0, INVALID, 0, -1},
        {"inf / inf", "r1 = r2 / r3 (f)", INF, NINF, 0, INVALID, 0, -1},
        {"1 / -0", "r1 = r2 / r3 (f)", ONE, NEG0, 0, NINF, 0, -1},
        {"-1 / inf", "r1 = r2 / r3 (f)", 0xBF800000, INF, 0, NEG0, 0, -1},
        // fmin and fmax set the flags as fcmp; NaN and signed-zero choices.
        {"fmin less", "r1 = fmin(r2, r3)", ONE, TWO, 0, ONE, 15, N},
        {"fmin with one NaN first", "r1 = fmin(r2, r3)", QUIET, ONE, 0, ONE, 0, C | V},
        {"fmin with one NaN second", "r1 = fmin(r2, r3)", ONE, NEG_QUIET, 0, ONE, 0, C | V},
        {"fmin of two NaNs takes t", "r1 = fmin(r2, r3)", 0x7FC00001, 0xFF800002, 0, 0xFF800002, 0, C | V},
        {"fmin of +0 and -0", "r1 = fmin(r2, r3)", 0, NEG0, 9, NEG0, 0, Z | C},
        {"fmin of -0 and +0", "r1 = fmin(r2, r3)", NEG0, 0, 9, NEG0, 15, Z | C},
        {"fmax greater", "r1 = fmax(r2, r3)", TWO, ONE, 0, TWO, 0, C},
        {"fmax of two NaNs takes t", "r1 = fmax(r2, r3)", SIGNALLING, 0xFFC00005, 0, 0xFFC00005, 0, C | V},
        {"fmax of -0 and +0", "r1 = fmax(r2, r3)", NEG0, 0, 9, 0, 0, Z | C},
        {"fmax of +0 and -0", "r1 = fmax(r2, r3)", 0, NEG0, 9, 0, 0, Z | C},
        // Multiply-accumulate: the product rounded first.
        {"madd rounds the product first", "r1 += r2 * r3 (f)", 0x3F800001, 0x3F7FFFFF, 0xBF800000, 0, 15, -1},
        {"madd of an overflowing product", "r1 += r2 * r3 (f)", MAXF, TWO, 0xFF7FFFFF, INF, 0, -1},
        {"madd of -0 and -0", "r1 += r2 * r3 (f)", NEG0, ONE, NEG0, NEG0, 0, -1},
        {"madd with a NaN accumulator", "r1 += r2 * r3 (f)", ONE, ONE, NEG_QUIET, INVALID, 0, -1},
        {"madd of zero times infinity onto infinity", "r1 += r2 * r3 (f)", 0, INF, INF, INVALID, 0, -1},
        {"msub rounds the product first", "r1 -= r2 * r3 (f)", 0x3F800001, 0x3F7FFFFF, ONE, 0, 15, -1},
        {"msub of an overflowing product", "r1 -= r2 * r3 (f)", MAXF, TWO, MAXF, NINF, 0, -1},
        {"msub of -0 from -0", "r1 -= r2 * r3 (f)", NEG0, ONE, NEG0, 0, 0, -1},
        {"msub of like infinities", "r1 -= r2 * r3 (f)", INF, ONE, INF, INVALID, 0, -1},
    };
    std::vector<Case> v;
    // Lines with a result begin with "r1", so a first letter of "f" picks out the fcmp rows. Those
    // get no expected registers, which means that r1 must keep its start value. A new form without
    // a destination that begins with another letter would need this test widened.
    for (const Row& r : rows)
        v.push_back({r.what, {r.line}, {{1, r.r1}, {2, r.r2}, {3, r.r3}}, r.flags_in,
                     r.line[0] == 'f' ? Regs{} : Regs{{1, r.want}}, r.flags_out});
    return v;
}

// Builds the list on the first call and returns the same one afterwards. The test relies on that:
// it reads the list several times and pairs programs with rows by index, and a second build would
// also draw new label numbers.
const std::vector<Case>& cases() {
    // A function-local static set by a lambda that is called at once, so that the rows from the
    // other functions can be appended before the list becomes const.
    static const std::vector<Case> list = [] {
    // Some values worked out: reti keeps 0x12345679 & 0x07FFFFFE = 0x02345678. The shift count
    // 0x36 has the low six bits 54, which is -10 signed, so 0x80000000 goes right to 0x200000.
    // sextra at p:28 with l:8 finds only the four bits 28 to 31, here 8, and does not extend them.
    // The brev add carries towards bit 0, so 0x40000000 twice gives 0x20000000. Registers that
    // should read 0 start at 9 where the row checks the read.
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
    // The loop keeps the returned vector alive until it ends, so moving the rows out of it is
    // sound and avoids copying their strings. The order of these loops sets the index of each row.
    for (Case& k : branch_cases()) list.push_back(std::move(k));
    for (Case& k : if_block_cases()) list.push_back(std::move(k));
    for (Case& k : long_form_cases()) list.push_back(std::move(k));
    for (Case& k : dsp_cases()) list.push_back(std::move(k));
    for (Case& k : fpu_cases()) list.push_back(std::move(k));
    // This is the list local to the lambda, which hides the static one of the same name; its value
    // initialises the static.
    return list;
    }();
    return list;
}

}  // namespace

// Compares the whole visible state after each program: registers, flags and the three stack
// pointers. A row therefore fails for a side effect it does not list as well as for a wrong
// result.
TEST(ChipRecord, EveryTierGivesTheRecordedResult) {
    // programs[i] is the code of cases()[i]. The run below passes the same i to the rig, so both
    // must be walked in one order and nothing may be left out here.
    std::vector<std::vector<std::string>> programs;
    for (const Case& k : cases()) programs.push_back(k.code);
    for (const Tier& t : tiers()) {
        // Each tier gets a rig of its own, so no state passes from one tier to the next. Within a
        // tier the rig is shared by all rows.
        TierRig rig(programs);
        for (size_t i = 0; i < cases().size(); ++i) {
            const Case& k = cases()[i];
            // Zero for each register that the row does not name.
            std::array<uint32_t, 16> r{};
            for (auto [n, v] : k.in) r[n] = v;
            // Set before each run, because the rig's cpu is reused and the row before may have
            // moved a pointer: after "sp = uspn" the next row would otherwise start with sp at
            // 0x1C30000.
            rig.cpu.sp = SP;
            rig.cpu.usp = USP;
            rig.cpu.ssp = SSP;
            // The expectation starts as a copy of the inputs, and the row's out pairs then replace
            // single registers. An instruction that also writes a register the row does not
            // mention is caught by this.
            std::array<uint32_t, 16> want = r;
            for (auto [n, v] : k.out) want[n] = v;
            // c refers to the rig's state, not to a copy, so all checks of this row have to come
            // before the next run.
            const Cpu& c = rig.run(t, i, r, k.flags_in);
            // r10 and r14 take their expected value from the result itself, so they cannot fail
            // here. A row that lists either of them in out would check nothing for that register.
            want[10] = c.r[10];
            want[14] = c.r[14];
            // The registers are compared as one array, so a failure prints all sixteen of both
            // sides. The flags in the message are the input flags as a decimal number, which
            // identifies rows that differ only in them.
            EXPECT_EQ(c.r, want) << k.what << " (flags " << k.flags_in << ") / " << t.what;
            // Any negative value stands for "unchanged" and selects the input flags. A row with
            // flags_in 15 and flags_out -1 expects 15.
            EXPECT_EQ(c.flags, k.flags_out < 0 ? k.flags_in : uint32_t(k.flags_out)) << k.what << " / " << t.what;
            EXPECT_EQ(c.sp, k.sp_out < 0 ? SP : uint32_t(k.sp_out)) << k.what << " / " << t.what;
            EXPECT_EQ(c.usp, k.usp_out < 0 ? USP : uint32_t(k.usp_out)) << k.what << " / " << t.what;
            EXPECT_EQ(c.ssp, k.ssp_out < 0 ? SSP : uint32_t(k.ssp_out)) << k.what << " / " << t.what;
        }
    }
}

}  // namespace zt9::core

namespace zt9::core {
namespace {

// A parallel twin writing registers, read from its reference example with the registers moved
// below r7 (r7 is the load and store base): the twin's text, its plain form's text, the register
// the next instruction loads or stores, and the bits the twin writes there.
struct Twin {
    // The twin's id ends in ".p", and the plain form has the same id without it. Both texts carry
    // their id after ";;", so that the assembler takes exactly these two encodings.
    std::string id, twin, plain;
    // The number of the first register named in the text, which for a pair such as r3_r2 is the
    // high one.
    unsigned d;
    // A set bit means that the twin's result stays there, and a clear bit that the following load
    // decides: 0xFFFF0000 for r1.h, 0xFFFFFFFF for a whole register or a pair.
    uint32_t written;
};

// Takes the reference examples one by one, renames their registers, and keeps the first example of
// each form that starts with a destination register, touches no memory and still assembles as twin
// and as plain form. An example that fails at some step is skipped without marking its form as
// done, so that a later example of the same form can still serve.
std::vector<Twin> twins() {
    std::vector<Twin> out;
    // Ids already taken. Entries are added only at the very end of the loop, when an example has
    // passed all tests.
    std::vector<std::string> seen;
    for (const testkit::Example& e : testkit::examples()) {
        const std::string id(e.form);
        if (!id.ends_with(".p") || std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        // The table row of this form, needed for its hw field. It stays null when the table does
        // not have the id, and the test below must check that before reading through it.
        const isa::IsaEntry* row = nullptr;
        for (const isa::IsaEntry& r : isa::table())
            if (r.ref_id == id) row = &r;
        // Left out are ids with no table row, rows whose hw field is not HW_NONE, and ids that
        // begin with "copex".
        if (!row || row->hw != isa::HW_NONE || id.starts_with("copex")) continue;
        std::string text;
        bool usable = true;
        // Copies the text while renaming registers: r10 to r15 become r0 to r5, and r0 to r6 stay.
        // "r13_r12 = r4" turns into "r3_r2 = r4". Two registers can fall together, as r12 and r2
        // do; that does no harm, because the expected values come from running the plain form of
        // the same text.
        for (size_t i = 0; i < e.text.size(); ++i) {
            const char ch = e.text[i];
            // An "r" starts a register name only when a digit follows and no letter stands before
            // it, so an "r" inside a mnemonic is left alone. The underscore of a pair is not a
            // letter, so its second register is renamed too.
            if (ch == 'r' && i + 1 < e.text.size() && std::isdigit(uint8_t(e.text[i + 1])) &&
                (i == 0 || !std::isalpha(uint8_t(e.text[i - 1])))) {
                size_t j = i + 1;
                unsigned n = 0;
                while (j < e.text.size() && std::isdigit(uint8_t(e.text[j]))) n = n * 10 + unsigned(e.text[j++] - '0');
                // r7 would clash with the base register, and r8 and r9 are neither below r7 nor
                // moved there by taking off 10. One such register rules the whole example out,
                // though the loop still runs to its end.
                if (n >= 7 && n < 10) usable = false;
                text += fmt::format("r{}", n >= 10 ? n - 10 : n);
                // j stands on the first character after the number, and the ++i of the loop goes
                // there from j - 1. Leaving i as it was would copy the digits a second time.
                i = j - 1;
            } else {
                text += ch;
            }
        }
        // Wanted are texts that begin with a destination register, as d is read from there. A "["
        // means that the form itself uses memory, and with random registers its address would be
        // random as well.
        if (!usable || text.size() < 2 || text[0] != 'r' || !std::isdigit(uint8_t(text[1])) ||
            text.find('[') != std::string::npos)
            continue;
        // A trailing "#" marks a twin in the text. Without it and the spaces before it, "r1 =
        // abs(r2)  #" becomes the plain "r1 = abs(r2)".
        std::string plain = text;
        while (!plain.empty() && (plain.back() == '#' || plain.back() == ' ')) plain.pop_back();
        const std::string dest = text.substr(0, text.find(' '));
        // std::stoi stops at the first character that is not a digit, so "1.h" gives 1 and "3_r2"
        // gives 3. The test above has made sure that a digit follows the "r", as stoi would throw
        // without one.
        const unsigned d = unsigned(std::stoi(dest.substr(1)));
        // The full mask also covers a pair. Its high register is the one that gets loaded, and the
        // twin writes the whole of it.
        uint32_t written = 0xFFFFFFFFu;
        if (dest.ends_with(".h")) written = 0xFFFF0000u;
        if (dest.ends_with(".l")) written = 0x0000FFFFu;
        // A byte destination ends in ".b" and a digit: "r1.b2" gives 0xFF << 16, or 0x00FF0000.
        // The size is tested first, so that the indexes counted from the end stay inside the
        // string.
        if (dest.size() > 3 && dest[dest.size() - 3] == '.' && dest[dest.size() - 2] == 'b')
            written = 0xFFu << (8 * (dest.back() - '0'));
        // Cutting the last two characters takes ".p" off the id and leaves the name of the plain
        // form.
        Twin t{id, text + " ;; " + id, plain + " ;; " + id.substr(0, id.size() - 2), d, written};
        try {
            // Registers some fields cannot name after the move (r8..r15 only) leave the example out.
            const std::vector<std::string> lines = {t.twin, t.plain};
            // The bytes are not used; the call is only there to see whether both lines assemble.
            // Without this trial, one bad example would make the programs of the whole test fail
            // to build.
            testkit::assemble(tiertest::FLASH, lines);
        } catch (const std::runtime_error&) {
            // Comes before the id is put in seen, which leaves the form open for another example.
            continue;
        }
        seen.push_back(id);
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace

// Each twin computes as its plain form; the 16-bit load or store after it reads the registers as
// they were; a load into the twin's destination leaves the twin's result, except in the half (or
// bytes) the twin does not write, which are the loaded value's.
TEST(ChipRecord, EveryTwinIssuesWithTheNextLoadOrStoreAsRecorded) {
    const std::vector<Twin> list = twins();
    // The filters in twins() drop examples without a word. This stops the test if a change to
    // them, or to the examples, leaves so few twins that the loops below would pass while checking
    // little.
    ASSERT_GT(list.size(), 300u);
    std::vector<std::vector<std::string>> programs;
    // Three programs for each twin, in fixed order: 3 * i is the plain form alone, 3 * i + 1 the
    // twin and a load, 3 * i + 2 the twin and a store. The runs below compute their index from
    // this, so a fourth program would change all of them.
    for (const Twin& t : list) {
        programs.push_back({t.plain});
        // The load goes into the register the twin writes, the one case where the two instructions
        // compete for a result.
        programs.push_back({t.twin, fmt::format("r{} = [r7+0]", t.d)});
        // The store takes that same register, which shows whether it reads the value from before
        // or after the twin. It writes at offset 4, so the word that the load uses stays as it is.
        programs.push_back({t.twin, fmt::format("[r7+4] = r{}", t.d)});
    }
    for (const Tier& tier : tiers()) {
        TierRig rig(programs);
        // Seeded anew for each tier, and the draws below come in the same order, so twin i meets
        // the same registers, flags and word in each tier. A mismatch in one tier alone then
        // points at that tier and not at the values.
        testkit::Rng rng{0x7717};
        for (size_t i = 0; i < list.size(); ++i) {
            const Twin& t = list[i];
            std::array<uint32_t, 16> r{};
            // All sixteen registers get random values, the ones the twin does not use included, so
            // that an unwanted write is likely to be seen.
            for (auto& v : r) v = uint32_t(rng.next());
            r[3] &= 0x8000001F;  // counts of the shifts in range now and then
            // Has to follow the random fill, which would overwrite it. The twins cannot change r7
            // as their destination, since their registers were moved below it.
            r[7] = tiertest::DATA;
            // The flags are drawn before the word. Changing the order of the draws changes the
            // values for all twins that follow.
            const uint32_t flags = uint32_t(rng.below(16)), word = uint32_t(rng.next());
            // The registers are copied here, because run returns the rig's own cpu and the next
            // run overwrites it. This run of the plain form supplies the expected values for the
            // two twin runs; the test has no results of its own for the forms.
            const std::array<uint32_t, 16> plain = rig.run(tier, 3 * i, r, flags).r;
            // Saved for the same reason, as both later runs are compared with it.
            const uint32_t plain_flags = rig.cpu.flags;

            // The word must be in memory before the load runs, and it is written anew for each
            // twin. Being random, it is unlikely to equal what the twin computes.
            rig.bus.write32(tiertest::DATA, word);
            const Cpu& loaded = rig.run(tier, 3 * i + 1, r, flags);
            std::array<uint32_t, 16> want = plain;
            // Takes the bits that the twin writes from the plain result and the others from the
            // loaded word. For r1.h with a plain result of 0x00FF5678 and the word 0xCAFEBABE,
            // this gives 0x00FFBABE. With a full mask nothing of the load remains.
            want[t.d] = (plain[t.d] & t.written) | (word & ~t.written);
            // Unlike the test above, this one compares r10 and r14 too, as the expected side comes
            // from a run in the same rig. It must be checked before the next run, which changes
            // what loaded refers to.
            EXPECT_EQ(loaded.r, want) << t.twin << " then a load / " << tier.what;
            // The load must leave the flags as the twin set them, and the twin must set them as
            // the plain form does.
            EXPECT_EQ(loaded.flags, plain_flags) << t.twin << " / " << tier.what;

            const Cpu& stored = rig.run(tier, 3 * i + 2, r, flags);
            // A store writes no register, so the twin followed by a store must leave exactly the
            // registers of the plain form alone.
            EXPECT_EQ(stored.r, plain) << t.twin << " then a store / " << tier.what;
            // Memory must hold the start value of the register, not the twin's result. For a twin
            // whose result happens to equal the old value the two cannot be told apart, but the
            // random inputs make that rare.
            EXPECT_EQ(rig.bus.read32(tiertest::DATA + 4), r[t.d]) << t.twin << " then a store / " << tier.what;
            EXPECT_EQ(stored.flags, plain_flags) << t.twin << " / " << tier.what;
        }
    }
}

}  // namespace zt9::core

namespace zt9::core {
namespace {

// A bus that counts the chip resets instructions ask for.
struct ResetBus : testkit::ChipBus {
    // Starts at 0 for each bus, so the count belongs to a single program.
    int resets = 0;
    // Only counts. The cpu and the memory are left as they are, so the test can go on after the
    // call and look at the number.
    void reset_by_instruction() { ++resets; }
};

}  // namespace

// The float branches on "!=", "u==", "uno" and "ord" reset the chip on every operand pair tried
// there (1.0 and 1.0, 2.0 and 1.0, a quiet NaN and 1.0), as the unnamed conditions do.
TEST(ChipRecord, FloatBranchesOnUnnamedConditionsResetTheChip) {
    const char* const lines[] = {"iff (r1 != r2) goto 0", "iff (r1 u== r2) goto 0", "iff (r1 uno r2) goto 0",
                                 "iff (r1 ord r2) goto 0", "if (r1 ?? r2) goto 0 ;; bunknown.rr.l.4to7"};
    // Equal, greater and unordered operands. Between them each of the four float conditions is
    // once true and once false: "ord", for example, holds for the first two pairs and fails for
    // the NaN. The reset therefore does not depend on how the condition would turn out.
    const std::pair<uint32_t, uint32_t> pairs[] = {{0x3F800000, 0x3F800000}, {0x40000000, 0x3F800000},
                                                   {0x7FC00000, 0x3F800000}};
    // Five lines, three operand pairs and both values of force_slow give 30 runs.
    for (const char* line : lines)
        for (auto [a, b] : pairs)
            for (bool slow : {true, false}) {
                // A new bus for each run, so that the count checked below cannot include a reset
                // from an earlier one.
                ResetBus bus;
                // The assembler takes a span of strings, so the literal needs a std::string that
                // lives through the call; the span covers just this one.
                const std::string text = line;
                bus.load(tiertest::FLASH, testkit::assemble(tiertest::FLASH, std::span(&text, 1)));
                // The cpu starts at the address where the instruction was just loaded.
                Cpu cpu{tiertest::FLASH};
                // Set before the step, so that the reset is asked for with the slow path forced
                // and without it.
                cpu.force_slow = slow;
                cpu.r[1] = a;
                cpu.r[2] = b;
                // One step runs the single instruction that was loaded. Anything after it in
                // memory is not part of the program, so the test must not run on.
                auto s = step_one(cpu, bus);
                // The step itself must succeed: the reset is reported through the bus and not as a
                // failure of the step. The assertion ends the test at once, as the count would
                // mean little after a failed step.
                ASSERT_TRUE(s) << line;
                // Exactly one, so asking twice for the reset fails as well as not asking at all.
                // The message shows both operands as decimal words.
                EXPECT_EQ(bus.resets, 1) << line << " with " << a << ", " << b;
            }
}

}  // namespace zt9::core
