// Flag, shift and floating-point helpers shared by every execution tier.
//
// The single-step paths, the fast block loop and the JIT's run-time helpers
// all call these instead of computing the results their own way: they hold
// the core's exact edge behaviour (NaN patterns, saturation, the carry of long
// shifts). Every function is a leaf over plain values, allocates nothing and
// can be called from generated code with 32-bit arguments.
#pragma once

#include <cstdint>

namespace zt9::core {

// Conditions of compares, branches and if-blocks. The first ten compare two
// u32 values (U unsigned, S signed); the last ten compare single-precision
// values given as bit patterns (see fcond). Each ordered float condition is
// followed by its unordered complement.
enum class Cond : uint8_t {
    Eq, Ne, LtU, GtU, LeU, GeU, LtS, GtS, LeS, GeS,
    FEq, FUne, FLt, FUge, FLe, FUgt, FGe, FUlt, FGt, FUle,
};

// The shift whose flags set_shift_flags computes.
enum class ShiftOp : uint8_t { Shl, Shr, Sar };

// Condition of a compare-and-branch or if-block family; invert selects the
// complement.
//
//   fam        invert = false   invert = true
//   0          Eq               Ne
//   1          GeU              LtU
//   2, 3, 6, 7 GtS              LeS
//   4          GtU              LeU
//   5          GeS              LtS
//   8          FEq              FUne
//   9          FLt              FUge
//   10         FLe              FUgt
//   11         FGe              FUlt
//   12         FGt              FUle
//
// Families 8..12 are the floating-point families: the plain form is the
// ordered test (false on NaN), the inverted form its unordered complement.
// Families above 12 have no meaning of their own and are treated as 12.
constexpr Cond cond_of_fam(uint32_t fam, bool invert) {
    if (fam >= 8) {
        uint32_t k = fam > 12 ? 4 : fam - 8;
        return static_cast<Cond>(static_cast<uint32_t>(Cond::FEq) + 2 * k + (invert ? 1 : 0));
    }
    switch (fam) {
    case 0: return invert ? Cond::Ne : Cond::Eq;
    case 1: return invert ? Cond::LtU : Cond::GeU;
    case 4: return invert ? Cond::LeU : Cond::GtU;
    case 5: return invert ? Cond::LtS : Cond::GeS;
    default: return invert ? Cond::LeS : Cond::GtS;  // 2, 3, 6, 7
    }
}

// The count of a shift or rotate taken from a register: only its low 8 bits count (0x100
// shifts by 0, 0x105 by 5), and a count above `limit` acts as `limit` (32 for words, 64 for
// pairs, 16 for halfword lanes). Every tier takes register counts through this.
constexpr uint32_t reg_shift_count(uint32_t reg, uint32_t limit = 32) {
    const uint32_t n = reg & 0xFF;
    return n < limit ? n : limit;
}

// Flags after a shift, on the 4-bit flags word (N 8, Z 4, C 2, V 1). value
// is the operand before shifting, count the unclamped shift count, result the
// shifted value. C is the last bit shifted out (kept when count is 0; bit 0
// for Shl and bit 31 for the right shifts when count is 32 or more), N and Z
// follow result, V is kept. Only the four flag bits survive in the returned
// word.
uint32_t shift_flags(uint32_t flags, ShiftOp op, uint32_t value, uint32_t count, uint32_t result);

// shift_flags applied in place to a flags word.
inline void set_shift_flags(uint32_t& flags, ShiftOp op, uint32_t value, uint32_t count,
                            uint32_t result) {
    flags = shift_flags(flags, op, value, count, result);
}

// Saturating arithmetic left shift: a << shift clamped to the i32 range.
// A shift above 31 saturates every non-zero a; 0 stays 0.
int32_t qasl(int32_t a, uint32_t shift);

// One operation of the floating-point unit (only the low 8 bits of op count).
// x and y are the operands and acc the old destination (the accumulator of
// the fused forms 7 and 8); all are single-precision bit patterns, or
// integers for the int-to-float conversions 0x8F and 0x9F. The result is a
// float pattern or, for the float-to-int conversions (below 0x80 except
// 0..3 and 5..8), an integer.
//
//   0 add, 1 sub, 2 mul, 3 div, 7 x*y+acc, 8 acc-x*y (rounded after the
//     product and after the sum); a NaN result of these is 0x7F800001
//   5 min, 6 max: a NaN operand yields the other; -0 is below +0
//   4, 9..0x3F  to i32, 0x40..0x7F to u32, saturating
//   0x80..0xFF  (but 0x8F, 0x9F) round to an integral float
//   0x8F i32 to float, 0x9F u32 to float
// The rounding of the conversions is (op >> 4) & 3: 0 to nearest (ties to
// even), 1 toward zero, 2 up, 3 down.
uint32_t fpu_d(uint32_t op, uint32_t x, uint32_t y, uint32_t acc);

// The condition of family fam (see cond_of_fam) on two 32-bit values.
bool cmp_cond(uint32_t fam, bool invert, uint32_t a, uint32_t b);

// A floating-point condition on two single-precision patterns. Ordered
// conditions are false when either value is NaN, the FU ones true. An integer
// condition is evaluated as FUle.
bool fcond(Cond cond, uint32_t a, uint32_t b);

}  // namespace zt9::core
