// The DSP forms: lane arithmetic with its saturating, doubling and averaging modes, lane and pair
// shifts, packs and unpacks, vector compares, the halfword multiplies with accumulate, and the
// dual-pointer multiply-accumulates with memory operands.
//
// A few generic executors serve all forms. Each row's prepare reads the row's syntax once (which
// halves, which signs, which mode) into FormParams; the executors only read operand slots, registers
// and memory. FormParams.d is, wherever a form selects halves, the set of slots that name a high
// half (bit k = slot k is ".h").
//
// Flags: every form keeps N, Z, C and V unless its executor says otherwise.
#include "zt9/core/forms.hpp"
#include "zt9/core/helpers.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

namespace zt9::core {
namespace {

using isa::IsaEntry;
using std::string_view;

constexpr FormOutcome kDone{FormStatus::Done, 0};

// ---------------------------------------------------------------- operands, halves, lanes

inline uint32_t rn(const IsaEntry& row, uint64_t w, unsigned k) { return uint32_t(row.slots[k].value(w)) & 15; }
// The even register of a pair slot.
inline uint32_t pn(const IsaEntry& row, uint64_t w, unsigned k) { return uint32_t(row.slots[k].value(w)) & 14; }
inline int64_t iv(const IsaEntry& row, uint64_t w, unsigned k) { return row.slots[k].value(w); }

inline uint64_t get_pair(const Cpu& c, uint32_t even) { return uint64_t(c.r[even]) | uint64_t(c.r[even + 1]) << 32; }
inline void set_pair(Cpu& c, uint32_t even, uint64_t v) {
    c.r[even] = uint32_t(v);
    c.r[even + 1] = uint32_t(v >> 32);
}

inline bool hb(const FormParams& p, unsigned k) { return (p.d >> k) & 1; }
inline uint32_t half(uint32_t x, bool high) { return high ? x >> 16 : x & 0xFFFF; }
inline uint32_t put_half(uint32_t x, bool high, uint32_t v) {
    v &= 0xFFFF;
    return high ? (x & 0xFFFF) | v << 16 : (x & 0xFFFF0000u) | v;
}
inline int32_t s16(uint32_t v) { return int16_t(uint16_t(v)); }
inline int32_t s8(uint32_t v) { return int8_t(uint8_t(v)); }
inline int64_t clampv(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }
// Lane i (0..3) of a pair: lanes 0 and 1 are the halves of the even register, 2 and 3 of the odd.
inline uint32_t lane(uint64_t v, unsigned i) { return uint32_t(v >> (16 * i)) & 0xFFFF; }
inline uint32_t byte_of(uint32_t v, unsigned i) { return (v >> (8 * i)) & 0xFF; }
inline uint64_t join4(const uint32_t l[4]) {
    return uint64_t(l[0] & 0xFFFF) | uint64_t(l[1] & 0xFFFF) << 16 | uint64_t(l[2] & 0xFFFF) << 32 |
           uint64_t(l[3] & 0xFFFF) << 48;
}

inline void set_nz(uint32_t& f, bool n, bool z) { f = (f & (PSR_C | PSR_V)) | (n ? PSR_N : 0) | (z ? PSR_Z : 0); }
inline void set_c(uint32_t& f, bool c) { f = (f & ~PSR_C) | (c ? PSR_C : 0); }

constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kU32Max = std::numeric_limits<uint32_t>::max();

// ---------------------------------------------------------------- 16-bit lane modes

enum LaneMode : uint32_t { Wrap, USat, SSat, USatX2, SSatX2, UAvg, SAvg, RUAvg, RSAvg };

// One 16-bit lane a + b or a - b under a mode. The clamping modes clamp the exact result; x2
// doubles it first. A subtracted lane under (usat,x2) whose doubled difference does not fit gives 0,
// as the chip does. The averaging modes halve the exact result, the unsigned ones after taking it
// modulo 2^17, the rnd ones adding 1 first.
uint32_t lane16(uint32_t a, uint32_t b, bool sub, uint32_t mode) {
    const int64_t ua = a & 0xFFFF, ub = b & 0xFFFF;
    const int64_t sa = s16(a), sb = s16(b);
    const int64_t u = sub ? ua - ub : ua + ub;
    const int64_t s = sub ? sa - sb : sa + sb;
    switch (mode) {
    case Wrap: return uint32_t(u) & 0xFFFF;
    case USat: return uint32_t(clampv(u, 0, 0xFFFF));
    case SSat: return uint32_t(clampv(s, -32768, 32767)) & 0xFFFF;
    case USatX2:
        if (sub && 2 * u > 0xFFFF) return 0;
        return uint32_t(clampv(2 * u, 0, 0xFFFF));
    case SSatX2: return uint32_t(clampv(2 * s, -32768, 32767)) & 0xFFFF;
    case UAvg: return uint32_t((u & 0x1FFFF) >> 1) & 0xFFFF;
    case SAvg: return uint32_t(s >> 1) & 0xFFFF;
    case RUAvg: return uint32_t(((u + 1) & 0x1FFFF) >> 1) & 0xFFFF;
    default: return uint32_t((s + 1) >> 1) & 0xFFFF;  // RSAvg
    }
}

// ---------------------------------------------------------------- multiply helpers

enum AccOp : uint32_t { AccNone, AccAdd, AccSub };

// 16 x 16 product of two halves, doubled for x2.
inline int64_t prod16(uint32_t a, uint32_t b, bool sgn, bool x2) {
    int64_t p = sgn ? int64_t(s16(a)) * s16(b) : int64_t(a & 0xFFFF) * int64_t(b & 0xFFFF);
    return x2 ? 2 * p : p;
}
// A half times a constant.
inline int64_t prod16k(uint32_t a, int64_t k, bool sgn) { return (sgn ? int64_t(s16(a)) : int64_t(a & 0xFFFF)) * k; }

// A 16-bit result: the accumulator half is read as unsigned in both modes; one clamp at the end.
inline uint32_t mac16(uint32_t acc, int64_t prod, uint32_t op, bool sgn) {
    const int64_t a = acc & 0xFFFF;
    const int64_t v = op == AccNone ? prod : op == AccAdd ? a + prod : a - prod;
    return sgn ? uint32_t(clampv(v, -32768, 32767)) & 0xFFFF : uint32_t(clampv(v, 0, 0xFFFF));
}
// A 32-bit result: the accumulator is signed under ssat, unsigned under usat.
inline uint32_t mac32(uint32_t acc, int64_t prod, uint32_t op, bool sgn) {
    const int64_t a = sgn ? int64_t(int32_t(acc)) : int64_t(acc);
    const int64_t v = op == AccNone ? prod : op == AccAdd ? a + prod : a - prod;
    return sgn ? uint32_t(clampv(v, kI32Min, kI32Max)) : uint32_t(clampv(v, 0, kU32Max));
}

// ---------------------------------------------------------------- the row's syntax

struct Syn {
    string_view ref;     // the row's ref_id without the paired-twin ".p"
    string_view text;    // syntax without the paired-issue mark
    string_view mode;    // inside the final "(...)" group, or empty
    string_view assign;  // "=", "+=", "-=", "><="
    string_view sign;    // first token of only + - | ("+", "+|-", "-|+|+|-" ...)
    string_view func;    // name before the first "(" of the third token ("all", "umax" ...)
    string_view op;      // the token after the third one ("==", "<<<", "*|*" ...)
    unsigned nops = 0;   // operands: R, r_r, #i, #h in syntax order (= slots)
    uint32_t halves = 0, pairs = 0, imms = 0;
};

bool is_sign(string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (c != '+' && c != '-' && c != '|') return false;
    return true;
}

bool parse(const IsaEntry& row, Syn& s) {
    s.ref = row.ref_id;
    if (s.ref.ends_with(".p")) s.ref.remove_suffix(2);
    string_view t = row.syntax;
    if (t.ends_with(" #")) t.remove_suffix(2);
    s.text = t;
    for (size_t i = 0; i < t.size();) {
        if (t.substr(i, 3) == "r_r") {
            s.pairs |= 1u << s.nops++;
            i += 3;
        } else if (t[i] == 'R') {
            if (t.substr(i + 1, 2) == ".h") s.halves |= 1u << s.nops;
            ++s.nops;
            ++i;
        } else if (t[i] == '#' && i + 1 < t.size() && (t[i + 1] == 'i' || t[i + 1] == 'h')) {
            s.imms |= 1u << s.nops++;
            i += 2;
        } else {
            ++i;
        }
    }
    if (t.ends_with(')')) {
        size_t o = t.rfind('(');
        if (o != string_view::npos && o > 0 && t[o - 1] == ' ') s.mode = t.substr(o + 1, t.size() - o - 2);
    }
    unsigned j = 0;
    for (size_t i = 0; i <= t.size(); ++j) {
        size_t e = t.find(' ', i);
        if (e == string_view::npos) e = t.size();
        string_view tok = t.substr(i, e - i);
        if (j == 1) s.assign = tok;
        if (j == 2) s.func = tok.substr(0, tok.find('('));
        if (j == 3) s.op = tok;
        if (j >= 2 && s.sign.empty() && is_sign(tok)) s.sign = tok;
        i = e + 1;
    }
    return s.nops == row.slots.size();
}

// Sign list to bits: the first sign is the highest bit (a set bit subtracts).
bool sign_bits(string_view sign, unsigned lanes, uint32_t& out) {
    if (sign.size() != 2 * lanes - 1) return false;
    out = 0;
    for (unsigned i = 0; i < lanes; ++i) {
        char c = sign[2 * i];
        if (c != '+' && c != '-') return false;
        if (c == '-') out |= 1u << (lanes - 1 - i);
    }
    return true;
}

bool lane_mode(string_view m, uint32_t& out) {
    static constexpr string_view names[] = {"", "usat", "ssat", "usat,x2", "ssat,x2",
                                            "uavg", "savg", "rnd,uavg", "rnd,savg"};
    for (uint32_t i = 0; i < std::size(names); ++i)
        if (m == names[i]) {
            out = i;
            return true;
        }
    return false;
}

bool signed_mode(string_view m, uint32_t& out) {
    if (m == "u" || m == "usat") out = 0;
    else if (m == "s" || m == "ssat") out = 1;
    else return false;
    return true;
}

bool acc_op(string_view assign, uint32_t& out) {
    if (assign == "=") out = AccNone;
    else if (assign == "+=") out = AccAdd;
    else if (assign == "-=") out = AccSub;
    else return false;
    return true;
}

// ---------------------------------------------------------------- status-only forms

FormOutcome exec_reset(Cpu&, const FormMem&, const IsaEntry&, const FormParams&, uint64_t, uint32_t) {
    return {FormStatus::Reset, 0};
}
FormOutcome exec_unknown(Cpu&, const FormMem&, const IsaEntry&, const FormParams&, uint64_t, uint32_t) {
    return {FormStatus::Unknown, 0};
}

// ---------------------------------------------------------------- saturation to 8 and 16 bits

// R.n = sat8(R.m) (u|s): a = signed. N and Z describe the 16-bit result.
bool prep_sat8h(const IsaEntry& row, FormParams& p) {
    Syn s;
    if (!parse(row, s) || s.nops != 2 || !signed_mode(s.mode, p.a)) return false;
    p.d = s.halves;
    return true;
}
FormOutcome exec_sat8h(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w, uint32_t) {
    const uint32_t d = rn(row, w, 0);
    const uint32_t v = half(cpu.r[rn(row, w, 1)], hb(p, 1));
    const uint32_t r = p.a ? uint32_t(clampv(s16(v), -128, 127)) & 0xFFFF : std::min(v, 0xFFu);
    cpu.r[d] = put_half(cpu.r[d], hb(p, 0), r);
    set_nz(cpu.flags, r & 0x8000, r == 0);
    return kDone;
}

// R = sat8(R) (u|s), which the chip executes as sat16: a = signed. N and Z describe the result.
bool prep_sat16(const IsaEntry& row, FormParams& p) {
    Syn s;
    return parse(row, s) && s.nops == 2 && signed_mode(s.mode, p.a);
}
FormOutcome exec_sat16(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w, uint32_t) {
    const uint32_t v = cpu.r[rn(row, w, 1)];
    const uint32_t r = p.a ? uint32_t(clampv(int32_t(v), -32768, 32767)) : std::min(v, 0xFFFFu);
    cpu.r[rn(row, w, 0)] = r;
    set_nz(cpu.flags, r >> 31, r == 0);
    return kDone;
}

// ---------------------------------------------------------------- shifts by signed register counts

// R = R >< R (sat): the count is the signed low 6 bits of the third register; left shifts clamp to
// the signed range, right shifts are arithmetic. N, Z from the result; C the last bit shifted out
// (kept for a count of 0); V kept.
FormOutcome exec_xchg32(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams&, uint64_t w, uint32_t) {
    const uint32_t x = cpu.r[rn(row, w, 1)];
    const int32_t c = int32_t(cpu.r[rn(row, w, 2)] << 26) >> 26;
    uint32_t r = x;
    if (c > 0) {
        r = uint32_t(qasl(int32_t(x), uint32_t(c)));
        set_c(cpu.flags, (x >> (32 - c)) & 1);
    } else if (c < 0) {
        const uint32_t k = uint32_t(-c);
        r = uint32_t(int32_t(x) >> std::min(k, 31u));
        set_c(cpu.flags, (x >> (k - 1)) & 1);
    }
    cpu.r[rn(row, w, 0)] = r;
    set_nz(cpu.flags, r >> 31, r == 0);
    return kDone;
}

// r_r ><= R [(sat)]: a = sat. The count is the signed low 7 bits of the register. Plain: logical
// both ways; sat: arithmetic right, left clamped to the signed 64-bit range. Only C changes: the
// last bit shifted out, kept for a count of 0.
bool prep_xchg_pair(const IsaEntry& row, FormParams& p) {
    Syn s;
    if (!parse(row, s) || s.nops != 2) return false;
    if (s.mode == "sat") p.a = 1;
    else if (!s.mode.empty()) return false;
    return true;
}
FormOutcome exec_xchg_pair(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w,
                           uint32_t) {
    const uint32_t e = pn(row, w, 0);
    const int32_t c = int32_t(cpu.r[rn(row, w, 1)] << 25) >> 25;
    if (c == 0) return kDone;
    const uint64_t v = get_pair(cpu, e);
    uint64_t r;
    if (c > 0) {
        const unsigned k = unsigned(c);  // 1..63
        set_c(cpu.flags, (v >> (64 - k)) & 1);
        if (!p.a) {
            r = v << k;
        } else {
            const int64_t top = int64_t(v) >> (63 - k);
            r = (top == 0 || top == -1) ? v << k
                : int64_t(v) < 0      ? uint64_t(std::numeric_limits<int64_t>::min())
                                      : uint64_t(std::numeric_limits<int64_t>::max());
        }
    } else {
        const unsigned k = unsigned(-c);  // 1..64
        set_c(cpu.flags, (v >> (k - 1)) & 1);
        if (p.a) r = uint64_t(int64_t(v) >> std::min(k, 63u));
        else r = k >= 64 ? 0 : v >> k;
    }
    set_pair(cpu, e, r);
    return kDone;
}

// R = r_r >> (#i | R) (u|s): a = signed, b = count in a register (its low 8 bits). The 64-bit
// shift result is clamped to 32 bits (unsigned or signed). N, Z from the result; C the last bit
// shifted out (bit 63 for counts of 64 and up, 0 for a count of 0); V kept.
bool prep_pair_shr(const IsaEntry& row, FormParams& p) {
    Syn s;
    if (!parse(row, s) || s.nops != 3 || !signed_mode(s.mode, p.a)) return false;
    p.b = (s.imms >> 2) & 1 ? 0 : 1;
    return true;
}
FormOutcome exec_pair_shr(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w,
                          uint32_t) {
    const uint32_t n = p.b ? reg_shift_count(cpu.r[rn(row, w, 2)], 64) : uint32_t(iv(row, w, 2)) & 63;
    const uint64_t v = get_pair(cpu, pn(row, w, 1));
    const bool carry = n == 0 ? false : n >= 64 ? (v >> 63) & 1 : (v >> (n - 1)) & 1;
    uint32_t r;
    if (p.a) {
        r = uint32_t(clampv(int64_t(v) >> std::min(n, 63u), kI32Min, kI32Max));
    } else {
        const uint64_t u = n >= 64 ? 0 : v >> n;
        r = u > kU32Max ? uint32_t(kU32Max) : uint32_t(u);
    }
    cpu.r[rn(row, w, 0)] = r;
    set_nz(cpu.flags, r >> 31, r == 0);
    set_c(cpu.flags, carry);
    return kDone;
}

// ---------------------------------------------------------------- halfword lane shifts

enum HShift : uint32_t { HLsl, HShl3, HLsr, HAsr, HXchg, HXchgSat };

// Saturating left shift of a signed 16-bit lane (a zero lane stays 0).
inline uint32_t sat_shl16(int32_t x, uint32_t c) {
    if (x == 0) return 0;
    return uint32_t(clampv(int64_t(x) << std::min(c, 17u), -32768, 32767)) & 0xFFFF;
}

// One 16-bit lane shifted. The plain shifts take the low 8 bits of `count` (counts above 15 shift
// everything out); the >< shifts take its signed low 5 bits (negative = right).
inline uint32_t shift16(uint32_t v, uint32_t op, uint32_t count) {
    v &= 0xFFFF;
    if (op >= HXchg) {
        const int32_t c = int32_t(count << 27) >> 27;
        if (c >= 0) return op == HXchg ? (v << c) & 0xFFFF : sat_shl16(s16(v), uint32_t(c));
        const uint32_t k = uint32_t(-c);  // 1..16
        if (op == HXchg) return k >= 16 ? 0 : v >> k;
        return uint32_t(s16(v) >> std::min(k, 15u)) & 0xFFFF;
    }
    const uint32_t c = reg_shift_count(count, 16);
    switch (op) {
    case HLsl: return c >= 16 ? 0 : (v << c) & 0xFFFF;
    case HShl3: return sat_shl16(s16(v), c);
    case HLsr: return c >= 16 ? 0 : v >> c;
    default: return uint32_t(s16(v) >> std::min(c, 15u)) & 0xFFFF;  // HAsr
    }
}

// R.n = R.m op (#i | R), R = R op (#i | R) (v): a = HShift, b = count in a register, c = both lanes.
bool prep_hshift(const IsaEntry& row, FormParams& p) {
    Syn s;
    if (!parse(row, s) || s.nops != 3) return false;
    bool sat = false;
    if (s.mode == "v") p.c = 1;
    else if (s.mode == "sat") sat = true;
    else if (s.mode == "sat,v") sat = true, p.c = 1;
    else if (!s.mode.empty()) return false;
    if (s.op == "<<") p.a = HLsl;
    else if (s.op == "<<<") p.a = HShl3;
    else if (s.op == ">>") p.a = HLsr;
    else if (s.op == ">>>") p.a = HAsr;
    else if (s.op == "><") p.a = sat ? HXchgSat : HXchg;
    else return false;
    if (sat && p.a != HXchgSat) return false;
    p.b = (s.imms >> 2) & 1 ? 0 : 1;
    p.d = s.halves;
    return true;
}
FormOutcome exec_hshift(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w, uint32_t) {
    const uint32_t count = p.b ? cpu.r[rn(row, w, 2)] : uint32_t(iv(row, w, 2));
    const uint32_t x = cpu.r[rn(row, w, 1)];
    const uint32_t d = rn(row, w, 0);
    if (p.c) cpu.r[d] = shift16(x, p.a, count) | shift16(x >> 16, p.a, count) << 16;
    else cpu.r[d] = put_half(cpu.r[d], hb(p, 0), shift16(half(x, hb(p, 1)), p.a, count));
    return kDone;
}

// ---------------------------------------------------------------- bytes, packs, interleaves

// R = alignN(R, R): a = N. The first register is the high word.
bool prep_align(const IsaEntry& row, FormParams& p) {
    Syn s;
    if (!parse(row, s) || s.nops != 3) return false;
    if (s.func == "align8") p.a = 8;
    else if (s.func == "align16") p.a = 16;
    else if (s.func == "align24") p.a = 24;
    else return false;
    return true;
}
FormOutcome exec_align(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w, uint32_t) {
    const uint64_t v = uint64_t(cpu.r[rn(row, w, 1)]) << 32 | cpu.r[rn(row, w, 2)];
    cpu.r[rn(row, w, 0)] = uint32_t(v >> p.a);
    return kDone;
}

// R = pack(R.x, R.y): the first half goes to bits 31..16.
bool prep_halves(const IsaEntry& row, FormParams& p) {
    Syn s;
    if (!parse(row, s)) return false;
    p.d = s.halves;
    return true;
}
FormOutcome exec_pack(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w, uint32_t) {
    const uint32_t hi = half(cpu.r[rn(row, w, 1)], hb(p, 1));
    const uint32_t lo = half(cpu.r[rn(row, w, 2)], hb(p, 2));
    cpu.r[rn(row, w, 0)] = hi << 16 | lo;
    return kDone;
}

// R = packb(r_r) [mode], R = vsat16(r_r) (u|s): a = 0 low byte, 1 unsigned, 2 signed, 3 signed to
// unsigned saturation. Lane i becomes byte i.
enum PackB : uint32_t { PbTrunc, PbUSat, PbSSat, PbStoU };
bool prep_packb(const IsaEntry& row, FormParams& p) {
    Syn s;
    if (!parse(row, s) || s.nops != 2) return false;
    if (s.ref.starts_with("vsat16.")) {  // executes as packb with the same saturation
        if (s.mode == "u") p.a = PbUSat;
        else if (s.mode == "s") p.a = PbSSat;
        else return false;
        return true;
    }
    if (s.mode.empty()) p.a = PbTrunc;
    else if (s.mode == "usat") p.a = PbUSat;
    else if (s.mode == "ssat") p.a = PbSSat;
    else if (s.mode == "stou") p.a = PbStoU;
    else return false;
    return true;
}
FormOutcome exec_packb(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w, uint32_t) {
    const uint64_t v = get_pair(cpu, pn(row, w, 1));
    uint32_t r = 0;
    for (unsigned i = 0; i < 4; ++i) {
        const uint32_t l = lane(v, i);
        uint32_t b;
        switch (p.a) {
        case PbTrunc: b = l & 0xFF; break;
        case PbUSat: b = std::min(l, 0xFFu); break;
        case PbSSat: b = uint32_t(clampv(s16(l), -128, 127)) & 0xFF; break;
        default: b = uint32_t(clampv(s16(l), 0, 255)); break;
        }
        r |= b << (8 * i);
    }
    cpu.r[rn(row, w, 0)] = r;
    return kDone;
}

// r_r = unpackb(R) (u|s), r_r = unpack4(R) (u|s): a = signed. Byte i becomes lane i.
bool prep_signed2(const IsaEntry& row, FormParams& p) {
    Syn s;
    return parse(row, s) && s.nops == 2 && signed_mode(s.mode, p.a);
}
FormOutcome exec_unpackb(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w,
                         uint32_t) {
    const uint32_t x = cpu.r[rn(row, w, 1)];
    uint32_t l[4];
    for (unsigned i = 0; i < 4; ++i) l[i] = p.a ? uint32_t(s8(byte_of(x, i))) : byte_of(x, i);
    set_pair(cpu, pn(row, w, 0), join4(l));
    return kDone;
}

// r_r = mts0(R, R): bytes of the second and first register interleaved, second first;
// r_r = mts1(R, R): the same with halves. a = 1 for halves.
bool prep_mts(const IsaEntry& row, FormParams& p) {
    Syn s;
    if (!parse(row, s) || s.nops != 3) return false;
    if (s.func == "mts0") p.a = 0;
    else if (s.func == "mts1") p.a = 1;
    else return false;
    return true;
}
FormOutcome exec_mts(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w, uint32_t) {
    const uint32_t s = cpu.r[rn(row, w, 1)], t = cpu.r[rn(row, w, 2)];
    uint32_t lo, hi;
    if (p.a) {
        lo = (t & 0xFFFF) | s << 16;
        hi = t >> 16 | (s & 0xFFFF0000u);
    } else {
        lo = byte_of(t, 0) | byte_of(s, 0) << 8 | byte_of(t, 1) << 16 | byte_of(s, 1) << 24;
        hi = byte_of(t, 2) | byte_of(s, 2) << 8 | byte_of(t, 3) << 16 | byte_of(s, 3) << 24;
    }
    set_pair(cpu, pn(row, w, 0), uint64_t(hi) << 32 | lo);
    return kDone;
}

// Four-byte forms: a = the operation.
enum Byte4 : uint32_t { B4AddLanes, B4Sad, B4Add, B4Sub, B4Avg, B4MulU, B4MulM, B4MulMImm };
bool prep_byte4(const IsaEntry& row, FormParams& p) {
    Syn s;
    if (!parse(row, s) || s.nops != 3) return false;
    const string_view r = s.ref;
    if (r == "add4.ppr") p.a = B4AddLanes;
    else if (r == "sad4.acc.prr") p.a = B4Sad;
    else if (r == "add4.prr" && s.sign == "+|+|+|+") p.a = B4Add;
    else if (r == "add4.prr" && s.sign == "-|-|-|-") p.a = B4Sub;
    // The three sum.acc register forms execute as the rounding byte average.
    else if (r == "add4.rrr.rnd.uavg" || (r.starts_with("sum.acc.") && r.ends_with(".rrr"))) p.a = B4Avg;
    else if (r == "mul4.u.prr") p.a = B4MulU;
    else if (r == "mul4.m.prr") p.a = B4MulM;
    else if (r == "mul4.m.pri") p.a = B4MulMImm;
    else return false;
    return true;
}
FormOutcome exec_byte4(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w, uint32_t) {
    uint32_t l[4];
    switch (p.a) {
    case B4AddLanes: {  // r_r = r_r +|+|+|+ R: lanes plus unsigned bytes, wrapped
        const uint64_t v = get_pair(cpu, pn(row, w, 1));
        const uint32_t t = cpu.r[rn(row, w, 2)];
        for (unsigned i = 0; i < 4; ++i) l[i] = lane(v, i) + byte_of(t, i);
        break;
    }
    case B4Sad: {  // r_r += abs(R -|-|-|- R) (usat): lane i accumulates |byte i difference|
        const uint32_t e = pn(row, w, 0);
        const uint64_t v = get_pair(cpu, e);
        const uint32_t s = cpu.r[rn(row, w, 1)], t = cpu.r[rn(row, w, 2)];
        for (unsigned i = 0; i < 4; ++i) {
            const int32_t d = int32_t(byte_of(s, i)) - int32_t(byte_of(t, i));
            l[i] = std::min(lane(v, i) + uint32_t(d < 0 ? -d : d), 0xFFFFu);
        }
        break;
    }
    case B4Add:
    case B4Sub: {  // r_r = R +|+|+|+ R: byte sums or differences as 16-bit lanes
        const uint32_t s = cpu.r[rn(row, w, 1)], t = cpu.r[rn(row, w, 2)];
        for (unsigned i = 0; i < 4; ++i)
            l[i] = p.a == B4Add ? byte_of(s, i) + byte_of(t, i) : byte_of(s, i) - byte_of(t, i);
        break;
    }
    case B4Avg: {  // R = R +|+|+|+ R (rnd, uavg): per byte (a + b + 1) >> 1
        const uint32_t s = cpu.r[rn(row, w, 1)], t = cpu.r[rn(row, w, 2)];
        uint32_t r = 0;
        for (unsigned i = 0; i < 4; ++i) r |= ((byte_of(s, i) + byte_of(t, i) + 1) >> 1) << (8 * i);
        cpu.r[rn(row, w, 0)] = r;
        return kDone;
    }
    default: {  // r_r = R *|*|*|* (R | #i): byte products as 16-bit lanes
        const uint32_t s = cpu.r[rn(row, w, 1)];
        const uint32_t t = p.a == B4MulMImm ? 0 : cpu.r[rn(row, w, 2)];
        const int32_t k = p.a == B4MulMImm ? int32_t(iv(row, w, 2)) : 0;
        for (unsigned i = 0; i < 4; ++i) {
            const int32_t b = p.a == B4MulU ? int32_t(byte_of(t, i)) : p.a == B4MulM ? s8(byte_of(t, i)) : k;
            l[i] = uint32_t(int32_t(byte_of(s, i)) * b);
        }
        break;
    }
    }
    set_pair(cpu, pn(row, w, 0), join4(l));
    return kDone;
}

// ---------------------------------------------------------------- abs, negs, min, max

enum Width : uint32_t { WHalf, WLanes, WWord };

Width width_of(const Syn& s) {
    if (s.halves & 1 || s.text.starts_with("R.l")) return WHalf;
    return s.mode == "v" ? WLanes : WWord;
}

// abs(...) / negs(...): a = 1 for negs, b = Width. The most negative value gives the most positive.
bool prep_unary(const IsaEntry& row, FormParams& p) {
    Syn s;
    if (!parse(row, s) || s.nops != 2) return false;
    if (s.func == "abs") p.a = 0;
    else if (s.func == "negs") p.a = 1;
    else return false;
    p.b = width_of(s);
    if (p.b != WLanes && !s.mode.empty()) return false;
    p.d = s.halves;
    return true;
}
inline uint32_t unary16(uint32_t v, bool neg) {
    const int32_t x = s16(v);
    if (x == -32768) return 0x7FFF;
    return uint32_t(neg ? -x : x < 0 ? -x : x) & 0xFFFF;
}
FormOutcome exec_unary(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w, uint32_t) {
    const uint32_t x = cpu.r[rn(row, w, 1)];
    const uint32_t d = rn(row, w, 0);
    switch (p.b) {
    case WHalf: cpu.r[d] = put_half(cpu.r[d], hb(p, 0), unary16(half(x, hb(p, 1)), p.a)); break;
    case WLanes: cpu.r[d] = unary16(x, p.a) | unary16(x >> 16, p.a) << 16; break;
    default: {
        const int32_t v = int32_t(x);
        cpu.r[d] = v == std::numeric_limits<int32_t>::min() ? uint32_t(kI32Max)
                   : (p.a || v < 0)                         ? uint32_t(-int64_t(v))
                                                            : x;
        break;
    }
    }
    return kDone;
}

// umax / smax / umin / smin: a = 0 umax, 1 smax, 2 umin, 3 smin; b = Width.
bool prep_minmax(const IsaEntry& row, FormParams& p) {
    Syn s;
    if (!parse(row, s) || s.nops != 3) return false;
    static constexpr string_view names[] = {"umax", "smax", "umin", "smin"};
    p.a = 4;
    for (uint32_t i = 0; i < 4; ++i)
        if (s.func == names[i]) p.a = i;
    if (p.a == 4) return false;
    p.b = width_of(s);
    if (p.b != WLanes && !s.mode.empty()) return false;
    p.d = s.halves;
    return true;
}
inline uint32_t minmax(uint32_t a, uint32_t b, uint32_t op, bool lane16bits) {
    if (op & 1) {  // signed
        const int32_t x = lane16bits ? s16(a) : int32_t(a), y = lane16bits ? s16(b) : int32_t(b);
        const int32_t r = op == 1 ? std::max(x, y) : std::min(x, y);
        return lane16bits ? uint32_t(r) & 0xFFFF : uint32_t(r);
    }
    if (lane16bits) a &= 0xFFFF, b &= 0xFFFF;
    return op == 0 ? std::max(a, b) : std::min(a, b);
}
FormOutcome exec_minmax(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w, uint32_t) {
    const uint32_t x = cpu.r[rn(row, w, 1)], y = cpu.r[rn(row, w, 2)];
    const uint32_t d = rn(row, w, 0);
    switch (p.b) {
    case WHalf: cpu.r[d] = put_half(cpu.r[d], hb(p, 0), minmax(half(x, hb(p, 1)), half(y, hb(p, 2)), p.a, true)); break;
    case WLanes: cpu.r[d] = minmax(x, y, p.a, true) | minmax(x >> 16, y >> 16, p.a, true) << 16; break;
    default: cpu.r[d] = minmax(x, y, p.a, false); break;
    }
    return kDone;
}

// ---------------------------------------------------------------- saturating word add and subtract

// R = R (+|-) R (usat|ssat): a = subtract, b = signed.
bool prep_sat32(const IsaEntry& row, FormParams& p) {
    Syn s;
    if (!parse(row, s) || s.nops != 3 || !signed_mode(s.mode, p.b)) return false;
    if (s.sign == "-") p.a = 1;
    else if (s.sign != "+") return false;
    return true;
}
inline uint32_t addsub32(uint32_t x, uint32_t y, bool sub, bool sgn) {
    const int64_t a = sgn ? int64_t(int32_t(x)) : int64_t(x), b = sgn ? int64_t(int32_t(y)) : int64_t(y);
    const int64_t v = sub ? a - b : a + b;
    return sgn ? uint32_t(clampv(v, kI32Min, kI32Max)) : uint32_t(clampv(v, 0, kU32Max));
}
FormOutcome exec_sat32(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w, uint32_t) {
    cpu.r[rn(row, w, 0)] = addsub32(cpu.r[rn(row, w, 1)], cpu.r[rn(row, w, 2)], p.a, p.b);
    return kDone;
}

// r_r = R,R s|s R,R (usat|ssat): the odd register is the first names combined by the first sign,
// the even one the second names by the second sign. a = sign bits (bit 1 first), b = signed.
bool prep_pairadd(const IsaEntry& row, FormParams& p) {
    Syn s;
    return parse(row, s) && s.nops == 5 && sign_bits(s.sign, 2, p.a) && signed_mode(s.mode, p.b);
}
FormOutcome exec_pairadd(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w,
                         uint32_t) {
    const uint32_t hi = addsub32(cpu.r[rn(row, w, 1)], cpu.r[rn(row, w, 3)], p.a & 2, p.b);
    const uint32_t lo = addsub32(cpu.r[rn(row, w, 2)], cpu.r[rn(row, w, 4)], p.a & 1, p.b);
    set_pair(cpu, pn(row, w, 0), uint64_t(hi) << 32 | lo);
    return kDone;
}

// ---------------------------------------------------------------- halfword lane arithmetic

// R.n = R.m (+|-) (R.p | #i) [mode]: a = subtract, b = LaneMode (Wrap without a mode),
// c = the second operand is a constant.
bool prep_half_arith(const IsaEntry& row, FormParams& p) {
    Syn s;
    if (!parse(row, s) || s.nops != 3 || !lane_mode(s.mode, p.b)) return false;
    if (s.sign == "-") p.a = 1;
    else if (s.sign != "+") return false;
    p.c = (s.imms >> 2) & 1;
    p.d = s.halves;
    return true;
}
FormOutcome exec_half_arith(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w,
                            uint32_t) {
    const uint32_t a = half(cpu.r[rn(row, w, 1)], hb(p, 1));
    const uint32_t b = p.c ? uint32_t(iv(row, w, 2)) : half(cpu.r[rn(row, w, 2)], hb(p, 2));
    const uint32_t d = rn(row, w, 0);
    cpu.r[d] = put_half(cpu.r[d], hb(p, 0), lane16(a, b, p.a, p.b));
    return kDone;
}

// R = R.n,R.m s|s (R.p,R.q | #i) (mode): the high half of the result is the first lane printed.
// a = sign bits (bit 1 = high lane subtracts), b = LaneMode, c = constant operand.
bool prep_dual(const IsaEntry& row, FormParams& p) {
    Syn s;
    if (!parse(row, s) || (s.nops != 5 && s.nops != 4) || s.mode.empty() || !lane_mode(s.mode, p.b) ||
        !sign_bits(s.sign, 2, p.a))
        return false;
    p.c = s.nops == 4;
    if (p.c != ((s.imms >> 3) & 1)) return false;
    p.d = s.halves;
    return true;
}
FormOutcome exec_dual(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w, uint32_t) {
    const uint32_t ah = half(cpu.r[rn(row, w, 1)], hb(p, 1));
    const uint32_t al = half(cpu.r[rn(row, w, 2)], hb(p, 2));
    uint32_t bh, bl;
    if (p.c) {
        bh = bl = uint32_t(iv(row, w, 3));
    } else {
        bh = half(cpu.r[rn(row, w, 3)], hb(p, 3));
        bl = half(cpu.r[rn(row, w, 4)], hb(p, 4));
    }
    cpu.r[rn(row, w, 0)] = lane16(ah, bh, p.a & 2, p.b) << 16 | lane16(al, bl, p.a & 1, p.b);
    return kDone;
}

// r_r = r_r s|s|s|s r_r (mode): four lanes, signs printed from lane 3 down. a = sign bits (bit i =
// lane i subtracts), b = LaneMode.
bool prep_quad(const IsaEntry& row, FormParams& p) {
    Syn s;
    return parse(row, s) && s.nops == 3 && !s.mode.empty() && lane_mode(s.mode, p.b) && sign_bits(s.sign, 4, p.a);
}
FormOutcome exec_quad(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w, uint32_t) {
    const uint64_t x = get_pair(cpu, pn(row, w, 1)), y = get_pair(cpu, pn(row, w, 2));
    uint32_t l[4];
    for (unsigned i = 0; i < 4; ++i) l[i] = lane16(lane(x, i), lane(y, i), (p.a >> i) & 1, p.b);
    set_pair(cpu, pn(row, w, 0), join4(l));
    return kDone;
}

// ---------------------------------------------------------------- vector compares

enum VKind : uint32_t { VAll, VAny, VCmp };
enum VCond : uint32_t { CEq, CNe, CGe, CLt, CGt, CLe };

// all / alls / any / anys / cmp / cmps (A cond B) (v): a = VCond, b = VKind, c = bit 0 pair operands
// (16-bit lanes) or registers (8-bit lanes), bit 1 signed lanes.
bool prep_vcmp(const IsaEntry& row, FormParams& p) {
    Syn s;
    if (!parse(row, s) || s.nops != 3 || s.mode != "v") return false;
    string_view f = s.func;
    bool sgn = false;
    if (f == "alls" || f == "anys" || f == "cmps") sgn = true, f.remove_suffix(1);
    if (f == "all") p.b = VAll;
    else if (f == "any") p.b = VAny;
    else if (f == "cmp") p.b = VCmp;
    else return false;
    static constexpr string_view conds[] = {"==", "!=", ">=", "<", ">", "<="};
    p.a = 6;
    for (uint32_t i = 0; i < 6; ++i)
        if (s.op == conds[i]) p.a = i;
    if (p.a == 6) return false;
    const bool pair = s.pairs & 1;
    if (pair != ((s.pairs & 7) == 7) || (!pair && s.pairs)) return false;
    p.c = (pair ? 1 : 0) | (sgn ? 2 : 0);
    return true;
}
inline bool vtest(int32_t a, int32_t b, uint32_t cond) {
    switch (cond) {
    case CEq: return a == b;
    case CNe: return a != b;
    case CGe: return a >= b;
    case CLt: return a < b;
    case CGt: return a > b;
    default: return a <= b;
    }
}
FormOutcome exec_vcmp(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w, uint32_t) {
    const bool pair = p.c & 1, sgn = p.c & 2;
    const unsigned bits = pair ? 16 : 8;
    const uint64_t x = pair ? get_pair(cpu, pn(row, w, 1)) : cpu.r[rn(row, w, 1)];
    const uint64_t y = pair ? get_pair(cpu, pn(row, w, 2)) : cpu.r[rn(row, w, 2)];
    const uint64_t lane_mask = (uint64_t(1) << bits) - 1;
    unsigned hits = 0;
    for (unsigned i = 0; i < 4; ++i) {
        const uint32_t a = uint32_t((x >> (bits * i)) & lane_mask), b = uint32_t((y >> (bits * i)) & lane_mask);
        const int32_t sa = sgn ? (pair ? s16(a) : s8(a)) : int32_t(a);
        const int32_t sb = sgn ? (pair ? s16(b) : s8(b)) : int32_t(b);
        if (vtest(sa, sb, p.a)) hits |= 1u << i;
    }
    uint64_t r = 0;
    switch (p.b) {
    case VAll: r = hits == 15 ? ~uint64_t(0) : 0; break;
    case VAny: r = hits != 0 ? ~uint64_t(0) : 0; break;
    default:
        for (unsigned i = 0; i < 4; ++i)
            if (hits >> i & 1) r |= lane_mask << (bits * i);
        break;
    }
    if (pair) set_pair(cpu, pn(row, w, 0), r);
    else cpu.r[rn(row, w, 0)] = uint32_t(r);
    return kDone;
}

// ---------------------------------------------------------------- multiplies

// Every register multiply: a = AccOp, b = bit 0 signed (ssat, s), bit 1 doubled (x2), c = the
// multiplier is a constant.
bool prep_mul(const IsaEntry& row, FormParams& p) {
    Syn s;
    if (!parse(row, s) || !acc_op(s.assign, p.a)) return false;
    string_view m = s.mode;
    bool x2 = false;
    if (m.ends_with(",x2")) x2 = true, m.remove_suffix(3);
    if (!signed_mode(m, p.b)) return false;
    p.b |= x2 ? 2 : 0;
    p.c = (s.imms >> (s.nops - 1)) & 1;
    if (p.c && x2) return false;
    p.d = s.halves;
    return true;
}

// R.n (op)= R.m * R.p (mode): 16-bit result.
FormOutcome exec_mul_half(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w,
                          uint32_t) {
    const bool sgn = p.b & 1, x2 = p.b & 2;
    const int64_t prod = prod16(half(cpu.r[rn(row, w, 1)], hb(p, 1)), half(cpu.r[rn(row, w, 2)], hb(p, 2)), sgn, x2);
    const uint32_t d = rn(row, w, 0);
    cpu.r[d] = put_half(cpu.r[d], hb(p, 0), mac16(half(cpu.r[d], hb(p, 0)), prod, p.a, sgn));
    return kDone;
}

// R (op)= R.n * (R.m | #i) (mode): 32-bit result.
FormOutcome exec_mul_word(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w,
                          uint32_t) {
    const bool sgn = p.b & 1, x2 = p.b & 2;
    const uint32_t a = half(cpu.r[rn(row, w, 1)], hb(p, 1));
    const int64_t prod = p.c ? prod16k(a, iv(row, w, 2), sgn) : prod16(a, half(cpu.r[rn(row, w, 2)], hb(p, 2)), sgn, x2);
    const uint32_t d = rn(row, w, 0);
    cpu.r[d] = mac32(cpu.r[d], prod, p.a, sgn);
    return kDone;
}

// R (op)= R.n,R.m *|* R.p,R.q (mode): two 16-bit lanes, the first printed is the high half.
FormOutcome exec_mul2_half(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w,
                           uint32_t) {
    const bool sgn = p.b & 1, x2 = p.b & 2;
    const int64_t ph = prod16(half(cpu.r[rn(row, w, 1)], hb(p, 1)), half(cpu.r[rn(row, w, 3)], hb(p, 3)), sgn, x2);
    const int64_t pl = prod16(half(cpu.r[rn(row, w, 2)], hb(p, 2)), half(cpu.r[rn(row, w, 4)], hb(p, 4)), sgn, x2);
    const uint32_t d = rn(row, w, 0), old = cpu.r[d];
    cpu.r[d] = mac16(old >> 16, ph, p.a, sgn) << 16 | mac16(old & 0xFFFF, pl, p.a, sgn);
    return kDone;
}

// r_r (op)= R.n,R.m *|* (R.p,R.q | #i) (mode), and the sum(...) spellings, which the chip executes
// the same way: the first product printed goes to the odd register, the second to the even one.
FormOutcome exec_mul2_pair(Cpu& cpu, const FormMem&, const IsaEntry& row, const FormParams& p, uint64_t w,
                           uint32_t) {
    const bool sgn = p.b & 1, x2 = p.b & 2;
    const uint32_t an = half(cpu.r[rn(row, w, 1)], hb(p, 1)), am = half(cpu.r[rn(row, w, 2)], hb(p, 2));
    int64_t ph, pl;
    if (p.c) {
        const int64_t k = iv(row, w, 3);
        ph = prod16k(an, k, sgn);
        pl = prod16k(am, k, sgn);
    } else {
        ph = prod16(an, half(cpu.r[rn(row, w, 3)], hb(p, 3)), sgn, x2);
        pl = prod16(am, half(cpu.r[rn(row, w, 4)], hb(p, 4)), sgn, x2);
    }
    const uint32_t e = pn(row, w, 0);
    const uint32_t hi = mac32(cpu.r[e + 1], ph, p.a, sgn), lo = mac32(cpu.r[e], pl, p.a, sgn);
    cpu.r[e] = lo;
    cpu.r[e + 1] = hi;
    return kDone;
}

// r_r (op)= [h][Rs ++= Rt.h] * [Ru ++= Rt.l] (u|s): a = AccOp, b = signed, c = width of the first
// load (2 or 4; the second is always a word, also where a second h[ is printed). Both loads use the
// original addresses; Ru then Rs move by the signed halves of Rt (so Rs's update wins where they are
// the same register), and the pair is written last (it wins over either update). The accumulating
// forms set only C: the carry out of the 64-bit add, or no borrow of the subtract.
bool prep_mem2(const IsaEntry& row, FormParams& p) {
    Syn s;
    if (!parse(row, s) || s.nops != 5 || !acc_op(s.assign, p.a) || !signed_mode(s.mode, p.b)) return false;
    const size_t first = s.text.find('[');
    if (first == string_view::npos || first == 0) return false;
    p.c = s.text[first - 1] == 'h' ? 2 : 4;
    return true;
}
FormOutcome exec_mem2(Cpu& cpu, const FormMem& mem, const IsaEntry& row, const FormParams& p, uint64_t w, uint32_t) {
    const uint32_t e = pn(row, w, 0), rs = rn(row, w, 1), rt = rn(row, w, 2), ru = rn(row, w, 3);
    const uint32_t as = cpu.r[rs], au = cpu.r[ru], inc = cpu.r[rt];
    const uint32_t x = mem.read(mem.ctx, as, p.c);
    const uint32_t y = mem.read(mem.ctx, au, 4);
    uint64_t prod;
    if (p.b) {
        const int64_t xs = p.c == 2 ? int64_t(int16_t(x)) : int64_t(int32_t(x));
        prod = uint64_t(xs * int64_t(int32_t(y)));
    } else {
        prod = uint64_t(p.c == 2 ? x & 0xFFFF : x) * y;
    }
    const uint64_t acc = get_pair(cpu, e);
    uint64_t r = prod;
    if (p.a == AccAdd) {
        r = acc + prod;
        set_c(cpu.flags, r < acc);
    } else if (p.a == AccSub) {
        r = acc - prod;
        set_c(cpu.flags, acc >= prod);
    }
    cpu.r[ru] = au + uint32_t(int32_t(int16_t(inc & 0xFFFF)));
    cpu.r[rs] = as + uint32_t(int32_t(int16_t(inc >> 16)));
    set_pair(cpu, e, r);
    return kDone;
}

// ---------------------------------------------------------------- the forms

#define ZT9_DSP(id, prep, exec) {id, prep, exec}, {id ".p", prep, exec}

constexpr FormDef kForms[] = {
    // Saturation; the register sat8 forms execute as sat16.
    ZT9_DSP("sat8.u.rhrh", prep_sat8h, exec_sat8h),
    ZT9_DSP("sat8.s.rhrh", prep_sat8h, exec_sat8h),
    ZT9_DSP("sat8.u.rr", prep_sat16, exec_sat16),
    ZT9_DSP("sat8.s.rr", prep_sat16, exec_sat16),

    // Shifts by signed counts, pair shifts.
    ZT9_DSP("xchg.rrr.sat", prep_halves, exec_xchg32),
    ZT9_DSP("xchg.pr", prep_xchg_pair, exec_xchg_pair),
    ZT9_DSP("xchg.pr.sat", prep_xchg_pair, exec_xchg_pair),
    ZT9_DSP("lsr.u.rpi", prep_pair_shr, exec_pair_shr),
    ZT9_DSP("lsr.s.rpi", prep_pair_shr, exec_pair_shr),
    ZT9_DSP("lsr.u.rpr", prep_pair_shr, exec_pair_shr),
    ZT9_DSP("lsr.s.rpr", prep_pair_shr, exec_pair_shr),

    // Its result depends on state the chip does not show.
    ZT9_DSP("copex.ppi", nullptr, exec_unknown),

    // Bytes, packs, interleaves.
    ZT9_DSP("align8.rrr", prep_align, exec_align),
    ZT9_DSP("align16.rrr", prep_align, exec_align),
    ZT9_DSP("align24.rrr", prep_align, exec_align),
    ZT9_DSP("pack.rrhrh", prep_halves, exec_pack),
    ZT9_DSP("packb.rpe", prep_packb, exec_packb),
    ZT9_DSP("packb.rp", prep_packb, exec_packb),
    ZT9_DSP("packb.rp.stou", prep_packb, exec_packb),
    ZT9_DSP("vsat16.u.rp", prep_packb, exec_packb),
    ZT9_DSP("vsat16.s.rp", prep_packb, exec_packb),
    ZT9_DSP("unpackb.u.pr", prep_signed2, exec_unpackb),
    ZT9_DSP("unpackb.s.pr", prep_signed2, exec_unpackb),
    ZT9_DSP("unpack4.u.pr", prep_signed2, exec_unpackb),
    ZT9_DSP("unpack4.s.pr", prep_signed2, exec_unpackb),
    ZT9_DSP("mts0.prr", prep_mts, exec_mts),
    ZT9_DSP("mts1.prr", prep_mts, exec_mts),
    ZT9_DSP("add4.ppr", prep_byte4, exec_byte4),
    ZT9_DSP("sad4.acc.prr", prep_byte4, exec_byte4),
    ZT9_DSP("add4.prr", prep_byte4, exec_byte4),
    ZT9_DSP("add4.rrr.rnd.uavg", prep_byte4, exec_byte4),
    ZT9_DSP("sum.acc.usat.rrr", prep_byte4, exec_byte4),
    ZT9_DSP("sum.acc.ssat.rrr", prep_byte4, exec_byte4),
    ZT9_DSP("sum.acc.msat.rrr", prep_byte4, exec_byte4),
    ZT9_DSP("mul4.u.prr", prep_byte4, exec_byte4),
    ZT9_DSP("mul4.m.prr", prep_byte4, exec_byte4),
    ZT9_DSP("mul4.m.pri", prep_byte4, exec_byte4),

    // Halfword lane shifts.
    ZT9_DSP("lsl.rhrhi", prep_hshift, exec_hshift),
    ZT9_DSP("shl3.rhrhi", prep_hshift, exec_hshift),
    ZT9_DSP("lsr.rhrhi", prep_hshift, exec_hshift),
    ZT9_DSP("asr.rhrhi", prep_hshift, exec_hshift),
    ZT9_DSP("lsl.rhrhr", prep_hshift, exec_hshift),
    ZT9_DSP("shl3.rhrhr", prep_hshift, exec_hshift),
    ZT9_DSP("lsr.rhrhr", prep_hshift, exec_hshift),
    ZT9_DSP("asr.rhrhr", prep_hshift, exec_hshift),
    ZT9_DSP("xchg.rhrhr", prep_hshift, exec_hshift),
    ZT9_DSP("xchg.rhrhr.sat", prep_hshift, exec_hshift),
    ZT9_DSP("lsl.v.rri", prep_hshift, exec_hshift),
    ZT9_DSP("shl3.v.rri", prep_hshift, exec_hshift),
    ZT9_DSP("lsr.v.rri", prep_hshift, exec_hshift),
    ZT9_DSP("asr.v.rri", prep_hshift, exec_hshift),
    ZT9_DSP("lsl.v.rrr", prep_hshift, exec_hshift),
    ZT9_DSP("shl3.v.rrr", prep_hshift, exec_hshift),
    ZT9_DSP("lsr.v.rrr", prep_hshift, exec_hshift),
    ZT9_DSP("asr.v.rrr", prep_hshift, exec_hshift),
    ZT9_DSP("xchg.v.rrr", prep_hshift, exec_hshift),
    ZT9_DSP("xchg.rrr.sat.v", prep_hshift, exec_hshift),

    // abs, negs, min, max.
    ZT9_DSP("abs.rhrh", prep_unary, exec_unary),
    ZT9_DSP("negs.rhrh", prep_unary, exec_unary),
    ZT9_DSP("abs.v.rr", prep_unary, exec_unary),
    ZT9_DSP("negs.v.rr", prep_unary, exec_unary),
    ZT9_DSP("abs.rr", prep_unary, exec_unary),
    ZT9_DSP("negs.rr", prep_unary, exec_unary),
    ZT9_DSP("umax.rhrhrh", prep_minmax, exec_minmax),
    ZT9_DSP("smax.rhrhrh", prep_minmax, exec_minmax),
    ZT9_DSP("umin.rhrhrh", prep_minmax, exec_minmax),
    ZT9_DSP("smin.rhrhrh", prep_minmax, exec_minmax),
    ZT9_DSP("umax.v.rrr", prep_minmax, exec_minmax),
    ZT9_DSP("smax.v.rrr", prep_minmax, exec_minmax),
    ZT9_DSP("umin.v.rrr", prep_minmax, exec_minmax),
    ZT9_DSP("smin.v.rrr", prep_minmax, exec_minmax),
    ZT9_DSP("umax.rrr", prep_minmax, exec_minmax),
    ZT9_DSP("smax.rrr", prep_minmax, exec_minmax),
    ZT9_DSP("umin.rrr", prep_minmax, exec_minmax),
    ZT9_DSP("smin.rrr", prep_minmax, exec_minmax),

    // Word and halfword lane arithmetic.
    ZT9_DSP("add.rrre", prep_sat32, exec_sat32),
    ZT9_DSP("sub.rrre", prep_sat32, exec_sat32),
    ZT9_DSP("addsub.pqq.sat", prep_pairadd, exec_pairadd),
    ZT9_DSP("add.rhrhi", prep_half_arith, exec_half_arith),
    ZT9_DSP("sub.rhrhi", prep_half_arith, exec_half_arith),
    ZT9_DSP("add.rhrhrh", prep_half_arith, exec_half_arith),
    ZT9_DSP("sub.rhrhrh", prep_half_arith, exec_half_arith),
    ZT9_DSP("add.rhrhrhe", prep_half_arith, exec_half_arith),
    ZT9_DSP("sub.rhrhrhe", prep_half_arith, exec_half_arith),
    ZT9_DSP("addsub.rhrhi.sat", prep_half_arith, exec_half_arith),
    ZT9_DSP("addsub.rhrhi.mode", prep_dual, exec_dual),
    ZT9_DSP("addadd.rrhrhrhrh.usat", prep_dual, exec_dual),
    ZT9_DSP("addsub.rrhrhrhrh.usat", prep_dual, exec_dual),
    ZT9_DSP("subadd.rrhrhrhrh.usat", prep_dual, exec_dual),
    ZT9_DSP("subsub.rrhrhrhrh.usat", prep_dual, exec_dual),
    ZT9_DSP("addadd.rrhrhrhrh.ssat", prep_dual, exec_dual),
    ZT9_DSP("addsub.rrhrhrhrh.ssat", prep_dual, exec_dual),
    ZT9_DSP("subadd.rrhrhrhrh.ssat", prep_dual, exec_dual),
    ZT9_DSP("subsub.rrhrhrhrh.ssat", prep_dual, exec_dual),
    ZT9_DSP("addadd.rrhrhrhrh.usat.x2", prep_dual, exec_dual),
    ZT9_DSP("addsub.rrhrhrhrh.usat.x2", prep_dual, exec_dual),
    ZT9_DSP("subadd.rrhrhrhrh.usat.x2", prep_dual, exec_dual),
    ZT9_DSP("subsub.rrhrhrhrh.usat.x2", prep_dual, exec_dual),
    ZT9_DSP("addadd.rrhrhrhrh.ssat.x2", prep_dual, exec_dual),
    ZT9_DSP("addsub.rrhrhrhrh.ssat.x2", prep_dual, exec_dual),
    ZT9_DSP("subadd.rrhrhrhrh.ssat.x2", prep_dual, exec_dual),
    ZT9_DSP("subsub.rrhrhrhrh.ssat.x2", prep_dual, exec_dual),
    ZT9_DSP("addadd.rrhrhrhrh.uavg", prep_dual, exec_dual),
    ZT9_DSP("addsub.rrhrhrhrh.uavg", prep_dual, exec_dual),
    ZT9_DSP("subadd.rrhrhrhrh.uavg", prep_dual, exec_dual),
    ZT9_DSP("subsub.rrhrhrhrh.uavg", prep_dual, exec_dual),
    ZT9_DSP("addadd.rrhrhrhrh.savg", prep_dual, exec_dual),
    ZT9_DSP("addsub.rrhrhrhrh.savg", prep_dual, exec_dual),
    ZT9_DSP("subadd.rrhrhrhrh.savg", prep_dual, exec_dual),
    ZT9_DSP("subsub.rrhrhrhrh.savg", prep_dual, exec_dual),
    ZT9_DSP("addadd.rrhrhrhrh.rnd.uavg", prep_dual, exec_dual),
    ZT9_DSP("addsub.rrhrhrhrh.rnd.uavg", prep_dual, exec_dual),
    ZT9_DSP("subadd.rrhrhrhrh.rnd.uavg", prep_dual, exec_dual),
    ZT9_DSP("subsub.rrhrhrhrh.rnd.uavg", prep_dual, exec_dual),
    ZT9_DSP("addadd.rrhrhrhrh.rnd.savg", prep_dual, exec_dual),
    ZT9_DSP("addsub.rrhrhrhrh.rnd.savg", prep_dual, exec_dual),
    ZT9_DSP("subadd.rrhrhrhrh.rnd.savg", prep_dual, exec_dual),
    ZT9_DSP("subsub.rrhrhrhrh.rnd.savg", prep_dual, exec_dual),
    ZT9_DSP("addsub.ppp.mode", prep_quad, exec_quad),

    // Vector compares.
    ZT9_DSP("all.eq.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("all.ne.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("all.ge.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("all.lt.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("all.gt.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("all.le.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("alls.ge.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("alls.lt.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("alls.gt.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("alls.le.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("all.eq.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("all.ne.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("all.ge.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("all.lt.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("all.gt.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("all.le.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("alls.ge.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("alls.lt.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("alls.gt.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("alls.le.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("any.eq.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("any.ne.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("any.ge.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("any.lt.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("any.gt.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("any.le.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("anys.ge.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("anys.lt.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("anys.gt.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("anys.le.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("any.eq.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("any.ne.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("any.ge.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("any.lt.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("any.gt.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("any.le.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("anys.ge.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("anys.lt.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("anys.gt.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("anys.le.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmp.eq.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmp.ne.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmp.ge.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmp.lt.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmp.gt.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmp.le.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmps.ge.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmps.lt.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmps.gt.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmps.le.ppp.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmp.eq.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmp.ne.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmp.ge.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmp.lt.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmp.gt.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmp.le.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmps.ge.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmps.lt.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmps.gt.rrr.v", prep_vcmp, exec_vcmp),
    ZT9_DSP("cmps.le.rrr.v", prep_vcmp, exec_vcmp),
    // Unnamed conditions reset the chip; their bit-12 twins count as the same forms.
    ZT9_DSP("all.unknown4to7.ppp.v", nullptr, exec_reset),
    ZT9_DSP("all.unknown14to15.ppp.v", nullptr, exec_reset),
    ZT9_DSP("all.unknown4to7.rrr.v", nullptr, exec_reset),
    ZT9_DSP("all.unknown14to15.rrr.v", nullptr, exec_reset),
    ZT9_DSP("any.unknown4to7.ppp.v", nullptr, exec_reset),
    ZT9_DSP("any.unknown14to15.ppp.v", nullptr, exec_reset),
    ZT9_DSP("any.unknown4to7.rrr.v", nullptr, exec_reset),
    ZT9_DSP("any.unknown14to15.rrr.v", nullptr, exec_reset),
    ZT9_DSP("cmp.unknown4to7.ppp.v", nullptr, exec_reset),
    ZT9_DSP("cmp.unknown14to15.ppp.v", nullptr, exec_reset),
    ZT9_DSP("cmp.unknown4to7.rrr.v", nullptr, exec_reset),
    ZT9_DSP("cmp.unknown14to15.rrr.v", nullptr, exec_reset),

    // Multiplies.
    ZT9_DSP("mul.rhrhrhe", prep_mul, exec_mul_half),
    ZT9_DSP("madd.rhrhrhe", prep_mul, exec_mul_half),
    ZT9_DSP("msub.rhrhrhe", prep_mul, exec_mul_half),
    ZT9_DSP("mul.rrhrhe", prep_mul, exec_mul_word),
    ZT9_DSP("madd.rrhrhe", prep_mul, exec_mul_word),
    ZT9_DSP("msub.rrhrhe", prep_mul, exec_mul_word),
    ZT9_DSP("mul.rrhi.usat", prep_mul, exec_mul_word),
    ZT9_DSP("madd.rrhi.usat", prep_mul, exec_mul_word),
    ZT9_DSP("msub.rrhi.usat", prep_mul, exec_mul_word),
    ZT9_DSP("mul.rrhi.ssat", prep_mul, exec_mul_word),
    ZT9_DSP("madd.rrhi.ssat", prep_mul, exec_mul_word),
    ZT9_DSP("msub.rrhi.ssat", prep_mul, exec_mul_word),
    ZT9_DSP("mul2.rrhrhrhrhe", prep_mul, exec_mul2_half),
    ZT9_DSP("madd.mul2.rrhrhrhrhe", prep_mul, exec_mul2_half),
    ZT9_DSP("msub.mul2.rrhrhrhrhe", prep_mul, exec_mul2_half),
    ZT9_DSP("mul2.prhrhrhrhe", prep_mul, exec_mul2_pair),
    ZT9_DSP("madd.mul2.prhrhrhrhe", prep_mul, exec_mul2_pair),
    ZT9_DSP("msub.mul2.prhrhrhrhe", prep_mul, exec_mul2_pair),
    ZT9_DSP("sum.u.prhrhrhrh", prep_mul, exec_mul2_pair),
    ZT9_DSP("sum.acc.u.prhrhrhrh", prep_mul, exec_mul2_pair),
    ZT9_DSP("sum.nacc.u.prhrhrhrh", prep_mul, exec_mul2_pair),
    ZT9_DSP("sum.s.prhrhrhrh", prep_mul, exec_mul2_pair),
    ZT9_DSP("sum.acc.s.prhrhrhrh", prep_mul, exec_mul2_pair),
    ZT9_DSP("sum.nacc.s.prhrhrhrh", prep_mul, exec_mul2_pair),
    ZT9_DSP("mul2.prhrhi.usat", prep_mul, exec_mul2_pair),
    ZT9_DSP("madd.mul2.prhrhi.usat", prep_mul, exec_mul2_pair),
    ZT9_DSP("msub.mul2.prhrhi.usat", prep_mul, exec_mul2_pair),
    ZT9_DSP("mul2.prhrhi.ssat", prep_mul, exec_mul2_pair),
    ZT9_DSP("madd.mul2.prhrhi.ssat", prep_mul, exec_mul2_pair),
    ZT9_DSP("msub.mul2.prhrhi.ssat", prep_mul, exec_mul2_pair),

    // Multiplies of memory operands; the hh spellings execute as hw.
    ZT9_DSP("mul.mem2.ww.rh.u", prep_mem2, exec_mem2),
    ZT9_DSP("mul.mem2.ww.rh.s", prep_mem2, exec_mem2),
    ZT9_DSP("madd.mem2.ww.rh.u", prep_mem2, exec_mem2),
    ZT9_DSP("madd.mem2.ww.rh.s", prep_mem2, exec_mem2),
    ZT9_DSP("msub.mem2.ww.rh.u", prep_mem2, exec_mem2),
    ZT9_DSP("msub.mem2.ww.rh.s", prep_mem2, exec_mem2),
    ZT9_DSP("mul.mem2.hw.rh.u", prep_mem2, exec_mem2),
    ZT9_DSP("mul.mem2.hw.rh.s", prep_mem2, exec_mem2),
    ZT9_DSP("mul.mem2.hh.rh.u", prep_mem2, exec_mem2),
    ZT9_DSP("mul.mem2.hh.rh.s", prep_mem2, exec_mem2),
    ZT9_DSP("madd.mem2.hw.rh.u", prep_mem2, exec_mem2),
    ZT9_DSP("madd.mem2.hw.rh.s", prep_mem2, exec_mem2),
    ZT9_DSP("madd.mem2.hh.rh.u", prep_mem2, exec_mem2),
    ZT9_DSP("madd.mem2.hh.rh.s", prep_mem2, exec_mem2),
    ZT9_DSP("msub.mem2.hw.rh.u", prep_mem2, exec_mem2),
    ZT9_DSP("msub.mem2.hw.rh.s", prep_mem2, exec_mem2),
    ZT9_DSP("msub.mem2.hh.rh.u", prep_mem2, exec_mem2),
    ZT9_DSP("msub.mem2.hh.rh.s", prep_mem2, exec_mem2),
};

#undef ZT9_DSP

}  // namespace

std::span<const FormDef> dsp_forms() { return kForms; }

}  // namespace zt9::core
