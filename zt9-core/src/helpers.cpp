// Flag, shift and floating-point helpers (see helpers.hpp).
//
// Built with -ffp-contract=off: the fused forms of fpu_d round the product
// and the sum separately, so x * y + acc must never become an FMA.
#include "zt9/core/helpers.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zt9::core {

namespace {

// The flags word: N 8, Z 4, C 2, V 1.
constexpr uint32_t FLAG_N = 8;
constexpr uint32_t FLAG_Z = 4;
constexpr uint32_t FLAG_C = 2;
constexpr uint32_t FLAG_V = 1;

constexpr uint32_t SIGN = 0x80000000u;
constexpr uint32_t ARITH_NAN = 0x7F800001u;  // every NaN result of the arithmetic ops
constexpr uint32_t QUIET_NAN = 0x7FC00000u;

float as_float(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t as_bits(float v) { return std::bit_cast<uint32_t>(v); }

bool is_nan(uint32_t bits) { return (bits & ~SIGN) > 0x7F800000u; }
bool is_zero(uint32_t bits) { return (bits & ~SIGN) == 0; }

uint32_t arith_result(float v) {
    uint32_t bits = as_bits(v);
    return is_nan(bits) ? ARITH_NAN : bits;
}

// Ties to even without relying on the thread's rounding mode. For |v| below
// 2^23 the fraction v - t is exact and t + 1 is representable; above, v is
// already integral.
float round_even(float v) {
    float t = std::trunc(v);
    float frac = std::fabs(v - t);
    if (frac > 0.5f || (frac == 0.5f && std::fmod(t, 2.0f) != 0.0f)) t += std::copysign(1.0f, v);
    return t;
}

// Round a non-NaN value to an integral float; mode 0 nearest (ties to even),
// 1 toward zero, 2 up, 3 down.
float round_integral(float v, uint32_t mode) {
    switch (mode & 3) {
    case 0: return round_even(v);
    case 1: return std::trunc(v);
    case 2: return std::ceil(v);
    default: return std::floor(v);
    }
}

// The largest floats below 2^31 and 2^32.
constexpr float I32_TOP = 2147483520.0f;
constexpr float U32_TOP = 4294967040.0f;

uint32_t to_i32(uint32_t x, uint32_t mode) {
    if (is_nan(x)) return (x & SIGN) ? 0x80000000u : 0x7FFFFFFFu;
    float v = as_float(x);
    if (v > I32_TOP) return 0x7FFFFFFFu;
    if (v < -2147483648.0f) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(round_integral(v, mode)));
}

uint32_t to_u32(uint32_t x, uint32_t mode) {
    if (is_nan(x)) return (x & SIGN) ? 0u : 0xFFFFFFFFu;
    float v = as_float(x);
    if (v < 0.0f) return 0;
    if (v > U32_TOP) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(round_integral(v, mode));
}

uint32_t to_integral(uint32_t x, uint32_t mode) {
    if (is_nan(x)) return QUIET_NAN | (x & SIGN);
    return as_bits(round_integral(as_float(x), mode));
}

}  // namespace

uint32_t shift_flags(uint32_t flags, ShiftOp op, uint32_t value, uint32_t count, uint32_t result) {
    uint32_t c;
    if (count == 0) {
        c = flags & FLAG_C;
    } else {
        uint32_t m = std::min(count, 32u);
        uint32_t bit = op == ShiftOp::Shl ? 32 - m : m - 1;
        c = ((value >> bit) & 1) ? FLAG_C : 0;
    }
    uint32_t nz = result == 0 ? FLAG_Z : ((result & SIGN) ? FLAG_N : 0);
    return nz | c | (flags & FLAG_V);
}

int32_t qasl(int32_t a, uint32_t shift) {
    if (a == 0) return 0;
    if (shift > 31) return a > 0 ? INT32_MAX : INT32_MIN;
    int64_t wide = static_cast<int64_t>(a) << shift;
    return static_cast<int32_t>(std::clamp<int64_t>(wide, INT32_MIN, INT32_MAX));
}

uint32_t fpu_d(uint32_t op, uint32_t x, uint32_t y, uint32_t acc) {
    op &= 0xFF;
    float fx = as_float(x);
    float fy = as_float(y);
    switch (op) {
    case 0: return arith_result(fx + fy);
    case 1: return arith_result(fx - fy);
    case 2: return arith_result(fx * fy);
    case 3: return arith_result(fx / fy);
    case 5:
        if (is_nan(x)) return y;
        if (is_nan(y)) return x;
        if (is_zero(x) && is_zero(y)) return x | y;
        return fy <= fx ? y : x;
    case 6:
        if (is_nan(x)) return y;
        if (is_nan(y)) return x;
        if (is_zero(x) && is_zero(y)) return x & y;
        return fx <= fy ? y : x;
    case 7: {
        float product = fx * fy;
        return arith_result(product + as_float(acc));
    }
    case 8: {
        float product = fx * fy;
        return arith_result(as_float(acc) - product);
    }
    case 0x8F: return as_bits(static_cast<float>(static_cast<int32_t>(x)));
    case 0x9F: return as_bits(static_cast<float>(x));
    default: break;
    }
    uint32_t mode = (op >> 4) & 3;
    if (op < 0x40) return to_i32(x, mode);
    if (op < 0x80) return to_u32(x, mode);
    return to_integral(x, mode);
}

bool fcond(Cond cond, uint32_t a, uint32_t b) {
    float fa = as_float(a);
    float fb = as_float(b);
    switch (cond) {
    case Cond::FEq: return fa == fb;
    case Cond::FUne: return !(fa == fb);
    case Cond::FLt: return fa < fb;
    case Cond::FUge: return !(fa < fb);
    case Cond::FLe: return fa <= fb;
    case Cond::FUgt: return !(fa <= fb);
    case Cond::FGe: return fa >= fb;
    case Cond::FUlt: return !(fa >= fb);
    case Cond::FGt: return fa > fb;
    default: return !(fa > fb);  // FUle and the integer conditions
    }
}

bool cmp_cond(uint32_t fam, bool invert, uint32_t a, uint32_t b) {
    if (fam > 7) return fcond(cond_of_fam(fam, invert), a, b);
    auto sa = static_cast<int32_t>(a);
    auto sb = static_cast<int32_t>(b);
    bool test;
    switch (fam) {
    case 0: test = a == b; break;
    case 1: test = a >= b; break;
    case 4: test = a > b; break;
    case 5: test = sa >= sb; break;
    default: test = sa > sb; break;  // 2, 3, 6, 7
    }
    return test != invert;
}

}  // namespace zt9::core
