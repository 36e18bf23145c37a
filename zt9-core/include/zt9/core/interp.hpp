// The single-step interpreter: fetch and decode caches, the semantics of every pre-decoded
// operation kind (one place, used by every tier), the raw and rare operations, the syntax
// executor, the slow path by route, stepping and cycle costs. Written once over any Bus.
#pragma once

#include "zt9/core/cpu.hpp"
#include "zt9/core/decode.hpp"
#include "zt9/core/fast.hpp"
#include "zt9/core/forms.hpp"
#include "zt9/core/helpers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <span>
#include <utility>

namespace zt9::core {

// Outcome of one instruction: taken (go on at target) or not (go on at next).
struct Outcome {
    bool taken = false;
    uint32_t target = 0;
};

[[noreturn]] void unreachable(std::string_view what);

inline constexpr size_t CACHE_SLOTS = 0x50000;
inline uint32_t slot_of(uint32_t pc) {
    return pc < 0x2000000 ? (((pc >> 1) & 0xFFFF) | 0x40000) : ((pc >> 1) & 0x3FFFF);
}
inline bool in_flash_window(uint32_t pc) { return pc >= 0x2000000 && pc < 0x4000000; }

// ---------------------------------------------------------------- flags and ALU

inline uint32_t nz_of(uint32_t v) { return (v == 0 ? PSR_Z : 0) | ((v >> 31) ? PSR_N : 0); }
inline void set_nz(Cpu& c, uint32_t v) { c.flags = (c.flags & (PSR_C | PSR_V)) | nz_of(v); }
inline uint32_t add_flags(uint32_t a, uint32_t b, uint32_t r, bool carry) {
    uint32_t f = nz_of(r);
    if (carry) f |= PSR_C;
    if (((a ^ r) & (b ^ r)) >> 31) f |= PSR_V;
    return f;
}
// a - b: carry set when no borrow.
inline uint32_t sub_flags(uint32_t a, uint32_t b, uint32_t r) {
    uint32_t f = nz_of(r);
    if (a >= b) f |= PSR_C;
    if (((a ^ b) & (a ^ r)) >> 31) f |= PSR_V;
    return f;
}

inline uint32_t shift_value(Op op, uint32_t a, uint32_t n) {
    switch (op) {
    case Op::Shl: return n >= 32 ? 0 : a << n;
    case Op::Shr: return n >= 32 ? 0 : a >> n;
    default: return n >= 32 ? uint32_t(int32_t(a) >> 31) : uint32_t(int32_t(a) >> n);
    }
}

// The ALU of the pre-decoded kinds, writing the flags.
inline uint32_t alu(Cpu& c, Op op, uint32_t a, uint32_t b) {
    uint32_t r;
    switch (op) {
    case Op::Add:
        r = a + b;
        c.flags = add_flags(a, b, r, r < a);
        return r;
    case Op::Sub:
        r = a - b;
        c.flags = sub_flags(a, b, r);
        return r;
    case Op::RSub:
        r = b - a;
        c.flags = sub_flags(b, a, r);
        return r;
    case Op::Or: r = a | b; break;
    case Op::Xor: r = a ^ b; break;
    case Op::And: r = a & b; break;
    case Op::AndNot: r = a & ~b; break;
    case Op::Mul: r = a * b; break;
    case Op::Shl:
    case Op::Shr:
    case Op::Sar: {
        // The count is a register's or an immediate's (at most 63); the register rule leaves an
        // immediate's effect as it is.
        const uint32_t n = reg_shift_count(b);
        r = shift_value(op, a, n);
        set_shift_flags(c.flags, op == Op::Shl ? ShiftOp::Shl : op == Op::Shr ? ShiftOp::Shr : ShiftOp::Sar, a, n, r);
        return r;
    }
    default: r = 0;
    }
    set_nz(c, r);
    return r;
}

inline bool eval_cond(Cond cond, uint32_t a, uint32_t b) {
    switch (cond) {
    case Cond::Eq: return a == b;
    case Cond::Ne: return a != b;
    case Cond::LtU: return a < b;
    case Cond::GtU: return a > b;
    case Cond::LeU: return a <= b;
    case Cond::GeU: return a >= b;
    case Cond::LtS: return int32_t(a) < int32_t(b);
    case Cond::GtS: return int32_t(a) > int32_t(b);
    case Cond::LeS: return int32_t(a) <= int32_t(b);
    case Cond::GeS: return int32_t(a) >= int32_t(b);
    default: return fcond(cond, a, b);
    }
}

// Flags of a float comparison: less 8, equal 6, greater 2, unordered 3.
inline uint32_t fcmp_flags(uint32_t a, uint32_t b) {
    if (fcond(Cond::FEq, a, b)) return 6;
    if (fcond(Cond::FLt, a, b)) return 8;
    if (fcond(Cond::FGt, a, b)) return 2;
    return 3;
}

// Half-precision conversions of the float unit: round to nearest even; a NaN keeps its sign and
// its quiet or signalling class but not its payload (quiet 0x7E00 / 0x7FC00000, signalling
// 0x7C01 / 0x7F800001).
uint16_t f32_to_f16(uint32_t x);
uint32_t f16_to_f32(uint16_t h);

// ---------------------------------------------------------------- memory

template <Bus B>
uint32_t load(B& bus, unsigned w, bool sgn, uint32_t addr) {
    if (w == 1) {
        uint32_t v = bus.read8(addr);
        return sgn ? uint32_t(int32_t(int8_t(v))) : v;
    }
    if (w == 2) {
        uint32_t v = bus.read16(addr);
        return sgn ? uint32_t(int32_t(int16_t(v))) : v;
    }
    return bus.read32(addr);
}
template <Bus B>
void store(B& bus, unsigned w, uint32_t addr, uint32_t v) {
    if (w == 1)
        bus.write8(addr, uint8_t(v));
    else if (w == 2)
        bus.write16(addr, uint16_t(v));
    else
        bus.write32(addr, v);
}
template <Bus B>
void push(Cpu& c, B& bus, uint32_t v) {
    c.sp -= 4;
    bus.write32(c.sp, v);
}
template <Bus B>
uint32_t pop(Cpu& c, B& bus) {
    uint32_t v = bus.read32(c.sp);
    c.sp += 4;
    return v;
}

// ---------------------------------------------------------------- finish

// The if-block redirects after an instruction at `old` that went on at c.pc (`taken`: by a
// branch, else falling through to `next`): a redirect waiting at the new pc diverts it, and
// the redirects this flow has passed or left behind are dropped.
inline void apply_redirects(Cpu& c, uint32_t old, bool taken, uint32_t next) {
    for (size_t i = 0; i < c.redirects.size(); ++i)
        if (c.redirects[i].trigger == c.pc) {
            c.pc = c.redirects[i].target;
            c.redirects.erase(c.redirects.begin() + ptrdiff_t(i));
            break;
        }
    bool branch_not_call = taken && c.rets != next;
    std::erase_if(c.redirects, [&](const Redirect& r) {
        if (r.trigger < c.pc) return true;
        return branch_not_call && old >= r.start && old < r.trigger && c.pc < r.start;
    });
}

// Completes an instruction: counts it, moves pc, applies the if-block redirects and the
// hardware loop.
inline void finish(Cpu& c, bool taken, uint32_t target, uint32_t next) {
    ++c.executed;
    c.brk_pending = 0;
    uint32_t old = c.pc;
    c.pc = taken ? target : next;
    if (!c.redirects.empty()) apply_redirects(c, old, taken, next);
    if (!taken && c.loop_end != 0 && c.loop_end == c.pc) {
        uint32_t left;
        if (c.loop_reg) {
            left = --c.r[*c.loop_reg & 15];
        } else {
            left = --c.loop_count;
        }
        if (left == 0)
            c.loop_end = 0;
        else
            c.pc = c.loop_start;
    }
}

// Applies the redirect list after a straight run of code that reached no redirect on its way
// and left at c.pc, its last instruction at `last` falling through to `next` (a run that
// stopped before its last instruction passes c.pc as `next`); gives the new pc.
inline uint32_t finish_inside(Cpu& c, uint32_t last, uint32_t next) {
    if (!c.redirects.empty()) apply_redirects(c, last, c.pc != next, next);
    return c.pc;
}

// ---------------------------------------------------------------- system-register lists

inline constexpr std::string_view SREG_LIST_NAMES[10] = {"ssp", "usp", "icfg", "psr", "sr4",
                                                          "rets", "retx", "rete", "reti", "sp"};

// A system register as instructions read and write it. The chip reads sr4, uspn, sspn, icfgn
// and icfgs as 0 whatever was written to them, and keeps nothing written to sr4, cnum, uspn or
// sspn.
inline uint32_t insn_sreg(const Cpu& c, std::string_view name) {
    if (name == "sr4" || name == "uspn" || name == "sspn" || name == "icfgn" || name == "icfgs") return 0;
    return sreg_get_named(c, name);
}
inline void insn_set_sreg(Cpu& c, std::string_view name, uint32_t value) {
    if (name == "sr4" || name == "cnum" || name == "uspn" || name == "sspn") return;
    c.set_sreg_named(name, value);
}

template <Bus B>
void push_sregs(Cpu& c, B& bus, uint32_t mask) {
    if ((mask >> 8) & 1) c.nest_ok = true;
    for (int k = 0; k < 10; ++k)
        if ((mask >> k) & 1) {
            uint32_t v = insn_sreg(c, SREG_LIST_NAMES[k]);
            push(c, bus, v);
        }
    if ((mask >> 3) & 1) c.flags = 0;
    bus_irq_window(bus);
}
template <Bus B>
void pop_sregs(Cpu& c, B& bus, uint32_t mask) {
    if ((mask >> 8) & 1) c.nest_ok = false;
    for (int k = 9; k >= 0; --k)
        if ((mask >> k) & 1) {
            uint32_t v = pop(c, bus);
            insn_set_sreg(c, SREG_LIST_NAMES[k], v);
        }
    bus_irq_window(bus);
}

template <Bus B>
uint32_t rti_target(Cpu& c, B& bus) {
    size_t d = c.nesting.size();
    bool to_user = d == 0;
    if (d > 0) {
        c.nesting.pop_back();
        --d;
        to_user = (c.user_history >> std::min<size_t>(d, 31)) & 1;
    }
    if (to_user && !c.user_stack) {
        c.ssp = c.sp;
        c.sp = c.usp;
        c.user_stack = true;
    }
    c.nest_ok = d != 0;
    bus_stop_run(bus);
    return c.sregs("reti");
}

inline uint32_t icfg_read(const Cpu& c) {
    uint32_t v = (c.sr[SR_ICFG] & 0xFFFFFD00u) | (uint32_t(c.ie) << 9);
    for (uint8_t l : c.nesting) v |= 1u << (l & 31);
    return v;
}

// The second operand of a record: a register, one bit selected by a register, or an immediate.
inline uint32_t operand_of(const Cpu& c, uint8_t kind, uint32_t v) {
    return kind == OPND_REG ? c.r[v & 15] : kind == OPND_BIT ? 1u << (c.r[v & 15] & 31) : v;
}

// Leaves an if-block redirect, in place of a pending one with the same trigger.
inline void add_redirect(Cpu& c, const Redirect& r) {
    std::erase_if(c.redirects, [&](const Redirect& x) { return x.trigger == r.trigger; });
    c.redirects.push_back(r);
}

// An if-block head: a false condition skips the then-part; a true one with an else-part leaves
// one redirect that sends the end of the then-part past the else-part.
inline Outcome if_block(Cpu& c, uint8_t fam, bool negate, uint32_t a, uint32_t b, uint32_t next, uint32_t then_end,
                        uint32_t else_end, bool has_else) {
    bool cond = fam == FAM_BITTEST ? (((a & b) == 0) != negate) : cmp_cond(fam, negate, a, b);
    if (!cond) return {true, then_end};
    if (has_else) add_redirect(c, {then_end, else_end, next});
    return {};
}

// ---------------------------------------------------------------- raw routes

template <Bus B>
void exec_raw(Cpu& c, B& bus, uint8_t route, uint32_t raw);

// ---------------------------------------------------------------- one place per kind

// Executes one pre-decoded operation at `pc` (falling through to `next`). Swap pairs are the
// careful tier's business and never come here alone.
template <Bus B>
Outcome exec_op(Cpu& c, B& bus, const Fast& op, uint32_t pc, uint32_t next) {
    auto& r = c.r;
    auto R = [](uint8_t x) { return size_t(x & 15); };
    auto base = [&](uint8_t b) { return b == BASE_SP ? c.sp : r[R(b)]; };
    switch (op.kind) {
    case Kind::Mov: r[R(op.d)] = r[R(op.a)]; break;
    case Kind::MovI: r[R(op.d)] = op.v; break;
    case Kind::Alu3: r[R(op.d)] = alu(c, Op(op.x), r[R(op.a)], r[R(op.b)]); break;
    case Kind::Alu3I: r[R(op.d)] = alu(c, Op(op.x), r[R(op.a)], op.v); break;
    case Kind::Alu2: r[R(op.d)] = alu(c, Op(op.x), r[R(op.d)], r[R(op.b)]); break;
    case Kind::Alu2I: r[R(op.d)] = alu(c, Op(op.x), r[R(op.d)], op.v); break;
    case Kind::AddRI: r[R(op.d)] = alu(c, Op::Add, r[R(op.a)], op.v); break;
    case Kind::ShlI: r[R(op.d)] = alu(c, Op::Shl, r[R(op.a)], op.x); break;
    case Kind::SarI: r[R(op.d)] = alu(c, Op::Sar, r[R(op.a)], op.x); break;
    case Kind::A4: {
        r[R(op.d)] = alu(c, Op(op.x), r[R(op.a)], operand_of(c, op.y, op.v));
        break;
    }
    case Kind::Ld: r[R(op.d)] = load(bus, op.x, op.y, base(op.a) + op.v); break;
    case Kind::LdW: r[R(op.d)] = bus.read32(r[R(op.a)] + op.v); break;
    case Kind::LdWSp: r[R(op.d)] = bus.read32(c.sp + op.v); break;
    case Kind::LdBu: r[R(op.d)] = bus.read8(r[R(op.a)] + op.v); break;
    case Kind::St: store(bus, op.x, base(op.a) + op.v, r[R(op.d)]); break;
    case Kind::StW: bus.write32(r[R(op.a)] + op.v, r[R(op.d)]); break;
    case Kind::StWSp: bus.write32(c.sp + op.v, r[R(op.d)]); break;
    case Kind::LdIdx: r[R(op.d)] = load(bus, op.x, op.y, r[R(op.a)] + (r[R(op.b)] << (op.z & 31))); break;
    case Kind::StIdx: store(bus, op.x, r[R(op.a)] + (r[R(op.b)] << (op.z & 31)), r[R(op.d)]); break;
    case Kind::LdPost: {
        uint32_t a = r[R(op.a)];
        uint32_t v = load(bus, op.x, op.y, a);
        r[R(op.a)] = a + op.v;
        r[R(op.d)] = v;  // a load into the base keeps the loaded value
        break;
    }
    case Kind::StPost: {
        uint32_t a = r[R(op.a)];
        store(bus, op.x, a, r[R(op.d)]);
        r[R(op.a)] = a + op.v;
        break;
    }
    case Kind::LdPre: {
        uint32_t a = r[R(op.a)] + (op.b < 16 ? r[R(op.b)] : op.v);
        r[R(op.a)] = a;
        r[R(op.d)] = load(bus, op.x, op.y, a);
        break;
    }
    case Kind::StPre: {
        uint32_t a = r[R(op.a)] + (op.b < 16 ? r[R(op.b)] : op.v);
        r[R(op.a)] = a;
        store(bus, op.x, a, r[R(op.d)]);
        break;
    }
    case Kind::LdPostR: {
        uint32_t n = r[R(op.b)], a = r[R(op.a)];
        uint32_t v = load(bus, op.x, op.y, a);
        r[R(op.a)] = a + n;
        r[R(op.d)] = v;
        break;
    }
    case Kind::StPostR: {
        uint32_t n = r[R(op.b)], a = r[R(op.a)];
        store(bus, op.x, a, r[R(op.d)]);
        r[R(op.a)] = a + n;
        break;
    }
    case Kind::Rmw: {
        uint32_t a = r[R(op.a)] + op.v;
        uint32_t m = bus.read32(a), v = op.u;
        switch (RmwOp(op.y)) {
        case RmwOp::Mov: m = v; break;
        case RmwOp::Or: m |= v; break;
        case RmwOp::And: m &= v; break;
        case RmwOp::Xor: m ^= v; break;
        case RmwOp::Add: m += v; break;
        case RmwOp::Sub: m -= v; break;
        }
        bus.write32(a, m);
        break;
    }
    case Kind::MemA4: {
        uint32_t a = r[R(op.a)] + op.v;
        uint32_t x = operand_of(c, op.y, op.u);
        uint32_t m = bus.read32(a);
        switch (Op(op.x)) {
        case Op::Add: m += x; break;
        case Op::Sub: m -= x; break;
        case Op::Or: m |= x; break;
        case Op::And: m &= x; break;
        case Op::Xor: m ^= x; break;
        case Op::AndNot: m &= ~x; break;
        default: break;
        }
        bus.write32(a, m);
        break;
    }
    case Kind::BrI: return {eval_cond(Cond(op.x), r[R(op.a)], op.v), op.u};
    case Kind::BrIEq: return {r[R(op.a)] == op.v, op.u};
    case Kind::BrINe: return {r[R(op.a)] != op.v, op.u};
    case Kind::BrR: return {eval_cond(Cond(op.x), r[R(op.a)], r[R(op.b)]), op.u};
    case Kind::DecBr: {
        uint32_t v = --r[R(op.d)];
        return {eval_cond(Cond(op.x), v, op.v), op.u};
    }
    case Kind::BitBr: {
        uint32_t x = operand_of(c, op.x, op.v) & r[R(op.d)];
        return {op.y ? x != 0 : x == 0, op.u};
    }
    case Kind::IfBlk: {
        uint32_t then_end = next + (op.u & 0xFFFF);
        return if_block(c, op.y, op.z, r[R(op.a)], operand_of(c, op.x, op.v), next, then_end, then_end + (op.u >> 16),
                        op.f);
    }
    case Kind::FOp: {
        uint32_t a = r[R(op.a)], b = r[R(op.b)];
        if (op.x == 5 || op.x == 6) c.flags = fcmp_flags(a, b);
        r[R(op.d)] = fpu_d(op.x, a, b, r[R(op.d)]);
        break;
    }
    case Kind::Goto: return {true, op.u};
    case Kind::Call:
        c.rets = next;
        return {true, op.u};
    case Kind::Rts: return {true, c.rets};
    case Kind::CallR: {
        uint32_t t = r[R(op.d)];
        c.rets = next;
        return {true, t};
    }
    case Kind::GotoR: return {true, r[R(op.d)]};
    case Kind::Tb: {
        uint32_t e = next + r[R(op.d)];
        uint32_t entry = op.x ? bus.read16(e) : bus.read8(e);
        return {true, next + 2 * entry};
    }
    case Kind::Ext: {
        uint32_t s = r[R(op.a)], v;
        switch (op.x) {
        case 0: v = op.y ? uint32_t(int32_t(int8_t(s))) : (s & 0xFF); break;
        case 1: v = op.y ? uint32_t(int32_t(int8_t(s >> 8))) : ((s >> 8) & 0xFF); break;
        case 2: v = op.y ? uint32_t(int32_t(int8_t(s >> 16))) : ((s >> 16) & 0xFF); break;
        case 3: v = op.y ? uint32_t(int32_t(int8_t(s >> 24))) : (s >> 24); break;
        case 4: v = op.y ? uint32_t(int32_t(int16_t(s))) : (s & 0xFFFF); break;
        default: v = op.y ? uint32_t(int32_t(int16_t(s >> 16))) : (s >> 16); break;
        }
        r[R(op.d)] = v;
        set_nz(c, v);
        break;
    }
    case Kind::BitExt: {
        uint32_t p = op.x & 31, l = op.y;
        uint32_t s = r[R(op.a)] >> p;
        uint32_t v = l >= 32 ? s : (s & ((1u << l) - 1));
        if (op.z && l > 0 && l < 32 && ((v >> (l - 1)) & 1)) v |= ~((1u << l) - 1);
        r[R(op.d)] = v;
        set_nz(c, v);
        break;
    }
    case Kind::BitIns: {
        uint32_t p = op.x & 31, l = op.y;
        uint32_t m = (l >= 32 ? ~0u : ((1u << l) - 1)) << p;
        uint32_t v = (r[R(op.d)] & ~m) | ((r[R(op.a)] << p) & m);
        r[R(op.d)] = v;
        set_nz(c, v);
        break;
    }
    case Kind::Nop: break;
    case Kind::PushRets: {
        uint32_t m = rlist4_mask(op.x);
        push(c, bus, c.rets);
        for (int k = 15; k >= 0; --k)
            if ((m >> k) & 1) push(c, bus, r[size_t(k)]);
        break;
    }
    case Kind::PopPc: {
        uint32_t m = rlist4_mask(op.x);
        for (int k = 0; k < 16; ++k)
            if ((m >> k) & 1) r[size_t(k)] = pop(c, bus);
        return {true, pop(c, bus)};
    }
    case Kind::PushMask:
        push(c, bus, c.rets);
        for (int k = 15; k >= 0; --k)
            if ((op.v >> k) & 1) push(c, bus, r[size_t(k)]);
        break;
    case Kind::PopMask:
        for (int k = 0; k < 16; ++k)
            if ((op.v >> k) & 1) r[size_t(k)] = pop(c, bus);
        return {true, pop(c, bus)};
    case Kind::PushRegs:
        for (int k = 15; k >= 0; --k)
            if ((op.v >> k) & 1) push(c, bus, r[size_t(k)]);
        break;
    case Kind::PopRegs:
        for (int k = 0; k < 16; ++k)
            if ((op.v >> k) & 1) r[size_t(k)] = pop(c, bus);
        break;
    case Kind::PushRet: push(c, bus, c.rets); break;
    case Kind::PopRet: return {true, pop(c, bus)};
    case Kind::PopRets: c.rets = pop(c, bus) & 0x07FFFFFEu; break;
    case Kind::PushSregs: push_sregs(c, bus, op.v); break;
    case Kind::PopSregs: pop_sregs(c, bus, op.v); break;
    case Kind::Rti: return {true, rti_target(c, bus)};
    case Kind::AddC: {
        uint32_t x = r[R(op.a)], y = op.x ? ~r[R(op.b)] : r[R(op.b)];
        uint64_t s = uint64_t(x) + y + ((c.flags >> 1) & 1);
        uint32_t res = uint32_t(s);
        uint32_t f = nz_of(res) | ((s >> 32) ? PSR_C : 0);
        if (!((x ^ y) >> 31) && ((x ^ res) >> 31)) f |= PSR_V;
        c.flags = f;
        r[R(op.d)] = res;
        break;
    }
    case Kind::MinMax: {
        uint32_t a = r[R(op.a)], b = r[R(op.b)], v;
        switch (op.x) {
        case 0: v = int32_t(a) < int32_t(b) ? a : b; break;
        case 1: v = int32_t(a) > int32_t(b) ? a : b; break;
        case 2: v = a < b ? a : b; break;
        default: v = a > b ? a : b; break;
        }
        r[R(op.d)] = v;
        break;
    }
    case Kind::SetIe:
        c.ie = op.x != 0;
        if (c.ie) bus_irq_window(bus);
        break;
    case Kind::IcfgRd: r[R(op.d)] = icfg_read(c); break;
    case Kind::IcfgWr:
        c.sr[SR_ICFG] = r[R(op.a)];
        c.ie = (r[R(op.a)] >> 9) & 1;
        bus_irq_window(bus);
        break;
    case Kind::BlockMove: {
        uint32_t n = uint32_t(std::popcount(op.v & 0xFFFF));
        uint32_t start = r[R(op.a)];
        if (op.z) start -= 4 * n;
        uint32_t a = start;
        for (int k = 0; k < 16; ++k)
            if ((op.v >> k) & 1) {
                if (op.x)
                    bus.write32(a, r[size_t(k)]);
                else
                    r[size_t(k)] = bus.read32(a);
                a += 4;
            }
        if (op.y && (op.x || !((op.v >> (op.a & 15)) & 1))) r[R(op.a)] = op.z ? start : a;
        break;
    }
    case Kind::Raw: exec_raw(c, bus, op.x, op.v); break;
    case Kind::LdPair: {
        uint32_t a = op.v + base(op.a), p = op.d & 7;
        r[2 * p] = bus.read32(a);
        r[2 * p + 1] = bus.read32(a + 4);
        break;
    }
    case Kind::StPair: {
        uint32_t a = op.v + base(op.a), p = op.d & 7;
        bus.write32(a, r[2 * p]);
        bus.write32(a + 4, r[2 * p + 1]);
        break;
    }
    case Kind::Mov2: {
        uint32_t h = r[R(op.b)], l = r[R(op.x)];
        r[R(op.d)] = h;
        r[R(op.a)] = l;
        break;
    }
    case Kind::Mov2I:
        r[R(op.a)] = op.v;
        r[R(op.d)] = uint32_t(int32_t(op.v) >> 31);
        break;
    case Kind::Un: {
        uint32_t x = r[R(op.a)], v;
        switch (op.x) {
        case 0: v = ~x; set_nz(c, v); break;
        case 1: v = 0 - x; break;
        case 2: v = x == 0x80000000u ? 0x7FFFFFFFu : (int32_t(x) < 0 ? 0 - x : x); break;
        case 3: v = std::byteswap(x); set_nz(c, v); break;
        case 4: v = uint32_t(std::countl_zero(x)); set_nz(c, v); break;
        case 5: v = uint32_t(std::clamp<int32_t>(int32_t(x), -0x8000, 0x7FFF)); set_nz(c, v); break;
        default: v = std::min<uint32_t>(x, 0xFFFF); set_nz(c, v); break;
        }
        r[R(op.d)] = v;
        break;
    }
    case Kind::Div: {
        uint32_t x = r[R(op.a)], y = r[R(op.b)], v = 0;
        if (op.x <= 1) {
            if (y == 0) {
                v = 0;
                c.flags = (c.flags & (PSR_C | PSR_V)) | PSR_Z;
            } else if (op.x == 0 && x == 0x80000000u && y == 0xFFFFFFFFu) {
                v = 0x80000000u;
                c.flags = (c.flags & (PSR_C | PSR_V)) | PSR_N;
            } else {
                v = op.x == 0 ? uint32_t(int32_t(x) / int32_t(y)) : x / y;
                set_nz(c, v);
            }
        } else if (y != 0) {
            if (op.x == 2)
                v = y == 0xFFFFFFFFu ? 0 : uint32_t(int32_t(x) % int32_t(y));
            else
                v = x % y;
        }
        r[R(op.d)] = v;
        break;
    }
    case Kind::SpAdd: c.sp += op.v; break;
    case Kind::SpFromR: c.sp = r[R(op.a)]; break;
    case Kind::RFromSp: r[R(op.d)] = c.sp + op.v; break;
    case Kind::Swap:
    case Kind::None:
        unreachable("exec_op: not a single operation");
    }
    (void)pc;
    return {};
}

// The rare kinds; a hot kind here is a broken invariant.
template <Bus B>
Outcome exec_rare(Cpu& c, B& bus, const Fast& op, uint32_t next) {
    switch (op.kind) {
    case Kind::CallR: case Kind::GotoR: case Kind::PushMask: case Kind::PopMask: case Kind::PushRegs:
    case Kind::PopRegs: case Kind::PushSregs: case Kind::PopSregs: case Kind::Rti: case Kind::AddC:
    case Kind::MinMax: case Kind::SetIe: case Kind::IcfgRd: case Kind::IcfgWr: case Kind::BlockMove:
    case Kind::Raw: case Kind::LdPair: case Kind::StPair: case Kind::PopRets: case Kind::Tb: case Kind::Mov2:
    case Kind::Mov2I: case Kind::Un: case Kind::Div: case Kind::LdPre: case Kind::StPre: case Kind::LdPostR:
    case Kind::StPostR:
        return exec_op(c, bus, op, c.pc, next);
    default:
        unreachable("exec_rare: a hot op");
    }
}

// The two operations the translator's quiet helper hands over, on a core alone.
void exec_quiet(Cpu& c, const Fast& op);

// A form that resets the chip: the bus resets it after the instruction when it can.
template <class B>
bool bus_reset_request(B& bus) {
    if constexpr (requires { bus.reset_by_instruction(); }) {
        bus.reset_by_instruction();
        return true;
    } else {
        (void)bus;
        return false;
    }
}

// ---------------------------------------------------------------- forms by their own semantics

enum class FormRun : uint8_t { Done, Jump, Reset, Unknown, None };
struct FormRunResult {
    FormRun status;
    uint32_t target;
};

template <Bus B>
FormRunResult run_form(Cpu& c, B& bus, const isa::IsaEntry& row, uint64_t window, uint32_t next,
                       const FormImpl* impl = nullptr) {
    if (!impl) impl = form_impl(row);
    if (!impl) return {FormRun::None, 0};
    FormMem mem = form_mem(bus);
    FormOutcome o = impl->exec(c, mem, row, impl->params, window, next);
    switch (o.status) {
    case FormStatus::Done: return {FormRun::Done, 0};
    case FormStatus::Jump: return {FormRun::Jump, o.target};
    case FormStatus::Reset: return {FormRun::Reset, 0};
    default: return {FormRun::Unknown, 0};
    }
}

// Memory forms of the raw routes that no pre-decoded kind carries (pair words with update,
// stores of a register's upper half), run from the decoded row.
template <Bus B>
bool exec_raw_mem(Cpu& c, B& bus, const isa::IsaEntry& row, uint64_t w);

template <Bus B>
void exec_raw(Cpu& c, B& bus, uint8_t route, uint32_t raw) {
    switch (route) {
    case 16: case 18: case 19: case 20: case 21: case 22: case 26: case 32: case 33: case 34: case 35:
    case 36: case 37: case 38: case 39: case 40: case 41: {
        isa::DecodedWin d = isa::decode_win_cached(raw, c.pc);
        if (!d.row) return;
        if (exec_raw_mem(c, bus, *d.row, raw)) return;
        run_form(c, bus, *d.row, raw, c.pc + d.row->length);
        return;
    }
    case 27: {
        // 16-bit pop of a register list and rets: registers lowest first, then rets.
        uint32_t m = rlist4_mask(raw & 15);
        for (int k = 0; k < 16; ++k)
            if ((m >> k) & 1) c.r[size_t(k)] = pop(c, bus);
        c.rets = pop(c, bus) & 0x07FFFFFEu;
        return;
    }
    case 155: {
        uint32_t m = raw >> 16;
        for (int k = 0; k < 16; ++k)
            if ((m >> k) & 1) c.r[size_t(k)] = pop(c, bus);
        c.rets = pop(c, bus) & 0x07FFFFFEu;
        return;
    }
    default:
        unreachable("exec_raw route");
    }
}

template <Bus B>
bool exec_raw_mem(Cpu& c, B& bus, const isa::IsaEntry& row, uint64_t w) {
    std::string_view cs = row.canon;
    auto S = [&](size_t k) { return uint32_t(row.slots[k].value(w)); };
    auto R = [&](size_t k) { return size_t(S(k) & 15); };
    // Pair words: "r_r = d[...]" and "d[...] = r_r".
    bool pair_load = cs.starts_with("r_r = d[");
    bool pair_store = cs.starts_with("d[") && cs.ends_with("] = r_r");
    if (pair_load || pair_store) {
        std::string_view mem = pair_load ? cs.substr(6) : cs.substr(0, cs.size() - 6);
        size_t ps = pair_load ? 0 : row.slots.size() - 1;
        size_t bs = pair_load ? 1 : 0;
        size_t p = S(ps) & 14;
        uint32_t a, base = mem.starts_with("d[sp") ? c.sp : c.r[R(bs)];
        uint32_t inc = 0;
        bool pre = true, wb = false;
        if (mem == "d[sp+#i]") {
            inc = S(bs);  // the offset stands where a base register would
        } else if (mem == "d[R+#i]") {
            inc = S(bs + 1);
        } else if (mem == "d[R+R]") {
            inc = c.r[R(bs + 1)];
        } else if (mem == "d[R+R<<#i]") {
            inc = c.r[R(bs + 1)] << (S(bs + 2) & 31);
        } else if (mem == "d[++R=#i]") {
            inc = S(bs + 1);
            wb = true;
        } else if (mem == "d[++R=R]") {
            inc = c.r[R(bs + 1)];
            wb = true;
        } else if (mem == "d[R++=#i]") {
            inc = S(bs + 1);
            pre = false;
            wb = true;
        } else if (mem == "d[R++=R]") {
            inc = c.r[R(bs + 1)];
            pre = false;
            wb = true;
        } else {
            return false;
        }
        a = pre ? base + inc : base;
        if (pair_load) {
            uint32_t lo = bus.read32(a), hi = bus.read32(a + 4);
            if (wb) c.r[R(bs)] = base + inc;
            c.r[p] = lo;
            c.r[p + 1] = hi;
        } else {
            bus.write32(a, c.r[p]);
            bus.write32(a + 4, c.r[p + 1]);
            if (wb) c.r[R(bs)] = base + inc;
        }
        return true;
    }
    // Stores of the upper half: "h[...] = R.h".
    if (cs.starts_with("h[") && cs.ends_with("] = R.h")) {
        std::string_view mem = cs.substr(1, cs.size() - 1 - 6);
        size_t src = row.slots.size() - 1;
        uint32_t v = c.r[R(src)] >> 16;
        uint32_t b = c.r[R(0)];
        if (mem == "[R+#i]") {
            bus.write16(b + S(1), uint16_t(v));
        } else if (mem == "[R+R]") {
            bus.write16(b + c.r[R(1)], uint16_t(v));
        } else if (mem == "[R+R<<#i]") {
            bus.write16(b + (c.r[R(1)] << (S(2) & 31)), uint16_t(v));
        } else if (mem == "[++R=#i]" || mem == "[++R=R]") {
            uint32_t a = b + (mem == "[++R=R]" ? c.r[R(1)] : S(1));
            c.r[R(0)] = a;
            bus.write16(a, uint16_t(v));
        } else if (mem == "[R++=#i]" || mem == "[R++=R]") {
            bus.write16(b, uint16_t(v));
            c.r[R(0)] = b + (mem == "[R++=R]" ? c.r[R(1)] : S(1));
        } else {
            return false;
        }
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- syntax executor

enum class SyntaxResult : uint8_t { NotHandled, Next, Jump, Reset };
struct SyntaxOutcome {
    SyntaxResult result;
    uint32_t target = 0;
};

// Instructions that only their canonical syntax says how to run: system-register moves,
// bank moves, flag branches and the system forms.
template <Bus B>
std::expected<SyntaxOutcome, CoreError> exec_syntax(Cpu& c, B& bus, const isa::IsaEntry& row, uint64_t w,
                                                    uint32_t pc, uint32_t next);

// ---------------------------------------------------------------- fetch

// Whether a row is the head of a pair issued with the next instruction: every form the
// disassembler prints with a trailing '#', and the bit-12 twins of the lane compares, which it
// prints without one (the chip issues them as pairs all the same).
inline bool pair_head(const isa::IsaEntry& row) {
    std::string_view st = row.syntax;
    while (!st.empty() && st.back() == ' ') st.remove_suffix(1);
    return (!st.empty() && st.back() == '#') || row.ref_id.ends_with(".p");
}

struct Succ {
    bool falls_through;
    bool has_target;
    uint32_t target;
};
Succ successors(const Decoded& d);

template <Bus B>
uint64_t read_window(B& bus, uint32_t pc) {
    uint32_t lo = bus.fetch32(pc);
    uint32_t hi = bus.fetch32(pc + 4);
    return uint64_t(hi) << 32 | lo;
}

// Whether flags written at the end of an instruction ending at `start` may be read.
template <Bus B>
bool flags_live_from(Cpu& c, B& bus, uint32_t start) {
    struct Path {
        uint32_t addr;
        uint32_t budget;
    };
    Path stack[40];
    size_t n = 0;
    stack[n++] = {start, 8};
    uint32_t steps = 0;
    while (n > 0) {
        Path p = stack[--n];
        if (p.budget == 0 || steps > 31) return true;  // cut short: assume the flags are read
        uint32_t addr = p.addr, budget = p.budget - 1;
        for (;;) {
            uint32_t hi = bus.fetch32(addr + 4);
            uint32_t lo = bus.fetch32(addr);
            auto d = decode_any(uint64_t(hi) << 32 | lo, addr);
            if (!d) return true;
            if (reads_psr_flags(*d)) return true;
            ++steps;
            if (is_flag_producer(d->row->canon)) break;
            Succ s = successors(*d);
            if (!s.falls_through && !s.has_target) return true;  // a return or indirect jump
            if (s.has_target) {
                if (n == std::size(stack)) return true;
                stack[n++] = {s.target, budget};
            }
            if (!s.falls_through) break;
            if (budget == 0 || steps > 31) return true;
            --budget;
            addr += d->row->length;
        }
        (void)c;
    }
    return false;
}

// Scans `count` instructions forward from `start`; the address after them.
template <Bus B>
uint32_t block_end_in(Cpu& c, B& bus, uint32_t start, uint32_t count) {
    (void)c;
    uint32_t a = start;
    for (uint32_t i = 0; i < count; ++i) {
        auto d = decode_any(read_window(bus, a), a);
        a += d ? d->row->length : 2;
    }
    return a;
}

// Drops everything decoded from the flash window: the view changed under the code.
inline void drop_flash_code(Cpu& c) {
    for (uint32_t s = 0; s < 0x40000 && s < c.hot_ops.size(); ++s)
        if (in_flash_window(c.hot_ops[s].tag)) {
            c.hot_ops[s] = HotOp{};
            c.lines[s] = DecodedLine{};
        }
}

// A bus whose flash window can change under running code counts the changes.
template <class B>
concept HasXipGeneration = requires(B& b) { { b.xip_generation } -> std::convertible_to<uint64_t>; };

template <Bus B>
std::expected<uint32_t, CoreError> fetch_at(Cpu& c, B& bus, uint32_t pc) {
    if (c.hot_ops.empty()) {
        c.hot_ops.assign(CACHE_SLOTS, HotOp{});
        c.lines.assign(CACHE_SLOTS, DecodedLine{});
    }
    if constexpr (HasXipGeneration<B>) {
        if (uint64_t g = bus.xip_generation; g != c.xip_seen) {
            c.xip_seen = g;
            drop_flash_code(c);
        }
    }
    uint32_t slot = slot_of(pc);
    HotOp& h = c.hot_ops[slot];
    uint64_t w;
    if (h.tag == pc) {
        if (in_flash_window(pc)) return slot;
        w = read_window(bus, pc);
        const DecodedLine& l = c.lines[slot];
        uint64_t m = h.len >= 8 ? ~0ull : ((1ull << (8 * h.len)) - 1);
        if (l.valid && ((l.window ^ w) & m) == 0) return slot;
    } else {
        w = read_window(bus, pc);
    }
    ++c.decodes;
    auto d = decode_any(w, pc);
    if (!d) return std::unexpected(CoreError(CoreError::Decode{d.error()}));
    const isa::IsaEntry& row = *d->row;
    DecodedLine line;
    line.valid = true;
    if (row.length == 4) line.alu4 = decode_alu4(w);
    if (row.name.size() >= 2 && row.name.substr(0, 2) == "if") line.bittest = decode_bittest(w, row);
    line.route = route_of(*d, line.alu4, line.bittest);
    line.syntax = canon_syntax(row);
    line.row = &row;
    line.window = w;
    line.form = form_impl(row);
    if (line.route == 30) {
        line.fast = fast_of(*d, line.syntax);
        if (line.syntax == "R = cnum" && !row.slots.empty())
            line.fast = mk::movi(uint8_t(row.slots[0].value(w) & 15), c.cnum);
    } else {
        line.fast = fast_raw(line.route, *d, line.alu4, line.bittest);
        if (line.route == 14) {
            if (auto s = decode_if_block(w)) {
                uint32_t start = pc + row.length;
                uint32_t e1 = block_end_in(c, bus, start, s->then_n);
                uint32_t e2 = block_end_in(c, bus, e1, s->else_n);
                if (e1 - start < 0x10000 && e2 - e1 < 0x10000)
                    line.fast = mk::ifblk(s->a, s->rk, s->fam, s->negate, s->else_n != 0, s->rv, uint16_t(e1 - start),
                                          uint16_t(e2 - e1));
            }
        }
    }
    line.hash_tail = pair_head(row);
    HotOp nh;
    nh.tag = pc;
    nh.len = row.length;
    nh.hash_tail = line.hash_tail;
    if (line.fast.kind != Kind::None) {
        nh.op = specialise(line.fast);
        if (nh.op.kind != Kind::None && sets_flags(nh.op)) nh.flags_live = flags_live_from(c, bus, pc + row.length);
    }
    nh.slow = nh.hash_tail || nh.flags_live || (nh.op.kind == Kind::IfBlk && nh.op.f);
    h = nh;
    c.lines[slot] = line;
    return slot;
}

template <Bus B>
std::expected<uint32_t, CoreError> fetch(Cpu& c, B& bus) {
    return fetch_at(c, bus, c.pc);
}

// ---------------------------------------------------------------- slow path

void trace_line(const Cpu& c, const isa::IsaEntry& row);

template <Bus B>
std::expected<void, CoreError> execute(Cpu& c, B& bus, const DecodedLine& line, uint32_t pc, uint32_t next) {
    const isa::IsaEntry& row = *line.row;
    const uint64_t raw = line.window;
    if (trace_on()) trace_line(c, row);
    Outcome o;
    if (line.fast.kind != Kind::None) {
        o = exec_op(c, bus, line.fast, pc, next);
        finish(c, o.taken, o.target, next);
        return {};
    }
    auto unsupported = [&]() {
        c.slow_record = row.name;
        return std::unexpected(CoreError(CoreError::Unsupported{std::string(row.name), pc, raw}));
    };
    switch (line.route) {
    case 2:
        break;
    case 3:
        if (row.name == "lockset") {
            if (!bus_hw_lock(bus, c.cnum, true)) o = {true, pc};
        } else {
            bus_hw_lock(bus, c.cnum, false);
        }
        break;
    case 5: c.sp = uint32_t(raw >> 16); break;
    case 6: c.ssp = uint32_t(raw >> 16); break;
    case 7: c.usp = uint32_t(raw >> 16); break;
    case 14: {
        auto s = decode_if_block(raw);
        if (!s) return unsupported();
        uint32_t then_end = block_end_in(c, bus, next, s->then_n);
        uint32_t else_end = block_end_in(c, bus, then_end, s->else_n);
        o = if_block(c, s->fam, s->negate, c.r[s->a], operand_of(c, s->rk, s->rv), next, then_end, else_end,
                     s->else_n != 0);
        break;
    }
    case 23: {
        // testset: the byte becomes 0xFF; the flags are the old byte's low four bits.
        uint32_t a = c.r[row.slots[0].value(raw) & 15];
        uint8_t old = bus.read8(a);
        bus.write8(a, 0xFF);
        c.flags = old & 15;
        break;
    }
    case 24: {
        bool z = (c.flags & PSR_Z) != 0;
        bool want_z = !((raw >> 7) & 1);
        o = {z == want_z, next + uint32_t(row.slots[0].value(raw))};
        break;
    }
    case 25: {
        auto v = c.slot(row, raw, 0);
        if (!v) return std::unexpected(v.error());
        auto t = c.branch(row, raw, 1);
        if (!t) return std::unexpected(t.error());
        bool ne = row.name.find("ne") != std::string_view::npos;
        o = {ne ? c.rets != *v : c.rets == *v, *t};
        break;
    }
    case 29: {
        c.loop_start = next;
        c.loop_end = next + uint32_t(row.slots[0].value(raw));
        if (row.name == "rep_i_r") {
            size_t rr = size_t(row.slots[1].value(raw) & 15);
            uint32_t cnt = c.r[rr];
            uint32_t n = cnt < 32 ? cnt : (cnt & 31) + 1;
            c.loop_count = n;
            c.r[rr] = cnt - n;
        } else {
            c.loop_count = uint32_t(row.slots[1].value(raw));
        }
        c.loop_reg.reset();
        if (c.loop_count == 0) c.loop_end = 0;
        break;
    }
    case 31: {
        // The arithmetic of the float unit is a pre-decoded FOp; what comes here is the compare
        // and the half-precision conversions.
        uint32_t n = uint32_t(raw >> 16) & 15;
        uint32_t code = n == 15 ? uint32_t(raw >> 16) & 0xFF : n;
        uint32_t a = c.r[(raw >> 24) & 15];
        if (code == 4) {
            c.flags = fcmp_flags(c.r[(raw >> 20) & 15], c.r[(raw >> 24) & 15]);
            break;
        }
        if (code == 0xAF) {
            uint32_t& d = c.r[(raw >> 28) & 15];
            d = (d & 0xFFFF0000u) | f32_to_f16(a);
            break;
        }
        if (code == 0xBF) {
            c.r[(raw >> 28) & 15] = f16_to_f32(uint16_t(a));
            break;
        }
        unreachable("route 31 without its pre-decoded operation");
    }
    case 16: case 18: case 19: case 20: case 21: case 22: case 32: case 34: case 39: case 40: case 41:
        exec_raw(c, bus, uint8_t(line.route), uint32_t(raw));
        break;
    case 27:
        exec_raw(c, bus, row.length == 4 ? 155 : 27, uint32_t(raw));
        break;
    case 17:
        if (exec_raw_mem(c, bus, row, raw)) break;
        [[fallthrough]];
    case 0: case 1: case 4: case 8: case 9: case 10: case 11: case 12: case 13: case 15: case 26: case 28:
    case 30: {
        auto s = exec_syntax(c, bus, row, raw, pc, next);
        if (!s) {
            if (s.error().template get_if<CoreError::MissingSlot>()) return unsupported();
            return std::unexpected(s.error());
        }
        if (s->result == SyntaxResult::Reset) {
            if (!bus_reset_request(bus)) return unsupported();
        } else if (s->result == SyntaxResult::NotHandled) {
            auto f = run_form(c, bus, row, raw, next, line.form);
            if (f.status == FormRun::None || f.status == FormRun::Unknown) return unsupported();
            if (f.status == FormRun::Reset && !bus_reset_request(bus)) return unsupported();
            if (f.status == FormRun::Jump) o = {true, f.target};
        } else if (s->result == SyntaxResult::Jump) {
            o = {true, s->target};
        }
        break;
    }
    default:
        unreachable("route out of range");
    }
    finish(c, o.taken, o.target, next);
    return {};
}

// ---------------------------------------------------------------- paired instructions

// Lane width of a pair head's register writes, from its canonical syntax: bytes for "R.b..."
// destinations, halfwords for other "R." destinations, else whole words.
inline unsigned head_part(std::string_view canon) {
    if (canon.starts_with("R.b")) return 1;
    if (canon.starts_with("R.")) return 2;
    return 4;
}

// Holds a pair head's register results: every register of its write set in full, the extra
// entries, and every lane that changed since `before`; the registers go back to `before`, so
// the second half reads them as they were.
inline void pair_hold(Cpu& c, const std::array<uint32_t, 16>& before, const Fast& op, unsigned lane,
                      std::span<const std::pair<uint8_t, uint32_t>> extra = {}) {
    if (lane == 0) unreachable("assertion failed: step != 0");
    HeldPair h;
    h.tag = 1;
    uint16_t written = 0;
    if (op.kind != Kind::None)
        if (auto rw = regs_rw(op)) written = rw->written;
    uint32_t lane_mask = lane >= 4 ? 0xFFFFFFFFu : ((1u << (8 * lane)) - 1);
    for (size_t i = 0; i < 16; ++i) {
        uint32_t m = ((written >> i) & 1) ? 0xFFFFFFFFu : 0;
        uint32_t diff = c.r[i] ^ before[i];
        for (unsigned sh = 0; sh < 32; sh += 8 * std::min(lane, 4u))
            if ((diff >> sh) & lane_mask) m |= lane_mask << sh;
        h.masks[i] = m;
        h.values[i] = c.r[i];
    }
    for (auto [reg, mask] : extra) h.masks[reg & 15] |= mask;
    c.r = before;
    c.held_pair = h;
}

// How a pair head's register results are held: lanes of `lane` bytes and up to two registers
// whose bits count as written whatever their value.
struct HeadHold {
    unsigned lane = 4;
    uint8_t count = 0;
    std::array<std::pair<uint8_t, uint32_t>, 2> extra{};
    std::span<const std::pair<uint8_t, uint32_t>> dests() const { return {extra.data(), count}; }
};

// The hold of a head: whole registers and its write set for every kind but Raw; a Raw head by
// its route, with its destination register `raw` >> 28.
HeadHold head_hold(const Fast& op);

// The hold of a head run on the slow path: the lanes that changed, and its destination (the first
// operand of an assignment: a register, the half or byte of it written, or a pair) whatever value
// it wrote there; the chip keeps a head's result in its destination over a load of the next
// instruction into it.
inline HeadHold slow_head_hold(const isa::IsaEntry& row, uint64_t window) {
    HeadHold h;
    h.lane = head_part(row.canon);
    if (row.slots.empty() || !row.text.starts_with("{0}")) return h;
    const std::string_view c = row.canon;
    const size_t gap = c.find(' ');
    if (gap == std::string_view::npos) return h;
    const std::string_view dest = c.substr(0, gap), rest = c.substr(gap + 1);
    const std::string_view op = rest.substr(0, rest.find(' '));
    if (op.empty() || op.back() != '=' || op == "==") return h;
    const uint8_t reg = uint8_t(row.slots[0].value(window) & 15);
    auto add = [&](uint8_t r, uint32_t mask) { h.extra[h.count++] = {r, mask}; };
    if (dest == "r_r") {
        add(uint8_t(reg & 14), 0xFFFFFFFFu);
        add(uint8_t(reg | 1), 0xFFFFFFFFu);
    } else if (dest == "R.h") {
        add(reg, 0xFFFF0000u);
    } else if (dest == "R.l") {
        add(reg, 0x0000FFFFu);
    } else if (dest.size() == 4 && dest.starts_with("R.b") && dest[3] >= '0' && dest[3] <= '3') {
        add(reg, 0xFFu << (8 * (dest[3] - '0')));
    } else if (dest == "R") {
        add(reg, 0xFFFFFFFFu);
    }
    return h;
}

// Merges a held pair into the registers: the head's lanes over the second half's results.
inline void pair_commit(Cpu& c) {
    if (!c.held_pair) return;
    const HeldPair& h = *c.held_pair;
    if (h.tag == 1)
        for (size_t i = 0; i < 16; ++i) c.r[i] = (h.values[i] & h.masks[i]) | (c.r[i] & ~h.masks[i]);
    c.held_pair.reset();
}

// ---------------------------------------------------------------- stepping and costs

uint32_t op_cost8(const Fast& op, uint32_t len, bool taken, bool backward);
uint32_t named_cost8(std::string_view name, uint64_t window, bool taken);

// The decoded op at pc when fetch would answer it at once without a decode: a flash-window
// instruction already decoded, the view unchanged since; else null.
template <Bus B>
const HotOp* hot_hit(const Cpu& c, const B& bus, uint32_t pc) {
    if (c.hot_ops.empty() || !in_flash_window(pc)) return nullptr;
    if constexpr (HasXipGeneration<B>) {
        if (bus.xip_generation != c.xip_seen) return nullptr;
    }
    const HotOp& h = c.hot_ops[slot_of(pc)];
    return h.tag == pc ? &h : nullptr;
}

template <Bus B>
std::expected<void, CoreError> step_one_fetched(Cpu& c, B& bus);

// One instruction. A decoded flash-window op with nothing held or pending runs inline here;
// everything else goes the whole way (step_one_fetched).
template <Bus B>
[[gnu::always_inline]] inline std::expected<void, CoreError> step_one(Cpu& c, B& bus) {
    if (!c.held_pair && !c.force_slow) {
        const HotOp* h = hot_hit(c, bus, c.pc);
        if (h && h->op.kind != Kind::None && !h->hash_tail && !trace_on()) {
            const uint32_t pc = c.pc, next = pc + h->len;
            Outcome o = exec_op(c, bus, h->op, pc, next);
            finish(c, o.taken, o.target, next);
            return {};
        }
    }
    return step_one_fetched(c, bus);
}

template <Bus B>
std::expected<void, CoreError> step_one_fetched(Cpu& c, B& bus) {
    auto slot = fetch(c, bus);
    if (!slot) return std::unexpected(slot.error());
    const HotOp& h = c.hot_ops[*slot];
    uint32_t pc = c.pc, next = pc + h.len;
    if (!c.held_pair && h.op.kind != Kind::None && !h.hash_tail && !c.force_slow && !trace_on()) {
        Outcome o = exec_op(c, bus, h.op, pc, next);
        finish(c, o.taken, o.target, next);
        return {};
    }
    const DecodedLine& line = c.lines[*slot];
    // A pair head runs now with its register results held; the second half then reads the
    // registers as they were, and the held lanes are merged over its results.
    const bool head = h.hash_tail;
    const bool second = c.held_pair.has_value();
    std::array<uint32_t, 16> before = c.r;
    Fast head_op = h.op;
    std::optional<HeldPair> held = std::exchange(c.held_pair, std::nullopt);
    if (c.stats) {
        ++c.route_counts[std::min<size_t>(line.route, 30)];
        std::string key;
        key += h.op.kind != Kind::None ? 'F' : '-';
        key += h.hash_tail ? 'H' : '-';
        key += c.held_pair ? 'P' : '-';
        key += line.row->name.substr(0, 93);
        ++c.stat_keys[key];
    }
    auto r = execute(c, bus, line, pc, next);
    if (!r) {
        c.held_pair = held;
        return r;
    }
    // As the careful tier does: the older head's lanes first, then this head's results held.
    if (second) {
        c.held_pair = held;
        pair_commit(c);
    }
    if (head) {
        if (head_op.kind != Kind::None) {
            const HeadHold hh = head_hold(head_op);
            pair_hold(c, before, head_op, hh.lane, hh.dests());
        } else {
            const HeadHold fh = slow_head_hold(*line.row, line.window);
            pair_hold(c, before, head_op, fh.lane, fh.dests());
        }
    }
    return r;
}

template <Bus B>
std::expected<void, CoreError> step_profiled(Cpu& c, B& bus);

template <Bus B>
[[gnu::always_inline]] inline std::expected<void, CoreError> step(Cpu& c, B& bus) {
    if (!c.syntax_profile_on && !c.timing) return step_one(c, bus);
    return step_profiled(c, bus);
}

// step with the syntax profile or the cycle costs.
template <Bus B>
std::expected<void, CoreError> step_profiled(Cpu& c, B& bus) {
    if (c.syntax_profile_on) {
        auto slot = fetch(c, bus);
        if (!slot) return std::unexpected(slot.error());
        const DecodedLine& l = c.lines[*slot];
        if (l.valid) ++c.syntax_profile[l.row->syntax];
    }
    if (!c.timing) return step_one(c, bus);
    uint32_t pc = c.pc;
    auto slot = fetch(c, bus);
    if (!slot) return std::unexpected(slot.error());
    Fast op = c.hot_ops[*slot].op;
    uint32_t len = c.hot_ops[*slot].len;
    const DecodedLine& l = c.lines[*slot];
    std::string_view name = l.valid ? l.row->name : std::string_view();
    uint64_t window = l.window;
    bool has_line = l.valid;
    bus_fetch_cost(bus, pc);
    auto r = step_one(c, bus);
    if (!r) return r;
    bool taken = c.pc != pc + len, backward = c.pc < pc;
    uint32_t cost = op.kind != Kind::None ? op_cost8(op, len, taken, backward)
                    : has_line            ? named_cost8(name, window, taken)
                    : taken               ? 42
                                          : 8;
    if (cost > 0) bus_charge(bus, cost - 1);
    return {};
}

}  // namespace zt9::core

#include "zt9/core/interp_syntax.hpp"
