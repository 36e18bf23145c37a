// Integer forms of the arithmetic, logic, shift, bit and multiply families that no pre-decoded
// operation covers: rotates (plain and through the carry), saturating and signed-count shifts,
// 64-bit pair shifts and rotates, rounding narrow shifts of a pair, lane shifts, bit-reversed
// adds, bit counts and byte swaps, single-bit logic, register-described bit fields, 32 x 32 -> 64
// multiplies with accumulate or subtract, byte-lane multiply-accumulate, 64 / 32 division and
// the multiply forms that read their operands from memory with post-increment.
//
// The rows whose canonical syntax the core executes through its own operations are left to it:
// their prepare answers false, row by row.
#include "zt9/core/forms.hpp"
#include "zt9/core/helpers.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>

namespace zt9::core {

namespace {

using isa::IsaEntry;

// ---------------------------------------------------------------- rows left to the core

constexpr std::string_view CORE_SYNTAX[] = {
    "R = R", "R = #i", "R = #h", "R = R + R", "R = R - R", "R = R & R", "R = R | R", "R = R ^ R",
    "R = R * R", "R = R + #i", "R = R - #i", "R = R & #i", "R = R | #i", "R = R ^ #i", "R = R * #i",
    "R = R + #h", "R = R - #h", "R = R & #h", "R = R | #h", "R = R ^ #h", "R = #i - R", "R = #h - R",
    "R += R", "R -= R", "R &= R", "R |= R", "R ^= R", "R *= R", "R += #i", "R -= #i", "R &= #i",
    "R |= #i", "R ^= #i", "R *= #i", "R += #h", "R -= #h", "R &= #h", "R |= #h", "R ^= #h",
    "R = R << #i", "R = R >> #i", "R = R >>> #i", "R = R << R", "R = R >> R", "R = R >>> R",
    "R <<= #i", "R >>= #i", "R >>>= #i", "R <<= R", "R >>= R", "R >>>= R", "R = smin(R, R)",
    "R = smax(R, R)", "R = umin(R, R)", "R = umax(R, R)", "R = abs(R)", "R = clz(R)", "R = rev8(R)",
    "R = R + R + c", "R = R - R - !c", "R = R / R (s)", "R = R / R (u)", "R = R % R (s)",
    "R = R % R (u)", "R = R.b0 (u)", "R = R.b0 (s)", "R = R.b1 (u)", "R = R.b2 (u)", "R = R.b3 (u)",
    "R = R.l (u)", "R = R.l (s)", "R = R.h (u)", "R = R.h (s)", "R = sextra(R, p:#i, l:#i)",
    "R = uextra(R, p:#i, l:#i)", "R <= insert(R, p:#i, l:#i)", "R = sp + #i", "sp += #i",
};

// The row's canonical syntax without the paired-issue mark.
std::string_view plain_canon(const IsaEntry& row) {
    std::string_view c = row.canon;
    if (c.ends_with(" #")) c.remove_suffix(2);
    return c;
}

bool core_executes(const IsaEntry& row) {
    std::string_view c = plain_canon(row);
    return std::find(std::begin(CORE_SYNTAX), std::end(CORE_SYNTAX), c) != std::end(CORE_SYNTAX);
}

// A row is taken when the core does not execute it itself and it has the operand slots the
// form's exec reads (so exec never indexes past them).
template <size_t Slots>
bool prep(const IsaEntry& row, FormParams& p) {
    if (core_executes(row) || row.slots.size() < Slots) return false;
    p = FormParams{};
    return true;
}

// Rounding narrow shifts: a = 1 for the arithmetic shift (>>>), b = the tie mode
// (0 up, 1 even, 2 away from zero, 3 toward zero).
template <size_t Slots>
bool prep_round_shift(const IsaEntry& row, FormParams& p) {
    if (!prep<Slots>(row, p)) return false;
    std::string_view s = plain_canon(row);
    constexpr std::string_view MODES[] = {"(up)", "(even)", "(round)", "(zero)"};
    uint32_t mode = 4;
    for (uint32_t k = 0; k < 4; ++k)
        if (s.ends_with(MODES[k])) mode = k;
    bool arith = s.find(" >>> ") != std::string_view::npos;
    bool logical = s.find(" >> ") != std::string_view::npos;
    if (mode == 4 || arith == logical) return false;
    p.a = arith ? 1 : 0;
    p.b = mode;
    return true;
}

// ---------------------------------------------------------------- operands and flags

constexpr FormOutcome DONE{FormStatus::Done, 0};

inline uint32_t reg(const IsaEntry& row, uint64_t w, size_t k) { return uint32_t(row.slots[k].value(w)) & 15; }
// A pair slot: the even register of the pair.
inline uint32_t pair(const IsaEntry& row, uint64_t w, size_t k) { return uint32_t(row.slots[k].value(w)) & 14; }
inline int64_t imm(const IsaEntry& row, uint64_t w, size_t k) { return row.slots[k].value(w); }

inline uint64_t get_pair(const Cpu& cpu, uint32_t n) { return uint64_t(cpu.r[n + 1]) << 32 | cpu.r[n]; }
inline void set_pair(Cpu& cpu, uint32_t n, uint64_t v) {
    cpu.r[n] = uint32_t(v);
    cpu.r[n + 1] = uint32_t(v >> 32);
}

inline uint32_t nz_of(uint32_t v) { return v == 0 ? PSR_Z : (v & 0x80000000u) ? PSR_N : 0; }
// N and Z from the result; C and V kept.
inline void set_nz(Cpu& cpu, uint32_t v) { cpu.flags = (cpu.flags & (PSR_C | PSR_V)) | nz_of(v); }
// Only C written.
inline void set_c(Cpu& cpu, bool c) { cpu.flags = (cpu.flags & ~PSR_C) | (c ? PSR_C : 0); }
inline bool carry_in(const Cpu& cpu) { return (cpu.flags & PSR_C) != 0; }

// ---------------------------------------------------------------- plain results

FormOutcome exec_nop(Cpu&, const FormMem&, const IsaEntry&, const FormParams&, uint64_t, uint32_t) { return DONE; }

FormOutcome exec_reset(Cpu&, const FormMem&, const IsaEntry&, const FormParams&, uint64_t, uint32_t) {
    return FormOutcome{FormStatus::Reset, 0};
}

uint32_t op_not(uint32_t x) { return ~x; }
uint32_t op_rev16(uint32_t x) { return ((x & 0x00FF00FFu) << 8) | ((x >> 8) & 0x00FF00FFu); }
uint32_t op_revs(uint32_t x) {
    uint16_t h = uint16_t(((x & 0xFF) << 8) | ((x >> 8) & 0xFF));
    return uint32_t(int32_t(int16_t(h)));
}
uint32_t op_cls(uint32_t x) { return uint32_t(std::countl_zero(int32_t(x) < 0 ? ~x : x)); }
uint32_t op_zcmp(uint32_t x) { return x == 0 ? 0 : int32_t(x) < 0 ? 0xFFFFFFFFu : 1; }

// rd = F(rs); N and Z from the result, C and V kept.
template <uint32_t (*F)(uint32_t)>
FormOutcome exec_unary(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    uint32_t v = F(cpu.r[reg(row, w, 1)]);
    cpu.r[reg(row, w, 0)] = v;
    set_nz(cpu, v);
    return DONE;
}

// rd.l = (even register of the pair).l; rd.h and the flags kept.
FormOutcome exec_low_half_of_pair(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w,
                                  uint32_t) {
    uint32_t d = reg(row, w, 0);
    cpu.r[d] = (cpu.r[d] & 0xFFFF0000u) | (cpu.r[pair(row, w, 1)] & 0xFFFFu);
    return DONE;
}

// rd = rs & ~rt.
FormOutcome exec_bic(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    uint32_t v = cpu.r[reg(row, w, 1)] & ~cpu.r[reg(row, w, 2)];
    cpu.r[reg(row, w, 0)] = v;
    set_nz(cpu, v);
    return DONE;
}

enum class BitOp { Or, Xor, And, AndNot };

// rd = rs op (1 << rt): slots rd, rs, the constant 1, rt; the bit number is rt's low 5 bits.
template <BitOp Op>
FormOutcome exec_bit(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    uint32_t s = cpu.r[reg(row, w, 1)];
    uint32_t m = 1u << (cpu.r[reg(row, w, 3)] & 31);
    uint32_t v = Op == BitOp::Or ? s | m : Op == BitOp::Xor ? s ^ m : Op == BitOp::And ? s & m : s & ~m;
    cpu.r[reg(row, w, 0)] = v;
    set_nz(cpu, v);
    return DONE;
}

// rd = rs * modified immediate, low 32 bits.
FormOutcome exec_mul_imm(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    uint32_t v = cpu.r[reg(row, w, 1)] * uint32_t(imm(row, w, 2));
    cpu.r[reg(row, w, 0)] = v;
    set_nz(cpu, v);
    return DONE;
}

inline uint32_t bit_reverse(uint32_t x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    return std::byteswap(x);
}

// rd += rs with the carries running from bit 31 down: rev(rev(rd) + rev(rs)). C and V come from
// the reversed addition, N and Z from the real result.
FormOutcome exec_add_brev(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    uint32_t d = reg(row, w, 0);
    uint32_t a = bit_reverse(cpu.r[d]);
    uint32_t b = bit_reverse(cpu.r[reg(row, w, 1)]);
    uint32_t sum = a + b;
    bool c = sum < a;
    bool v = ((a ^ sum) & (b ^ sum)) >> 31;
    uint32_t res = bit_reverse(sum);
    cpu.r[d] = res;
    cpu.flags = nz_of(res) | (c ? PSR_C : 0) | (v ? PSR_V : 0);
    return DONE;
}

// ---------------------------------------------------------------- 32-bit shifts and rotates

// Saturating left shift; count 0 keeps the value and C. C is the last bit shifted out of the
// operand, N and Z follow the result, V is kept.
inline void shl3_to(Cpu& cpu, uint32_t d, uint32_t value, uint32_t count) {
    uint32_t res = count == 0 ? value : uint32_t(qasl(int32_t(value), count));
    cpu.flags = shift_flags(cpu.flags, ShiftOp::Shl, value, count, res);
    cpu.r[d] = res;
}

// R <<<= R: a register count.
FormOutcome exec_shl3_compound(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w,
                               uint32_t) {
    uint32_t d = reg(row, w, 0);
    shl3_to(cpu, d, cpu.r[d], reg_shift_count(cpu.r[reg(row, w, 1)]));
    return DONE;
}

// R = R <<< #i (1..32).
FormOutcome exec_shl3_imm(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    shl3_to(cpu, reg(row, w, 0), cpu.r[reg(row, w, 1)], uint32_t(imm(row, w, 2)) & 63);
    return DONE;
}

// R = R <<< R: a register count.
FormOutcome exec_shl3_reg(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    shl3_to(cpu, reg(row, w, 0), cpu.r[reg(row, w, 1)], reg_shift_count(cpu.r[reg(row, w, 2)]));
    return DONE;
}

// R = R >< R: shift by the low 6 bits of rt read as a signed number, left when positive, right
// (zero fill) when negative.
FormOutcome exec_signed_shift(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w,
                              uint32_t) {
    uint32_t v = cpu.r[reg(row, w, 1)];
    int32_t k = int32_t(cpu.r[reg(row, w, 2)] & 63);
    if (k >= 32) k -= 64;
    uint32_t res;
    if (k >= 0) {
        res = v << k;
        cpu.flags = shift_flags(cpu.flags, ShiftOp::Shl, v, uint32_t(k), res);
    } else {
        uint32_t n = uint32_t(-k);
        res = n >= 32 ? 0 : v >> n;
        cpu.flags = shift_flags(cpu.flags, ShiftOp::Shr, v, n, res);
    }
    cpu.r[reg(row, w, 0)] = res;
    return DONE;
}

// Rotate right; N and Z from the result, C and V kept.
inline void ror_to(Cpu& cpu, uint32_t d, uint32_t v, uint32_t n) {
    uint32_t res = std::rotr(v, int(n & 31));
    cpu.r[d] = res;
    set_nz(cpu, res);
}

FormOutcome exec_ror_imm(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    ror_to(cpu, reg(row, w, 0), cpu.r[reg(row, w, 1)], uint32_t(imm(row, w, 2)));
    return DONE;
}

// The count is taken modulo 32.
FormOutcome exec_ror_reg(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    ror_to(cpu, reg(row, w, 0), cpu.r[reg(row, w, 1)], cpu.r[reg(row, w, 2)]);
    return DONE;
}

// The 33 bits (C, v) rotated right by n (0..32); N and Z from the low 32 bits, C the new top
// bit, V kept.
inline void cyc_to(Cpu& cpu, uint32_t d, uint32_t v, uint32_t n) {
    uint64_t x = (uint64_t(carry_in(cpu)) << 32) | v;
    if (n != 0) x = ((x >> n) | (x << (33 - n))) & 0x1FFFFFFFFull;
    uint32_t res = uint32_t(x);
    cpu.r[d] = res;
    cpu.flags = nz_of(res) | ((x >> 32) ? PSR_C : 0) | (cpu.flags & PSR_V);
}

FormOutcome exec_cyc_imm(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    cyc_to(cpu, reg(row, w, 0), cpu.r[reg(row, w, 1)], std::min<uint32_t>(uint32_t(imm(row, w, 2)) & 63, 32));
    return DONE;
}

// A register count: above 32 it rotates by 32.
FormOutcome exec_cyc_reg(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    cyc_to(cpu, reg(row, w, 0), cpu.r[reg(row, w, 1)], reg_shift_count(cpu.r[reg(row, w, 2)]));
    return DONE;
}

// R = R >> #i (vb): each byte shifted right (zero fill) by 0..7 on its own; flags kept.
FormOutcome exec_lsr_bytes(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    uint32_t n = uint32_t(imm(row, w, 2)) & 7;
    uint32_t keep = (0xFFu >> n) * 0x01010101u;
    cpu.r[reg(row, w, 0)] = (cpu.r[reg(row, w, 1)] >> n) & keep;
    return DONE;
}

// ---------------------------------------------------------------- bit fields described by a register

enum class Field { Insert, Unsigned, Signed };

// p = rt[12:8], l = rt[4:0]; bits of the field past bit 31 do not exist (they read as 0 and
// are not written). N and Z from the result, C and V kept.
template <Field F>
FormOutcome exec_field(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    uint32_t d = reg(row, w, 0);
    uint32_t s = cpu.r[reg(row, w, 1)];
    uint32_t t = cpu.r[reg(row, w, 2)];
    uint32_t p = (t >> 8) & 31;
    uint32_t l = t & 31;
    uint32_t ones = (1u << l) - 1;  // l <= 31
    uint32_t res;
    if constexpr (F == Field::Insert) {
        uint32_t m = ones << p;
        res = (cpu.r[d] & ~m) | ((s << p) & m);
    } else {
        res = (s >> p) & ones;
        if (F == Field::Signed && l != 0 && ((res >> (l - 1)) & 1)) res |= ~ones;
    }
    cpu.r[d] = res;
    set_nz(cpu, res);
    return DONE;
}

// ---------------------------------------------------------------- 64-bit pairs: shifts and rotates

enum class PairShift { Lsl, Shl3, Lsr, Asr, Ror, Cyc };

// The pair v shifted by n (0..64); flags other than C are never touched. Rotates take n modulo
// 64 and write no flag; the rotate through carry rotates the 65 bits (C, v) and writes C.
template <PairShift Op>
void pair_shift(Cpu& cpu, uint32_t d, uint32_t n) {
    uint64_t v = get_pair(cpu, d);
    if constexpr (Op == PairShift::Ror) {
        set_pair(cpu, d, std::rotr(v, int(n & 63)));
        return;
    } else if constexpr (Op == PairShift::Cyc) {
        if (n == 0) return;
        // Bit i of v moves to i - n, C to 64 - n, and the bits below n wrap round over the top,
        // bit n - 1 becoming the new C.
        uint64_t lo = n < 64 ? v >> n : 0;
        uint64_t mid = uint64_t(carry_in(cpu)) << (64 - n);
        uint64_t hi = n > 1 ? v << (65 - n) : 0;
        set_pair(cpu, d, lo | mid | hi);
        set_c(cpu, (v >> (n - 1)) & 1);
        return;
    } else {
        if (n == 0) return;
        uint64_t res;
        bool c;
        if constexpr (Op == PairShift::Lsl || Op == PairShift::Shl3) {
            res = n >= 64 ? 0 : v << n;
            c = (v >> (64 - n)) & 1;
            if constexpr (Op == PairShift::Shl3) {
                int64_t sv = int64_t(v);
                bool fits = n < 64 && (int64_t(res) >> n) == sv;
                if (v != 0 && !fits) res = sv < 0 ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
            }
        } else if constexpr (Op == PairShift::Lsr) {
            res = n >= 64 ? 0 : v >> n;
            c = (v >> (n - 1)) & 1;
        } else {
            res = uint64_t(int64_t(v) >> std::min<uint32_t>(n, 63));
            c = (v >> (n - 1)) & 1;
        }
        set_pair(cpu, d, res);
        set_c(cpu, c);
    }
}

// r_r op= #i (1..64).
template <PairShift Op>
FormOutcome exec_pair_imm(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    pair_shift<Op>(cpu, pair(row, w, 0), std::min<uint32_t>(uint32_t(imm(row, w, 1)) & 127, 64));
    return DONE;
}

// r_r op= R: the count is the register's low 8 bits, above 64 acting as 64 (rotates: modulo 64).
template <PairShift Op>
FormOutcome exec_pair_reg(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    const uint32_t r = cpu.r[reg(row, w, 1)];
    pair_shift<Op>(cpu, pair(row, w, 0), Op == PairShift::Ror ? r & 63 : reg_shift_count(r, 64));
    return DONE;
}

// R = r_r >> n (mode) / >>> n (mode): the pair shifted right by n (0..64), rounded to the
// nearest integer with ties settled by the mode, then saturated to 32 bits (unsigned for >>,
// signed for >>>). N and Z from the result, C = bit n-1 of the pair (0 for n = 0), V kept.
void round_shift_to(Cpu& cpu, const FormParams& p, uint32_t d, uint64_t v, uint32_t n) {
    bool arith = p.a != 0;
    int64_t lo = arith ? INT32_MIN : 0;
    int64_t hi = arith ? INT32_MAX : int64_t(UINT32_MAX);
    int64_t q;
    if (n == 0) {
        if (!arith && v > uint64_t(hi))
            q = hi;
        else
            q = int64_t(v);
    } else {
        uint64_t rem, half = uint64_t(1) << (n - 1);
        if (n >= 64) {
            q = arith ? (int64_t(v) < 0 ? -1 : 0) : 0;
            rem = v;
        } else {
            q = arith ? int64_t(v) >> n : int64_t(v >> n);
            rem = v & ((uint64_t(1) << n) - 1);
        }
        if (rem > half) {
            ++q;
        } else if (rem == half) {
            switch (p.b) {
            case 0: ++q; break;                  // up: toward +inf
            case 1: q += q & 1; break;           // to the even neighbour
            case 2: q += q >= 0 ? 1 : 0; break;  // away from zero
            default: q += q < 0 ? 1 : 0; break;  // toward zero
            }
        }
    }
    uint32_t res = uint32_t(std::clamp(q, lo, hi));
    bool c = n != 0 && ((v >> (n - 1)) & 1);
    cpu.r[d] = res;
    cpu.flags = nz_of(res) | (c ? PSR_C : 0) | (cpu.flags & PSR_V);
}

FormOutcome exec_round_shift_imm(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w,
                                 uint32_t) {
    round_shift_to(cpu, p, reg(row, w, 0), get_pair(cpu, pair(row, w, 1)), uint32_t(imm(row, w, 2)) & 63);
    return DONE;
}

// The count is the register's low 8 bits, above 64 acting as 64.
FormOutcome exec_round_shift_reg(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w,
                                 uint32_t) {
    uint32_t n = reg_shift_count(cpu.r[reg(row, w, 2)], 64);
    round_shift_to(cpu, p, reg(row, w, 0), get_pair(cpu, pair(row, w, 1)), n);
    return DONE;
}

// r_r = r_r >>> #i (rnd, vh): each of the four halfwords shifted right (sign fill) by 0..7,
// rounded to nearest with ties toward +inf; flags kept.
FormOutcome exec_asr_halves_round(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w,
                                  uint32_t) {
    uint64_t v = get_pair(cpu, pair(row, w, 1));
    uint32_t n = uint32_t(imm(row, w, 2)) & 7;
    uint64_t res = v;
    if (n != 0) {
        res = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            int32_t x = int16_t(uint16_t(v >> (16 * lane)));
            int32_t y = (x + (1 << (n - 1))) >> n;
            res |= uint64_t(uint16_t(y)) << (16 * lane);
        }
    }
    set_pair(cpu, pair(row, w, 0), res);
    return DONE;
}

// ---------------------------------------------------------------- multiply and divide into pairs

enum class Acc { Set, Add, Sub };

// The pair d gets the product, or the product added to or subtracted from it. Only the
// accumulating forms write a flag: C, the carry out of the 64-bit addition, or 1 when the
// subtraction does not borrow.
template <Acc A>
inline void accumulate(Cpu& cpu, uint32_t d, uint64_t product) {
    if constexpr (A == Acc::Set) {
        set_pair(cpu, d, product);
    } else {
        uint64_t old = get_pair(cpu, d);
        if constexpr (A == Acc::Add) {
            uint64_t sum = old + product;
            set_pair(cpu, d, sum);
            set_c(cpu, sum < old);
        } else {
            set_pair(cpu, d, old - product);
            set_c(cpu, old >= product);
        }
    }
}

inline uint64_t mul64(uint32_t a, uint32_t b, bool sgn) {
    return sgn ? uint64_t(int64_t(int32_t(a)) * int64_t(int32_t(b))) : uint64_t(a) * b;
}

// r_r (op)= R * R (s/u).
template <Acc A, bool Signed>
FormOutcome exec_mul_pair(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    uint64_t prod = mul64(cpu.r[reg(row, w, 1)], cpu.r[reg(row, w, 2)], Signed);
    accumulate<A>(cpu, pair(row, w, 0), prod);
    return DONE;
}

// r_r += R *|*|*|* R: lane i (16 bits, lane 0 lowest) += byte i of rs times byte i of rt, each
// lane wrapping. Mixed: rs unsigned, rt signed. Flags kept.
template <bool Mixed>
FormOutcome exec_mul4_acc(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    uint32_t d = pair(row, w, 0);
    uint32_t s = cpu.r[reg(row, w, 1)];
    uint32_t t = cpu.r[reg(row, w, 2)];
    uint64_t acc = get_pair(cpu, d);
    uint64_t res = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
        int32_t a = int32_t((s >> (8 * lane)) & 0xFF);
        int32_t b = Mixed ? int32_t(int8_t(uint8_t(t >> (8 * lane)))) : int32_t((t >> (8 * lane)) & 0xFF);
        uint16_t sum = uint16_t(uint32_t(acc >> (16 * lane)) + uint32_t(a * b));
        res |= uint64_t(sum) << (16 * lane);
    }
    set_pair(cpu, d, res);
    return DONE;
}

// r_r = r_r / R: 64-bit quotient; a zero divisor gives 0, the most negative dividend divided
// by -1 gives the most negative value. Flags kept.
template <bool Signed>
FormOutcome exec_div_pair(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    uint64_t x = get_pair(cpu, pair(row, w, 1));
    uint32_t y = cpu.r[reg(row, w, 2)];
    uint64_t q;
    if (y == 0) {
        q = 0;
    } else if constexpr (Signed) {
        int64_t sx = int64_t(x);
        int64_t sy = int32_t(y);
        q = (sy == -1) ? uint64_t(0) - x : uint64_t(sx / sy);
    } else {
        q = x / y;
    }
    set_pair(cpu, pair(row, w, 0), q);
    return DONE;
}

// ---------------------------------------------------------------- multiplies with memory operands

inline uint64_t load_ext(const FormMem& mem, uint32_t addr, unsigned width, bool sgn) {
    uint32_t v = mem.read(mem.ctx, addr, width);
    if (!sgn) return v;
    return width == 2 ? uint64_t(int64_t(int16_t(uint16_t(v)))) : uint64_t(int64_t(int32_t(v)));
}

inline uint64_t ext_reg(uint32_t v, bool sgn) { return sgn ? uint64_t(int64_t(int32_t(v))) : v; }

// r_r (op)= [Rs ++= #n] * [Rt ++= #m] with widths W1 and W2: both loads at the original
// addresses, every operand read before anything is written; then the pointers advance (when
// both are one register it keeps the first update) and the pair is written last, so it wins
// over a pointer it overlaps.
template <Acc A, unsigned W1, unsigned W2, bool Signed>
FormOutcome exec_mul_mem2(Cpu& cpu, const FormMem& mem, const IsaEntry& row, const FormParams&, uint64_t w,
                          uint32_t) {
    uint32_t d = pair(row, w, 0);
    uint32_t s = reg(row, w, 1), t = reg(row, w, 3);
    uint32_t n = uint32_t(imm(row, w, 2)), m = uint32_t(imm(row, w, 4));
    uint32_t as = cpu.r[s], at = cpu.r[t];
    uint64_t a = load_ext(mem, as, W1, Signed);
    uint64_t b = load_ext(mem, at, W2, Signed);
    uint64_t prod = a * b;  // modulo 2^64: the signed product's bit pattern
    cpu.r[t] = at + m;
    cpu.r[s] = as + n;
    accumulate<A>(cpu, d, prod);
    return DONE;
}

// r_r (op)= [Rs ++= inc] * Ru with width W; inc is a register (byte displacement) or an
// immediate. The same ordering as the two-operand forms.
template <Acc A, unsigned W, bool Signed, bool RegInc>
FormOutcome exec_mul_mem1(Cpu& cpu, const FormMem& mem, const IsaEntry& row, const FormParams&, uint64_t w,
                          uint32_t) {
    uint32_t d = pair(row, w, 0);
    uint32_t s = reg(row, w, 1);
    uint32_t inc = RegInc ? cpu.r[reg(row, w, 2)] : uint32_t(imm(row, w, 2));
    uint32_t as = cpu.r[s];
    uint64_t b = ext_reg(cpu.r[reg(row, w, 3)], Signed);
    uint64_t a = load_ext(mem, as, W, Signed);
    uint64_t prod = a * b;
    cpu.r[s] = as + inc;
    accumulate<A>(cpu, d, prod);
    return DONE;
}

// ---------------------------------------------------------------- the list

#define ZT9_TWIN(id, prepare, exec) FormDef{id, prepare, exec}, FormDef{id ".p", prepare, exec}

#define ZT9_MEM1(op, A)                                                                  \
    FormDef{op ".mem1.w.r.u", prep<4>, exec_mul_mem1<A, 4, false, true>},                \
        FormDef{op ".mem1.w.r.s", prep<4>, exec_mul_mem1<A, 4, true, true>},             \
        FormDef{op ".mem1.h.r.u", prep<4>, exec_mul_mem1<A, 2, false, true>},            \
        FormDef{op ".mem1.h.r.s", prep<4>, exec_mul_mem1<A, 2, true, true>},             \
        FormDef{op ".mem1.w.i.u", prep<4>, exec_mul_mem1<A, 4, false, false>},           \
        FormDef{op ".mem1.w.i.s", prep<4>, exec_mul_mem1<A, 4, true, false>},            \
        FormDef{op ".mem1.h.i.u", prep<4>, exec_mul_mem1<A, 2, false, false>},           \
        FormDef{op ".mem1.h.i.s", prep<4>, exec_mul_mem1<A, 2, true, false>}

// The halfword-by-halfword forms reset the chip.
#define ZT9_MEM2(op, A)                                                                  \
    FormDef{op ".mem2.ww.i.u", prep<5>, exec_mul_mem2<A, 4, 4, false>},                  \
        FormDef{op ".mem2.ww.i.s", prep<5>, exec_mul_mem2<A, 4, 4, true>},               \
        FormDef{op ".mem2.hw.i.u", prep<5>, exec_mul_mem2<A, 2, 4, false>},              \
        FormDef{op ".mem2.hw.i.s", prep<5>, exec_mul_mem2<A, 2, 4, true>},               \
        FormDef{op ".mem2.hh.i.u", prep<0>, exec_reset}, FormDef{op ".mem2.hh.i.s", prep<0>, exec_reset}

constexpr FormDef FORMS[] = {
    // Unary and logic.
    ZT9_TWIN("not.rr", prep<2>, exec_unary<op_not>),
    ZT9_TWIN("rev16.rr", prep<2>, exec_unary<op_rev16>),
    ZT9_TWIN("revs.rr", prep<2>, exec_unary<op_revs>),
    ZT9_TWIN("cls.rr", prep<2>, exec_unary<op_cls>),
    ZT9_TWIN("sgn.rr", prep<2>, exec_unary<op_zcmp>),
    // Not executed by this chip: it changes no register and no flag.
    ZT9_TWIN("popcnt.rr", prep<0>, exec_nop),
    // This chip copies the low half of the pair's low register into rd's low half instead.
    ZT9_TWIN("popcnt.r_pair", prep<2>, exec_low_half_of_pair),
    ZT9_TWIN("bic.rrr", prep<3>, exec_bic),
    ZT9_TWIN("or.bit.rrr", prep<4>, exec_bit<BitOp::Or>),
    ZT9_TWIN("xor.bit.rrr", prep<4>, exec_bit<BitOp::Xor>),
    ZT9_TWIN("and.bit.rrr", prep<4>, exec_bit<BitOp::And>),
    ZT9_TWIN("and.invbit.rrr", prep<4>, exec_bit<BitOp::AndNot>),
    ZT9_TWIN("add.brev.rr", prep<2>, exec_add_brev),
    ZT9_TWIN("mul.modimm.rri", prep<3>, exec_mul_imm),
    // Bit fields described by a register.
    ZT9_TWIN("insert.rrriirii", prep<3>, exec_field<Field::Insert>),
    ZT9_TWIN("uextra.rrriirii", prep<3>, exec_field<Field::Unsigned>),
    ZT9_TWIN("sextra.rrriirii", prep<3>, exec_field<Field::Signed>),
    // 32-bit shifts and rotates.
    ZT9_TWIN("shl3.rr", prep<2>, exec_shl3_compound),
    FormDef{"shl3.rri", prep<3>, exec_shl3_imm},
    FormDef{"shl3.rri.l", prep<3>, exec_shl3_imm},
    FormDef{"shl3.rri.p", prep<3>, exec_shl3_imm},
    ZT9_TWIN("shl3.rrr", prep<3>, exec_shl3_reg),
    ZT9_TWIN("xchg.rrr", prep<3>, exec_signed_shift),
    ZT9_TWIN("ror.rri", prep<3>, exec_ror_imm),
    ZT9_TWIN("ror.rrr", prep<3>, exec_ror_reg),
    ZT9_TWIN("cycc.rri", prep<3>, exec_cyc_imm),
    ZT9_TWIN("cycc.rrr", prep<3>, exec_cyc_reg),
    ZT9_TWIN("lsr.rri.vb", prep<3>, exec_lsr_bytes),
    // 64-bit pairs.
    ZT9_TWIN("lsl.pair.i", prep<2>, exec_pair_imm<PairShift::Lsl>),
    ZT9_TWIN("shl3.pair.i", prep<2>, exec_pair_imm<PairShift::Shl3>),
    ZT9_TWIN("lsr.pair.i", prep<2>, exec_pair_imm<PairShift::Lsr>),
    ZT9_TWIN("asr.pair.i", prep<2>, exec_pair_imm<PairShift::Asr>),
    ZT9_TWIN("ror.pi", prep<2>, exec_pair_imm<PairShift::Ror>),
    ZT9_TWIN("cycc.pi", prep<2>, exec_pair_imm<PairShift::Cyc>),
    ZT9_TWIN("lsl.pair.r", prep<2>, exec_pair_reg<PairShift::Lsl>),
    ZT9_TWIN("shl3.pair.r", prep<2>, exec_pair_reg<PairShift::Shl3>),
    ZT9_TWIN("lsr.pair.r", prep<2>, exec_pair_reg<PairShift::Lsr>),
    ZT9_TWIN("asr.pair.r", prep<2>, exec_pair_reg<PairShift::Asr>),
    ZT9_TWIN("ror.pr", prep<2>, exec_pair_reg<PairShift::Ror>),
    ZT9_TWIN("cycc.pr", prep<2>, exec_pair_reg<PairShift::Cyc>),
    ZT9_TWIN("shiftr.rpi.mode", prep_round_shift<3>, exec_round_shift_imm),
    ZT9_TWIN("shiftr.rpr.mode", prep_round_shift<3>, exec_round_shift_reg),
    ZT9_TWIN("asr.ppi.rnd.vh", prep<3>, exec_asr_halves_round),
    // Multiply and divide into pairs.
    ZT9_TWIN("mul.u.prr", prep<3>, (exec_mul_pair<Acc::Set, false>)),
    ZT9_TWIN("mul.s.prr", prep<3>, (exec_mul_pair<Acc::Set, true>)),
    ZT9_TWIN("madd.u.prr", prep<3>, (exec_mul_pair<Acc::Add, false>)),
    ZT9_TWIN("madd.s.prr", prep<3>, (exec_mul_pair<Acc::Add, true>)),
    ZT9_TWIN("msub.u.prr", prep<3>, (exec_mul_pair<Acc::Sub, false>)),
    ZT9_TWIN("msub.s.prr", prep<3>, (exec_mul_pair<Acc::Sub, true>)),
    ZT9_TWIN("madd.mul4.u.prr", prep<3>, exec_mul4_acc<false>),
    ZT9_TWIN("madd.mul4.m.prr", prep<3>, exec_mul4_acc<true>),
    ZT9_TWIN("div.u.ppr", prep<3>, exec_div_pair<false>),
    ZT9_TWIN("div.s.ppr", prep<3>, exec_div_pair<true>),
    // Memory operands with post-increment.
    ZT9_MEM1("mul", Acc::Set),
    ZT9_MEM1("madd", Acc::Add),
    ZT9_MEM1("msub", Acc::Sub),
    ZT9_MEM2("mul", Acc::Set),
    ZT9_MEM2("madd", Acc::Add),
    ZT9_MEM2("msub", Acc::Sub),
};

#undef ZT9_TWIN
#undef ZT9_MEM1
#undef ZT9_MEM2

}  // namespace

std::span<const FormDef> alu_forms() { return FORMS; }

}  // namespace zt9::core
