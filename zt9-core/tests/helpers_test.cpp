/*
 * Checks the shift-flag, saturating-shift, FPU and condition helpers with tables of hand-worked
 * inputs and results, one loop per table. Floats travel as raw 32-bit patterns from the table,
 * through the helper, to an integer comparison, so the sign of a zero and the exact NaN pattern
 * count as part of the result. The FPU tables share one record and one checking function, while
 * the float-condition tests share one list of operand pairs whose relation indexes a truth row.
 * The family tests tie two helpers together: the condition named for a family must agree with the
 * direct evaluation of that family. The tables are constant and no state passes between tests, so
 * their order is free.
 */
#include "zt9/core/helpers.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>

namespace zt9::core {
namespace {

// Copies the bits without converting the value: f(1.0f) is 0x3F800000, not 1. Comparing these
// words tells -0 from +0 and lets a NaN equal itself, neither of which a float comparison does.
uint32_t f(float v) { return std::bit_cast<uint32_t>(v); }

// A NaN because the exponent is all ones and the fraction is nonzero; its top fraction bit is
// clear, unlike in the quiet patterns below. Kept as an integer so that no float operation can
// alter it.
constexpr uint32_t NAN_ARITH = 0x7F800001u;
constexpr uint32_t QNAN = 0x7FC00000u;
// Differs from QNAN in the sign bit alone, which decides the result when a NaN is converted to an
// integer.
constexpr uint32_t NEG_QNAN = 0xFFC00000u;
constexpr uint32_t POS_ZERO = 0x00000000u;
constexpr uint32_t NEG_ZERO = 0x80000000u;
constexpr uint32_t POS_INF = 0x7F800000u;
constexpr uint32_t NEG_INF = 0xFF800000u;

// ---------------------------------------------------------------- shifts

struct ShiftCase {
    ShiftOp op;
    // The result is an input here: set_shift_flags is handed the shifted value and derives N and Z
    // from it, so a wrong value in this column would test the wrong thing.
    uint32_t value, count, result;
    // The incoming flags matter because V passes through in every row, and C does too when the
    // count is 0.
    uint32_t flags_in, flags_out;
};

TEST(ShiftFlags, CarryIsTheLastBitShiftedOutAndNZFollowTheResult) {
    constexpr uint32_t N = 8, Z = 4, C = 2, V = 1;
    // First row traced: shifting 0x80000000 left by 1 pushes bit 31 out, so C is set; the result
    // is 0, so Z is set; V was set on entry and stays. Several rows enter with C opposite to the
    // expected carry, which shows that C is rewritten and not merely left alone.
    const ShiftCase cases[] = {
        // Shl: carry is bit (32 - count), bit 0 once count reaches 32.
        {ShiftOp::Shl, 0x80000000, 1, 0x00000000, V, Z | C | V},
        {ShiftOp::Shl, 0x40000000, 1, 0x80000000, C, N},
        {ShiftOp::Shl, 0x00000002, 31, 0x00000000, 0, Z | C},
        {ShiftOp::Shl, 0x00000001, 31, 0x80000000, C, N},
        {ShiftOp::Shl, 0x00000001, 32, 0x00000000, 0, Z | C},
        {ShiftOp::Shl, 0x00000001, 33, 0x00000000, 0, Z | C},
        {ShiftOp::Shl, 0xFFFFFFFE, 33, 0x00000000, C, Z},
        {ShiftOp::Shl, 0x00000001, 0xFFFFFFFF, 0x00000000, 0, Z | C},
        // Shr and Sar: carry is bit (count - 1), bit 31 once count reaches 32.
        {ShiftOp::Shr, 0x00000001, 1, 0x00000000, 0, Z | C},
        {ShiftOp::Shr, 0x00000002, 1, 0x00000001, C, 0},
        {ShiftOp::Shr, 0x40000000, 31, 0x00000000, 0, Z | C},
        {ShiftOp::Shr, 0x80000000, 31, 0x00000001, C, 0},
        {ShiftOp::Shr, 0x80000000, 32, 0x00000000, V, Z | C | V},
        {ShiftOp::Shr, 0x80000000, 40, 0x00000000, 0, Z | C},
        {ShiftOp::Shr, 0x7FFFFFFF, 40, 0x00000000, C, Z},
        {ShiftOp::Sar, 0xFFFFFFFE, 1, 0xFFFFFFFF, C, N},
        {ShiftOp::Sar, 0x80000000, 40, 0xFFFFFFFF, 0, N | C},
        {ShiftOp::Sar, 0x40000000, 31, 0x00000000, 0, Z | C},
        // Count 0 keeps C (and V); N and Z still follow the result.
        {ShiftOp::Shl, 0xFFFFFFFF, 0, 0xFFFFFFFF, C, N | C},
        {ShiftOp::Shr, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, N},
        {ShiftOp::Sar, 0x00000005, 0, 0x00000005, N | Z | C | V, C | V},
        {ShiftOp::Shl, 0x00000000, 0, 0x00000000, N, Z},
        // Bits outside the four flags do not survive.
        {ShiftOp::Shr, 0x00000004, 2, 0x00000001, 0xF0 | V, V},
    };
    for (const auto& c : cases) {
        // The helper updates the flags in place, so it works on a copy of the constant table
        // entry.
        uint32_t flags = c.flags_in;
        set_shift_flags(flags, c.op, c.value, c.count, c.result);
        // The whole word is compared, not just the four flags; this is what catches leftover high
        // bits in the 0xF0 row.
        EXPECT_EQ(flags, c.flags_out)
            << "op " << int(c.op) << " value " << std::hex << c.value << " count " << std::dec
            << c.count << " flags in " << c.flags_in;
    }
}

// ---------------------------------------------------------------- qasl

TEST(Qasl, ShiftsAndSaturatesToTheI32Range) {
    constexpr int32_t MAX = std::numeric_limits<int32_t>::max();
    constexpr int32_t MIN = std::numeric_limits<int32_t>::min();
    struct Case {
        int32_t a;
        // Unsigned, so 0xFFFFFFFF is a huge left shift and not a shift by -1.
        uint32_t shift;
        int32_t expected;
    };
    // Results are those of an unlimited-width shift, clamped at the end. For example 3 << 30 is
    // 3221225472, above 2147483647, so it becomes MAX, while -2 << 30 is exactly -2147483648 and
    // needs no clamping. Counts of 32 and more saturate by the sign of the value, but zero stays
    // zero for any count listed.
    const Case cases[] = {
        {0, 40, 0},
        {0, 0xFFFFFFFF, 0},
        {-1, 0, -1},
        {0x12345, 4, 0x123450},
        {-0x12345, 4, -0x123450},
        {1, 30, 0x40000000},
        {1, 31, MAX},
        {-1, 31, MIN},
        {-2, 30, MIN},             // exactly the most negative value
        {-3, 30, MIN},
        {3, 30, MAX},
        {0x40000000, 1, MAX},
        {0x3FFFFFFF, 1, 0x7FFFFFFE},
        {-0x40000000, 1, MIN},
        {-0x40000001, 1, MIN},
        {1, 32, MAX},
        {-3, 32, MIN},
        {7, 0xFFFFFFFF, MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qasl(c.a, c.shift), c.expected) << c.a << " <<< " << c.shift;
    }
}

// ---------------------------------------------------------------- fpu_d

struct FpuCase {
    // Operands and result are raw words, read according to op: float patterns for arithmetic,
    // plain integers on one side of a conversion. Rows for operations with fewer operands put 0 in
    // y and acc.
    uint32_t op, x, y, acc, expected;
};

// Compares bits, so an expected NaN must match in sign and payload as well. EXPECT_EQ does not
// stop the test, so later rows still run after a mismatch, and the hex message identifies the row.
void check_fpu(const FpuCase& c) {
    EXPECT_EQ(fpu_d(c.op, c.x, c.y, c.acc), c.expected)
        << std::hex << "op 0x" << c.op << " x 0x" << c.x << " y 0x" << c.y << " acc 0x" << c.acc;
}

TEST(FpuD, ArithmeticAndItsNaNPattern) {
    // 1 + 2^-12 squared is 1 + 2^-11 + 2^-24, a tie that rounds to 1 + 2^-11:
    // a fused multiply-add would keep the 2^-24.
    const uint32_t e = f(1.0f + 0x1p-12f);
    // The rounded value of e * e. As acc for op 8 it cancels the product exactly, giving +0; a
    // product kept unrounded would leave -2^-24 instead.
    const uint32_t sq = f(1.0f + 0x1p-11f);
    // The same cancellation for op 7, which adds the product to acc; without the intermediate
    // rounding the result would be +2^-24.
    const uint32_t neg_sq = f(-(1.0f + 0x1p-11f));
    // Ops 0 to 3 are add, subtract, multiply and divide. Overflow and division of a nonzero value
    // by zero give a signed infinity, while invalid cases such as infinity minus infinity give the
    // fixed NaN. In the op 8 row with x and acc both infinite, the NaN arises in the final
    // subtraction, not in the product.
    const FpuCase cases[] = {
        {0, f(1.5f), f(2.25f), 0, f(3.75f)},
        {1, f(1.0f), f(3.0f), 0, f(-2.0f)},
        {2, f(-1.5f), f(4.0f), 0, f(-6.0f)},
        {3, f(1.0f), f(4.0f), 0, f(0.25f)},
        {3, f(1.0f), POS_ZERO, 0, POS_INF},
        {3, f(-1.0f), POS_ZERO, 0, NEG_INF},
        {0, f(3.0e38f), f(3.0e38f), 0, POS_INF},
        {1, f(1.0f), f(1.0f), 0, POS_ZERO},
        // Every NaN result becomes 0x7F800001, whatever produced it.
        {3, POS_ZERO, POS_ZERO, 0, NAN_ARITH},
        {3, POS_INF, NEG_INF, 0, NAN_ARITH},
        {1, POS_INF, POS_INF, 0, NAN_ARITH},
        {2, POS_ZERO, NEG_INF, 0, NAN_ARITH},
        {0, QNAN, f(1.0f), 0, NAN_ARITH},
        {2, f(2.0f), 0xFFC01234, 0, NAN_ARITH},
        // Fused forms: x * y + acc and acc - x * y, rounded twice.
        {7, f(2.0f), f(3.0f), f(1.0f), f(7.0f)},
        {8, f(2.0f), f(3.0f), f(10.0f), f(4.0f)},
        {7, e, e, neg_sq, POS_ZERO},
        {8, e, e, sq, POS_ZERO},
        {7, f(2.0f), f(3.0f), QNAN, NAN_ARITH},
        {7, POS_INF, POS_ZERO, f(1.0f), NAN_ARITH},
        {8, POS_INF, f(1.0f), POS_INF, NAN_ARITH},
        {8, f(1.0f), f(1.0f), POS_INF, POS_INF},
    };
    for (const auto& c : cases) check_fpu(c);
}

TEST(FpuD, MinimumAndMaximum) {
    // Op 5 is the minimum and op 6 the maximum. The zero rows need a look at the sign, because -0
    // and +0 compare equal as floats and a plain less-than would return whichever operand its
    // fallback picks. Unlike in arithmetic, a NaN that is returned keeps its bits: 0x7F800005 with
    // 0xFFC00007 gives 0xFFC00007.
    const FpuCase cases[] = {
        {5, f(1.0f), f(2.0f), 0, f(1.0f)},
        {5, f(2.0f), f(-1.0f), 0, f(-1.0f)},
        {5, NEG_INF, f(3.0f), 0, NEG_INF},
        {6, f(1.0f), f(2.0f), 0, f(2.0f)},
        {6, f(-1.0f), f(-2.0f), 0, f(-1.0f)},
        {6, f(5.0f), POS_INF, 0, POS_INF},
        // -0 is the smaller zero, whichever side it is on.
        {5, POS_ZERO, NEG_ZERO, 0, NEG_ZERO},
        {5, NEG_ZERO, POS_ZERO, 0, NEG_ZERO},
        {6, POS_ZERO, NEG_ZERO, 0, POS_ZERO},
        {6, NEG_ZERO, POS_ZERO, 0, POS_ZERO},
        // A NaN yields the other operand; two NaNs yield y, pattern untouched.
        {5, QNAN, f(1.0f), 0, f(1.0f)},
        {5, f(1.0f), NEG_QNAN, 0, f(1.0f)},
        {6, QNAN, f(-2.0f), 0, f(-2.0f)},
        {6, f(-2.0f), QNAN, 0, f(-2.0f)},
        {5, 0xFFC00001, 0x7FC00123, 0, 0x7FC00123},
        {6, 0x7F800005, 0xFFC00007, 0, 0xFFC00007},
    };
    for (const auto& c : cases) check_fpu(c);
}

TEST(FpuD, ConversionToSignedInteger) {
    // Bits 4 and 5 of op choose the rounding: 0 nearest, 1 toward zero, 2 up, 3 down; so 0x1A
    // truncates 2.9 to 2 and 0x3F rounds it down. The 0.49999997 row rules out adding 0.5 and
    // taking the floor, since that float sum rounds to 1. 2147483520 is the largest float below
    // 2^31 and must convert exactly, not saturate.
    const FpuCase cases[] = {
        // Nearest, ties to even (op 4 and 9..0x0F).
        {4, f(2.5f), 0, 0, 2},
        {4, f(3.5f), 0, 0, 4},
        {4, f(-2.5f), 0, 0, uint32_t(-2)},
        {4, f(-3.5f), 0, 0, uint32_t(-4)},
        {4, f(0.49999997f), 0, 0, 0},
        {4, f(2.6f), 0, 0, 3},
        {9, f(2.5f), 0, 0, 2},
        {0x0F, f(-1.5f), 0, 0, uint32_t(-2)},
        // Toward zero, up, down.
        {0x10, f(-2.5f), 0, 0, uint32_t(-2)},
        {0x1A, f(2.9f), 0, 0, 2},
        {0x20, f(2.1f), 0, 0, 3},
        {0x20, f(-2.9f), 0, 0, uint32_t(-2)},
        {0x30, f(-2.1f), 0, 0, uint32_t(-3)},
        {0x3F, f(2.9f), 0, 0, 2},
        {0x30, f(-0.5f), 0, 0, 0xFFFFFFFF},
        // NaN by its sign, saturation at both ends.
        {4, QNAN, 0, 0, 0x7FFFFFFF},
        {0x10, NEG_QNAN, 0, 0, 0x80000000},
        {0x20, 0x7F800001, 0, 0, 0x7FFFFFFF},
        {4, f(2147483520.0f), 0, 0, 0x7FFFFF80},
        {4, f(2147483648.0f), 0, 0, 0x7FFFFFFF},
        {0x20, f(1.0e10f), 0, 0, 0x7FFFFFFF},
        {4, POS_INF, 0, 0, 0x7FFFFFFF},
        {4, f(-2147483648.0f), 0, 0, 0x80000000},
        {0x30, f(-2147483904.0f), 0, 0, 0x80000000},
        {4, NEG_INF, 0, 0, 0x80000000},
    };
    for (const auto& c : cases) check_fpu(c);
}

TEST(FpuD, ConversionToUnsignedInteger) {
    // The same two rounding bits apply to ops 0x40 to 0x7F. 4294967040 is the largest float below
    // 2^32 and converts exactly to 0xFFFFFF00; 2^32 itself already saturates. A NaN goes to the
    // end of the range that its sign points to, which for a negative one is 0.
    const FpuCase cases[] = {
        {0x40, f(2.5f), 0, 0, 2},
        {0x4C, f(3.5f), 0, 0, 4},
        {0x50, f(2.9f), 0, 0, 2},
        {0x60, f(2.1f), 0, 0, 3},
        {0x70, f(2.9f), 0, 0, 2},
        {0x40, f(3.0e9f), 0, 0, 3000000000u},
        {0x40, f(4294967040.0f), 0, 0, 0xFFFFFF00},
        {0x40, f(4294967296.0f), 0, 0, 0xFFFFFFFF},
        {0x40, f(5.0e9f), 0, 0, 0xFFFFFFFF},
        {0x7F, POS_INF, 0, 0, 0xFFFFFFFF},
        // Negative values give 0, even where rounding up would reach 0 anyway.
        {0x40, f(-1.0f), 0, 0, 0},
        {0x60, f(-0.5f), 0, 0, 0},
        {0x40, f(-3.0e9f), 0, 0, 0},
        {0x40, NEG_INF, 0, 0, 0},
        {0x40, QNAN, 0, 0, 0xFFFFFFFF},
        {0x50, NEG_QNAN, 0, 0, 0},
    };
    for (const auto& c : cases) check_fpu(c);
}

TEST(FpuD, RoundingToAnIntegralFloat) {
    // The result stays a float, so a value rounded to zero keeps its sign: -0.5 gives -0.
    // 8388607.5 lies midway between two integers and goes to the even 8388608; from 2^23 upward
    // floats have no fraction left. The low digit of op is ignored in rows such as 0x8E and 0x9E,
    // but 0x8F and 0x9F are integer conversions, tested separately.
    const FpuCase cases[] = {
        {0x80, f(2.5f), 0, 0, f(2.0f)},
        {0x80, f(3.5f), 0, 0, f(4.0f)},
        {0x80, f(0.49999997f), 0, 0, POS_ZERO},
        {0x80, f(-0.5f), 0, 0, NEG_ZERO},
        {0x80, f(8388607.5f), 0, 0, f(8388608.0f)},
        {0x80, f(8388606.5f), 0, 0, f(8388606.0f)},
        {0x80, f(16777218.0f), 0, 0, f(16777218.0f)},
        {0x8E, f(-1.5f), 0, 0, f(-2.0f)},
        {0x90, f(-2.7f), 0, 0, f(-2.0f)},
        {0x9E, f(2.7f), 0, 0, f(2.0f)},
        {0xA0, f(2.1f), 0, 0, f(3.0f)},
        {0xA0, f(-0.5f), 0, 0, NEG_ZERO},
        {0xB0, f(-1.5f), 0, 0, f(-2.0f)},
        {0xB0, f(1.5f), 0, 0, f(1.0f)},
        // The rounding is (op >> 4) & 3 here too.
        {0xC0, f(-3.5f), 0, 0, f(-4.0f)},
        {0xD0, f(-3.9f), 0, 0, f(-3.0f)},
        {0xE0, f(2.1f), 0, 0, f(3.0f)},
        {0xF0, f(2.9f), 0, 0, f(2.0f)},
        {0x80, POS_INF, 0, 0, POS_INF},
        {0xB0, NEG_INF, 0, 0, NEG_INF},
        // NaN becomes the quiet NaN with x's sign.
        {0x80, 0x7F800001, 0, 0, QNAN},
        {0xA0, 0xFFC00005, 0, 0, NEG_QNAN},
    };
    for (const auto& c : cases) check_fpu(c);
}

TEST(FpuD, IntegerToFloat) {
    // Here x is a plain integer, signed for 0x8F and unsigned for 0x9F, so 0xFFFFFFFF is -1 or
    // 4294967295. Above 2^24 not every integer fits a float, and ties go to the even significand:
    // 16777217 falls to 16777216, whereas 16777219 rises to 16777220.
    const FpuCase cases[] = {
        {0x8F, 0xFFFFFFFF, 0, 0, f(-1.0f)},
        {0x9F, 0xFFFFFFFF, 0, 0, f(4294967296.0f)},
        {0x8F, 0x80000000, 0, 0, f(-2147483648.0f)},
        {0x9F, 0x80000000, 0, 0, f(2147483648.0f)},
        {0x8F, 16777217, 0, 0, f(16777216.0f)},
        {0x8F, 16777219, 0, 0, f(16777220.0f)},
        {0x9F, 7, 0, 0, f(7.0f)},
    };
    for (const auto& c : cases) check_fpu(c);
}

// ---------------------------------------------------------------- conditions

// Pairs of single-precision patterns by the relation between them.
enum Rel { Less, Equal, Greater, Unordered };

struct FloatPair {
    // As an example of the trap, -2.0f is 0xC0000000 and -1.0f is 0xBF800000: compared as signed
    // or unsigned integers the first is greater, yet as a float it is less.
    uint32_t a, b;
    // Also used as an index into a Truth row, so the order of the enumerators must match the order
    // of the columns.
    Rel rel;
};

// Chosen so that comparing the patterns as signed or unsigned integers gives
// other answers than comparing the floats.
const FloatPair FLOAT_PAIRS[] = {
    {f(1.0f), f(2.0f), Less},
    {f(-1.0f), f(1.0f), Less},
    {f(-2.0f), f(-1.0f), Less},
    {NEG_INF, POS_INF, Less},
    {f(2.0f), f(1.0f), Greater},
    {f(-1.0f), f(-2.0f), Greater},
    {f(1.5f), f(1.5f), Equal},
    {POS_ZERO, NEG_ZERO, Equal},
    {QNAN, f(1.0f), Unordered},
    {f(1.0f), NEG_QNAN, Unordered},
    {QNAN, QNAN, Unordered},
    {0x7F800001, POS_INF, Unordered},
};

// Expected truth for Less, Equal, Greater, Unordered.
using Truth = std::array<bool, 4>;

TEST(Fcond, EachConditionOnEachRelation) {
    // Adjacent float rows are exact complements. The U conditions are therefore true for unordered
    // operands and the others false, which is why the opposite of FLt is FUge and not FGe.
    const std::pair<Cond, Truth> table[] = {
        {Cond::FEq, {false, true, false, false}},
        {Cond::FUne, {true, false, true, true}},
        {Cond::FLt, {true, false, false, false}},
        {Cond::FUge, {false, true, true, true}},
        {Cond::FLe, {true, true, false, false}},
        {Cond::FUgt, {false, false, true, true}},
        {Cond::FGe, {false, true, true, false}},
        {Cond::FUlt, {true, false, false, true}},
        {Cond::FGt, {false, false, true, false}},
        {Cond::FUle, {true, true, false, true}},
        // Integer conditions fall back to "not greater".
        {Cond::Eq, {true, true, false, true}},
        {Cond::GeS, {true, true, false, true}},
    };
    for (const auto& [cond, truth] : table) {
        for (const auto& p : FLOAT_PAIRS) {
            EXPECT_EQ(fcond(cond, p.a, p.b), truth[p.rel])
                << "cond " << int(cond) << std::hex << " a 0x" << p.a << " b 0x" << p.b;
        }
    }
}

TEST(CmpCond, FloatFamiliesAreOrderedTestsWithUnorderedComplements) {
    // Columns are the family, its condition, its inverted condition, and the truth of the plain
    // form. Families 12 and 15 share one meaning.
    const std::tuple<uint32_t, Cond, Cond, Truth> table[] = {
        {8, Cond::FEq, Cond::FUne, {false, true, false, false}},
        {9, Cond::FLt, Cond::FUge, {true, false, false, false}},
        {10, Cond::FLe, Cond::FUgt, {true, true, false, false}},
        {11, Cond::FGe, Cond::FUlt, {false, true, true, false}},
        {12, Cond::FGt, Cond::FUle, {false, false, true, false}},
        {15, Cond::FGt, Cond::FUle, {false, false, true, false}},
    };
    for (const auto& [fam, plain, inverted, truth] : table) {
        EXPECT_EQ(cond_of_fam(fam, false), plain) << "fam " << fam;
        EXPECT_EQ(cond_of_fam(fam, true), inverted) << "fam " << fam;
        for (const auto& p : FLOAT_PAIRS) {
            EXPECT_EQ(cmp_cond(fam, false, p.a, p.b), truth[p.rel])
                << "fam " << fam << std::hex << " a 0x" << p.a << " b 0x" << p.b;
            // Inversion negates the final answer, unordered pairs included: family 9 on a NaN is
            // false, so inverted it is true.
            EXPECT_EQ(cmp_cond(fam, true, p.a, p.b), !truth[p.rel])
                << "fam " << fam << " inverted" << std::hex << " a 0x" << p.a << " b 0x" << p.b;
        }
    }
}

// The meaning of an integer condition, written out from its name.
bool int_cond(Cond c, uint32_t a, uint32_t b) {
    // Reinterprets the same bits as two's complement: 0xFFFFFFFF becomes -1, so 1 is below it
    // unsigned but above it signed.
    auto sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
    switch (c) {
    case Cond::Eq: return a == b;
    case Cond::Ne: return a != b;
    case Cond::LtU: return a < b;
    case Cond::GtU: return a > b;
    case Cond::LeU: return a <= b;
    case Cond::GeU: return a >= b;
    case Cond::LtS: return sa < sb;
    case Cond::GtS: return sa > sb;
    case Cond::LeS: return sa <= sb;
    case Cond::GeS: return sa >= sb;
    // Recording a failure matters because the returned false could happen to equal the expected
    // value and hide a float condition returned for an integer family.
    default: ADD_FAILURE() << "not an integer condition: " << int(c); return false;
    }
}

TEST(CmpCond, IntegerFamilies) {
    // Pairs: equal; less unsigned but greater signed; the reverse; plainly less.
    const std::array<std::pair<uint32_t, uint32_t>, 4> pairs = {{
        {5, 5}, {1, 0xFFFFFFFF}, {0xFFFFFFFF, 1}, {3, 7}}};
    // These truth rows are indexed by position in pairs, not by Rel. The last pair is needed to
    // tell signed greater from unsigned less: both give false, true, false on the first three, but
    // 3 and 7 separate them. Families 3, 6 and 7 expect the same answers as family 2.
    const std::pair<uint32_t, Truth> table[] = {
        {0, {true, false, false, false}},  // a == b
        {1, {true, false, true, false}},   // a >= b unsigned
        {2, {false, true, false, false}},  // a > b signed
        {3, {false, true, false, false}},
        {4, {false, false, true, false}},  // a > b unsigned
        {5, {true, true, false, false}},   // a >= b signed
        {6, {false, true, false, false}},
        {7, {false, true, false, false}},
    };
    for (const auto& [fam, truth] : table) {
        for (size_t i = 0; i < pairs.size(); ++i) {
            auto [a, b] = pairs[i];
            for (bool invert : {false, true}) {
                // On booleans, != acts as exclusive or, so invert flips the expected value: family
                // 0 on 5 and 5 expects true plain and false inverted.
                bool expected = truth[i] != invert;
                EXPECT_EQ(cmp_cond(fam, invert, a, b), expected)
                    << "fam " << fam << " invert " << invert << std::hex << " a 0x" << a
                    << " b 0x" << b;
                // The named condition of the family says the same.
                EXPECT_EQ(int_cond(cond_of_fam(fam, invert), a, b), expected)
                    << "cond_of_fam(" << fam << ", " << invert << ")";
            }
        }
    }
}

}  // namespace
}  // namespace zt9::core
