// Pre-decoded operations: one instruction decoded once into a 16-byte record that every
// execution tier runs without the instruction-set table.
#pragma once

#include "zt9/core/decode.hpp"
#include "zt9/core/helpers.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zt9::core {

enum class Kind : uint8_t {
    Mov, MovI, Alu3, Alu3I, Alu2, Alu2I, Ld, St, BrI, BrR,
    FOp, Goto, Call, Rts, CallR, GotoR, Swap, A4, BitBr, LdIdx,
    StIdx, Rmw, LdPost, StPost, DecBr, Ext, MemA4, Nop, PushRets, PopPc,
    PushMask, PopMask, PushRet, PopRet, PushRegs, PopRegs, PushSregs, PopSregs, Rti, AddC,
    MinMax, IfBlk, BrIEq, BrINe, LdW, LdWSp, LdBu, StW, StWSp, AddRI,
    ShlI, SarI, SpAdd, SpFromR, RFromSp, BitExt, BitIns, SetIe, IcfgRd, IcfgWr,
    BlockMove, Raw, LdPair, StPair, PopRets, Tb, Mov2, Mov2I, Un, Div,
    LdPre, StPre, LdPostR, StPostR,
    None = 255,  // no pre-decoded operation: the slow path runs the instruction
};

enum class RmwOp : uint8_t { Mov, Or, And, Xor, Add, Sub };

// Base register of a memory operand: a register number, or BASE_SP for the stack pointer.
inline constexpr uint8_t BASE_SP = 0xFF;

// The record. Field names follow the kinds' operands:
//   d, a, b  register operands (d also s, r, p, dh; a also s, b-base, base, dl; b also i, sh)
//   x, y, z, f  small operands (op, cond, w, signed, rk, mk, ne, fam, alt, has_else, k, part ...)
//   v, u  32-bit operands (v, off, target, mask, inc, rv, mv, raw, idx ...)
// The accessors below name them per kind.
struct Fast {
    Kind kind = Kind::None;
    uint8_t d = 0, a = 0, b = 0;
    uint8_t x = 0, y = 0, z = 0, f = 0;
    uint32_t v = 0, u = 0;
    bool operator==(const Fast&) const = default;
};
static_assert(sizeof(Fast) == 16);

// Builders, one per kind, with the operands in the order of their record.
namespace mk {
inline Fast mov(uint8_t d, uint8_t s) { return {Kind::Mov, d, s}; }
inline Fast movi(uint8_t d, uint32_t v) { return {Kind::MovI, d, 0, 0, 0, 0, 0, 0, v}; }
inline Fast alu3(uint8_t d, uint8_t a, uint8_t b, Op op) { return {Kind::Alu3, d, a, b, uint8_t(op)}; }
inline Fast alu3i(uint8_t d, uint8_t a, uint32_t v, Op op) { return {Kind::Alu3I, d, a, 0, uint8_t(op), 0, 0, 0, v}; }
inline Fast alu2(uint8_t d, uint8_t b, Op op) { return {Kind::Alu2, d, 0, b, uint8_t(op)}; }
inline Fast alu2i(uint8_t d, uint32_t v, Op op) { return {Kind::Alu2I, d, 0, 0, uint8_t(op), 0, 0, 0, v}; }
inline Fast ld(uint8_t d, uint8_t base, uint32_t off, uint8_t w, bool sgn) {
    return {Kind::Ld, d, base, 0, w, uint8_t(sgn), 0, 0, off};
}
inline Fast st(uint8_t s, uint8_t base, uint32_t off, uint8_t w) { return {Kind::St, s, base, 0, w, 0, 0, 0, off}; }
inline Fast bri(uint8_t a, uint32_t v, Cond c, uint32_t target) {
    return {Kind::BrI, 0, a, 0, uint8_t(c), 0, 0, 0, v, target};
}
inline Fast brr(uint8_t a, uint8_t b, Cond c, uint32_t target) {
    return {Kind::BrR, 0, a, b, uint8_t(c), 0, 0, 0, 0, target};
}
inline Fast fop(uint8_t d, uint8_t a, uint8_t b, uint8_t op) { return {Kind::FOp, d, a, b, op}; }
inline Fast go(uint32_t target) { return {Kind::Goto, 0, 0, 0, 0, 0, 0, 0, 0, target}; }
inline Fast call(uint32_t target) { return {Kind::Call, 0, 0, 0, 0, 0, 0, 0, 0, target}; }
inline Fast unit(Kind k) { return {k}; }
inline Fast callr(uint8_t r) { return {Kind::CallR, r}; }
inline Fast gotor(uint8_t r) { return {Kind::GotoR, r}; }
inline Fast swap(uint32_t idx) { return {Kind::Swap, 0, 0, 0, 0, 0, 0, 0, idx}; }
inline Fast a4(uint8_t d, uint8_t s, Op op, uint8_t rk, uint32_t rv) {
    return {Kind::A4, d, s, 0, uint8_t(op), rk, 0, 0, rv};
}
inline Fast bitbr(uint8_t r, uint8_t mkind, bool ne, uint32_t mv, uint32_t target) {
    return {Kind::BitBr, r, 0, 0, mkind, uint8_t(ne), 0, 0, mv, target};
}
inline Fast ldidx(uint8_t d, uint8_t base, uint8_t i, uint8_t sh, uint8_t w, bool sgn) {
    return {Kind::LdIdx, d, base, i, w, uint8_t(sgn), sh};
}
inline Fast stidx(uint8_t s, uint8_t base, uint8_t i, uint8_t sh, uint8_t w) {
    return {Kind::StIdx, s, base, i, w, 0, sh};
}
inline Fast rmw(uint8_t base, uint8_t w, RmwOp op, uint32_t off, uint32_t v) {
    return {Kind::Rmw, 0, base, 0, w, uint8_t(op), 0, 0, off, v};
}
inline Fast ldpost(uint8_t d, uint8_t base, uint8_t w, bool sgn, uint32_t inc) {
    return {Kind::LdPost, d, base, 0, w, uint8_t(sgn), 0, 0, inc};
}
inline Fast stpost(uint8_t s, uint8_t base, uint8_t w, uint32_t inc) {
    return {Kind::StPost, s, base, 0, w, 0, 0, 0, inc};
}
inline Fast decbr(uint8_t r, Cond c, uint32_t v, uint32_t target) {
    return {Kind::DecBr, r, 0, 0, uint8_t(c), 0, 0, 0, v, target};
}
inline Fast ext(uint8_t d, uint8_t s, uint8_t part, bool sgn) { return {Kind::Ext, d, s, 0, part, uint8_t(sgn)}; }
inline Fast mema4(uint8_t base, int32_t off, Op op, uint8_t rk, uint32_t rv) {
    return {Kind::MemA4, 0, base, 0, uint8_t(op), rk, 0, 0, uint32_t(off), rv};
}
inline Fast pushrets(uint8_t n) { return {Kind::PushRets, 0, 0, 0, n}; }
inline Fast poppc(uint8_t n) { return {Kind::PopPc, 0, 0, 0, n}; }
inline Fast mask_op(Kind k, uint32_t mask) { return {k, 0, 0, 0, 0, 0, 0, 0, mask}; }
inline Fast addc(uint8_t d, uint8_t a, uint8_t b, bool sub) { return {Kind::AddC, d, a, b, uint8_t(sub)}; }
inline Fast minmax(uint8_t d, uint8_t a, uint8_t b, uint8_t k) { return {Kind::MinMax, d, a, b, k}; }
inline Fast ifblk(uint8_t a, uint8_t rk, uint8_t fam, bool alt, bool has_else, uint32_t rv, uint16_t then_d,
                  uint16_t else_d) {
    return {Kind::IfBlk, 0, a, 0, rk, fam, uint8_t(alt), uint8_t(has_else), rv, uint32_t(then_d) | uint32_t(else_d) << 16};
}
inline Fast addri(uint8_t d, uint8_t s, uint32_t v) { return {Kind::AddRI, d, s, 0, 0, 0, 0, 0, v}; }
inline Fast shift_i(Kind k, uint8_t d, uint8_t s, uint8_t n) { return {k, d, s, 0, n}; }
inline Fast spadd(uint32_t v) { return {Kind::SpAdd, 0, 0, 0, 0, 0, 0, 0, v}; }
inline Fast spfromr(uint8_t s) { return {Kind::SpFromR, 0, s}; }
inline Fast rfromsp(uint8_t d, uint32_t v) { return {Kind::RFromSp, d, 0, 0, 0, 0, 0, 0, v}; }
inline Fast bitext(uint8_t d, uint8_t s, uint8_t p, uint8_t l, bool sgn) {
    return {Kind::BitExt, d, s, 0, p, l, uint8_t(sgn)};
}
inline Fast bitins(uint8_t d, uint8_t s, uint8_t p, uint8_t l) { return {Kind::BitIns, d, s, 0, p, l}; }
inline Fast setie(bool on) { return {Kind::SetIe, 0, 0, 0, uint8_t(on)}; }
inline Fast icfgrd(uint8_t d) { return {Kind::IcfgRd, d}; }
inline Fast icfgwr(uint8_t s) { return {Kind::IcfgWr, 0, s}; }
inline Fast blockmove(uint8_t base, uint16_t mask, bool store, bool post, bool down) {
    return {Kind::BlockMove, 0, base, 0, uint8_t(store), uint8_t(post), uint8_t(down), 0, mask};
}
inline Fast raw(uint8_t route, uint32_t raw32) { return {Kind::Raw, 0, 0, 0, route, 0, 0, 0, raw32}; }
inline Fast pair_mem(Kind k, uint8_t p, uint8_t base, uint32_t off) { return {k, p, base, 0, 0, 0, 0, 0, off}; }
inline Fast tb(uint8_t r, bool half) { return {Kind::Tb, r, 0, 0, uint8_t(half)}; }
inline Fast mov2(uint8_t dh, uint8_t dl, uint8_t sh, uint8_t sl) { return {Kind::Mov2, dh, dl, sh, sl}; }
inline Fast mov2i(uint8_t dh, uint8_t dl, uint32_t v) { return {Kind::Mov2I, dh, dl, 0, 0, 0, 0, 0, v}; }
inline Fast un(uint8_t d, uint8_t s, uint8_t k) { return {Kind::Un, d, s, 0, k}; }
inline Fast div(uint8_t d, uint8_t a, uint8_t b, uint8_t k) { return {Kind::Div, d, a, b, k}; }
// Pre-increment: the increment is register i when i < 16, else inc.
inline Fast ldpre(uint8_t d, uint8_t base, uint8_t i, uint8_t w, bool sgn, uint32_t inc) {
    return {Kind::LdPre, d, base, i, w, uint8_t(sgn), 0, 0, inc};
}
inline Fast stpre(uint8_t s, uint8_t base, uint8_t i, uint8_t w, uint32_t inc) {
    return {Kind::StPre, s, base, i, w, 0, 0, 0, inc};
}
inline Fast ldpostr(uint8_t d, uint8_t base, uint8_t i, uint8_t w, bool sgn) {
    return {Kind::LdPostR, d, base, i, w, uint8_t(sgn)};
}
inline Fast stpostr(uint8_t s, uint8_t base, uint8_t i, uint8_t w) { return {Kind::StPostR, s, base, i, w}; }
}  // namespace mk

// The kind's name ("Mov", "AddRI" ...) and the record's debug form
// ("Alu3 { d: 1, a: 2, b: 3, op: Add }", "Ld { d: 0, b: Reg(1), off: 4, w: 4, signed: false }").
std::string_view kind_name(Kind k);
std::string debug(const Fast& op);

// Pre-decoded operation of a route-30 instruction from its canonical syntax, or Kind::None.
Fast fast_of(const Decoded& d, std::string_view canon);
// Pre-decoded operation of the other routes: the kinds those routes carry, or Raw.
Fast fast_raw(uint16_t route, const Decoded& d, const std::optional<Alu4>& alu4, const std::optional<BitTest>& bt);
// Cheaper special kinds of general ones.
Fast specialise(const Fast& op);
// Whether the op writes the flags.
bool sets_flags(const Fast& op);
// Registers read and written (bit n = rn), or none when the op cannot be analysed.
struct RegsRw {
    uint16_t read;
    uint16_t written;
};
std::optional<RegsRw> regs_rw(const Fast& op);
// Whether a Swap pair may run the two although the first writes what the second uses.
bool swappable_with(const Fast& first, const Fast& second);
using isa::rlist4_mask;
// Block-ending kinds.
bool ends_block(Kind k);

}  // namespace zt9::core
