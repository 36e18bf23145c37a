/*
 * Turns one instruction into one line of text, or into nothing when a stage finds no form for it.
 * The bytes are decoded, refined and given a route number; if-blocks and some loads and stores
 * that leave their address register alone are worded straight from their own decoders. The rest
 * become a Fast record, which is specialised and then worded by kind, with the moving-address
 * kinds handed to a helper. Nothing is kept between calls.
 */
#include "describe.hpp"

#include "zt9/core/decode.hpp"
#include "zt9/core/fast.hpp"

#include <fmt/format.h>

namespace zt9::emu {

using core::Fast;
using core::Kind;

namespace {

// Indexed by Fast::x, so the order is part of the numbering: an entry put in the middle would
// rename each operator after it.
constexpr std::string_view ALU_OPS[] = {"+", "-", "rsub", "|", "^", "&", "&~", "*", "<<", ">>", ">>>"};
constexpr std::string_view RMW_OPS[] = {"=", "|=", "&=", "^=", "+=", "-="};
constexpr std::string_view EXT_PARTS[] = {"b0", "l", "h"};

// An index past the table still yields a line, with "?" as its operator, whereas the memory-update
// and extension tables refuse the whole description.
std::string_view alu_op(uint8_t i) { return i < std::size(ALU_OPS) ? ALU_OPS[i] : "?"; }
std::string base_of(uint8_t b) { return b == core::BASE_SP ? std::string("sp") : fmt::format("r{}", b & 15); }
std::string_view sign(bool s) { return s ? "s" : "u"; }

// A register, a number or a bit selected by a register.
std::string operand(uint8_t kind, uint32_t v) {
    if (kind == core::OPND_REG) return fmt::format("r{}", v & 15);
    if (kind == core::OPND_BIT) return fmt::format("1<<r{}", v & 15);
    return fmt::format("{}", v);
}

// Registers of a mask, highest first; runs of three or more as a range.
std::string reg_list(uint32_t mask) {
    // Mask 0x00F3 gives "r7-r4,r1,r0": bits 7 to 4 are four in a row, while bits 1 and 0 are only
    // two and stay separate.
    std::string out;
    for (int hi = 15; hi >= 0;) {
        if (!((mask >> hi) & 1)) {
            --hi;
            continue;
        }
        int lo = hi;
        while (lo > 0 && ((mask >> (lo - 1)) & 1)) --lo;
        if (!out.empty()) out += ',';
        if (hi - lo >= 2)
            out += fmt::format("r{}-r{}", hi, lo);
        else
            for (int r = hi; r >= lo; --r) out += fmt::format("{}r{}", r == hi ? "" : ",", r);
        // After a run that reaches r0 this is -1, which ends the loop, so hi has to be signed.
        hi = lo - 1;
    }
    return out;
}

std::string with_list(std::string head, uint32_t mask) {
    std::string l = reg_list(mask);
    // An empty mask leaves the head bare, without a trailing blank.
    return l.empty() ? head : head + " " + l;
}

// Unsigned orderings start with "u", and describe relies on that prefix to choose how a compared
// number is printed. The negated float tests are no mere opposites: with a NaN operand "!<" holds
// while ">=" does not.
std::string_view cond_text(core::Cond c) {
    using core::Cond;
    switch (c) {
    case Cond::Eq: return "==";
    case Cond::Ne: return "!=";
    case Cond::LtU: return "u<";
    case Cond::GtU: return "u>";
    case Cond::LeU: return "u<=";
    case Cond::GeU: return "u>=";
    case Cond::LtS: return "<";
    case Cond::GtS: return ">";
    case Cond::LeS: return "<=";
    case Cond::GeS: return ">=";
    // Float conditions: the ordered tests, and their unordered complements as "not".
    case Cond::FEq: return "==";
    case Cond::FUne: return "!=";
    case Cond::FLt: return "<";
    case Cond::FUge: return "!<";
    case Cond::FLe: return "<=";
    case Cond::FUgt: return "!<=";
    case Cond::FGe: return ">=";
    case Cond::FUlt: return "!>=";
    case Cond::FGt: return ">";
    case Cond::FUle: return "!>";
    }
    return "?";
}

// Loads and stores that move their address register.
std::optional<std::string> describe_inc(const Fast& f) {
    // The increment is a register number from f.b or a signed number from f.v, so a stored
    // 0xFFFFFFFC reads -4.
    auto addr = [&](bool pre) { return pre ? "++" + base_of(f.a) : base_of(f.a) + "++"; };
    auto inc_reg = [&]() { return fmt::format("r{}", f.b & 15); };
    auto inc_imm = [&]() { return fmt::format("{}", int32_t(f.v)); };
    switch (f.kind) {
    case Kind::LdPost: return fmt::format("Q ld r{} {} {} w{} {}", f.d, addr(false), inc_imm(), f.x, sign(f.y));
    case Kind::StPost: return fmt::format("Q st r{} {} {} w{}", f.d, addr(false), inc_imm(), f.x);
    case Kind::LdPostR: return fmt::format("Q ld r{} {} {} w{} {}", f.d, addr(false), inc_reg(), f.x, sign(f.y));
    case Kind::StPostR: return fmt::format("Q st r{} {} {} w{}", f.d, addr(false), inc_reg(), f.x);
    case Kind::LdPre:
        // The pre-moving kinds have no separate register form: f.b below 16 names the increment
        // register, and a larger value means the increment is in f.v.
        return fmt::format("Q ld r{} {} {} w{} {}", f.d, addr(true), f.b < 16 ? inc_reg() : inc_imm(), f.x, sign(f.y));
    case Kind::StPre: return fmt::format("Q st r{} {} {} w{}", f.d, addr(true), f.b < 16 ? inc_reg() : inc_imm(), f.x);
    default: return std::nullopt;
    }
}

// A field changes its role with the kind: f.x is an operator for Alu3, a width for Ld and St, a
// shift count for ShlI and a register-list code for PushRets. A new case must read the fields as
// that kind fills them.
std::optional<std::string> describe_fast(const Fast& f) {
    switch (f.kind) {
    case Kind::Mov: return fmt::format("A r{} r{} mov", f.d, f.a);
    case Kind::MovI: return fmt::format("I r{} {}", f.d, f.v);
    case Kind::Alu3: return fmt::format("A r{} r{} {} r{}", f.d, f.a, alu_op(f.x), f.b);
    case Kind::Alu2: return fmt::format("A r{} r{} {} r{}", f.d, f.d, alu_op(f.x), f.b);
    case Kind::Alu3I: return fmt::format("A r{} r{} {} {}", f.d, f.a, alu_op(f.x), f.v);
    case Kind::Alu2I: return fmt::format("A r{} r{} {} {}", f.d, f.d, alu_op(f.x), f.v);
    case Kind::A4: return fmt::format("A r{} r{} {} {}", f.d, f.a, alu_op(f.x), operand(f.y, f.v));
    case Kind::Ld: return fmt::format("L r{} {} {} w{} {}", f.d, base_of(f.a), int32_t(f.v), f.x, sign(f.y));
    case Kind::St: return fmt::format("S r{} {} {} w{}", f.d, base_of(f.a), int32_t(f.v), f.x);
    case Kind::LdIdx: return fmt::format("X r{} r{} r{} {} w{} {}", f.d, f.a, f.b, f.z, f.x, sign(f.y));
    case Kind::StIdx: return fmt::format("Y r{} r{} r{} {} w{}", f.d, f.a, f.b, f.z, f.x);
    case Kind::Rmw:
        if (f.y >= std::size(RMW_OPS)) return std::nullopt;
        return fmt::format("M w{} r{} {} {} {}", f.x, f.a, int32_t(f.v), RMW_OPS[f.y], f.u);
    case Kind::MemA4: {
        // The memory forms of the ALU: add, subtract, or, exclusive or, and.
        std::string_view op;
        // Here f.x holds a core::Op value and not an index into ALU_OPS; the offset is in f.v and
        // the right-hand operand in f.y and f.u.
        switch (core::Op(f.x)) {
        case core::Op::Add: op = "+="; break;
        case core::Op::Sub: op = "-="; break;
        case core::Op::Or: op = "|="; break;
        case core::Op::Xor: op = "^="; break;
        case core::Op::And: op = "&="; break;
        default: return std::nullopt;
        }
        return fmt::format("M w4 r{} {} {} {}", f.a, int32_t(f.v), op, operand(f.y, f.u));
    }
    case Kind::Ext:
        if (f.x >= std::size(EXT_PARTS)) return std::nullopt;
        return fmt::format("E r{} r{} {} {}", f.d, f.a, EXT_PARTS[f.x], sign(f.y));
    case Kind::LdPost: case Kind::StPost: case Kind::LdPre: case Kind::StPre: case Kind::LdPostR: case Kind::StPostR:
        return describe_inc(f);
    case Kind::BrI: case Kind::BitBr: case Kind::DecBr: case Kind::BrIEq: case Kind::BrINe: case Kind::BrR:
    case Kind::Goto: case Kind::Call:
        // Only the target is given: a conditional branch, a goto and a call to one address all
        // read the same.
        return fmt::format("T {:x}", f.u);
    case Kind::PushRets: return with_list("U rets", core::rlist4_mask(f.x));
    case Kind::PushMask: return with_list("U rets", f.v & 0xFFFF);
    case Kind::PopPc: return with_list("O pc", core::rlist4_mask(f.x));
    case Kind::PopMask: return with_list("O pc", f.v & 0xFFFF);
    case Kind::PushRet: return std::string("U rets");
    case Kind::PopRet: return std::string("O pc");
    // The specialised kinds imply their width and sign, so these are fixed text; the line matches
    // what the general Ld or St form prints for the same access.
    case Kind::LdW: return fmt::format("L r{} r{} {} w4 u", f.d, f.a, int32_t(f.v));
    case Kind::LdWSp: return fmt::format("L r{} sp {} w4 u", f.d, int32_t(f.v));
    case Kind::LdBu: return fmt::format("L r{} r{} {} w1 u", f.d, f.a, int32_t(f.v));
    case Kind::StW: return fmt::format("S r{} r{} {} w4", f.d, f.a, int32_t(f.v));
    case Kind::StWSp: return fmt::format("S r{} sp {} w4", f.d, int32_t(f.v));
    case Kind::AddRI: return fmt::format("A r{} r{} + {}", f.d, f.a, f.v);
    case Kind::ShlI: return fmt::format("A r{} r{} << {}", f.d, f.a, f.x);
    case Kind::SarI: return fmt::format("A r{} r{} >>> {}", f.d, f.a, f.x);
    case Kind::LdPair: case Kind::StPair:
        // The pair number p names r(2p+1)_r(2p).
        return fmt::format("P r{}_r{} {} {} {}", 2 * (f.d & 7) + 1, 2 * (f.d & 7), f.kind == Kind::LdPair ? "ld" : "st",
                           base_of(f.a), int32_t(f.v));
    default: return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> describe(uint64_t window, uint32_t addr) {
    auto d = core::decode_any(window, addr);
    if (!d) return std::nullopt;
    const isa::IsaEntry& row = *d->row;
    // Refined as the core's decode pipeline refines them.
    std::optional<core::Alu4> alu4;
    std::optional<core::BitTest> bt;
    // Only four-byte instructions and rows whose name starts with "if" are refined; for others the
    // optionals stay empty and route_of is given them as such.
    if (row.length == 4) alu4 = core::decode_alu4(d->window);
    if (row.name.starts_with("if")) bt = core::decode_bittest(d->window, row);
    uint16_t route = core::route_of(*d, alu4, bt);
    std::string_view canon = core::canon_syntax(row);

    if (route == 18 || route == 19) {
        // If this decode fails, or the form is high or writes its address back, control leaves the
        // block and the instruction takes the Fast path further down.
        auto m = core::decode_inc_mem(d->window);
        if (m && !m->high && !m->writeback) {
            // At base + offset, moving no register.
            if (m->store) return fmt::format("S r{} r{} {} w{}", m->reg, m->base, m->inc, m->width);
            return fmt::format("L r{} r{} {} w{} {}", m->reg, m->base, m->inc, m->width, sign(m->is_signed));
        }
    }
    if (route == 14) {
        auto s = core::decode_if_block(d->window);
        if (!s) return std::nullopt;
        char kind;
        std::string_view cond;
        if (s->fam == core::FAM_BITTEST) {
            // The then-part runs when (a & b) == 0, or != 0 when negated.
            kind = 'b';
            cond = s->negate ? "!=" : "==";
        } else {
            core::Cond c = core::cond_of_fam(s->fam, s->negate);
            // Depends on the order of core::Cond: the float conditions must be numbered from FEq
            // upwards and the integer ones below it.
            kind = c >= core::Cond::FEq ? 'f' : 'i';
            cond = cond_text(c);
        }
        // A compared number is signed unless the comparison is unsigned; a bit mask is unsigned.
        bool signed_number = s->rk == core::OPND_IMM && kind == 'i' && !cond.starts_with('u');
        // With rv 0xFFFFFFFF, "<" and "==" give -1, but "u<" gives 4294967295.
        std::string b = signed_number ? fmt::format("{}", int32_t(s->rv)) : operand(s->rk, s->rv);
        return fmt::format("C{} r{} {} {} {} {}", kind, s->a, b, cond, s->then_n, s->else_n);
    }
    Fast f = route == 30 ? core::fast_of(*d, canon) : core::fast_raw(route, *d, alu4, bt);
    if (f.kind == Kind::None) return std::nullopt;
    return describe_fast(core::specialise(f));
}

}  // namespace zt9::emu
