#include "jit/translate.hpp"

#include "jit/gen.hpp"
#include "zt9/core/interp.hpp"

#include <bit>

namespace zt9::core::jit {

using namespace x64;

namespace {

constexpr uint8_t F_ALL = 0xF;
constexpr uint8_t F_NZ = 0xC;
constexpr uint8_t F_NZC = 0xE;

bool is_shift(uint8_t op) { return op == uint8_t(Op::Shl) || op == uint8_t(Op::Shr) || op == uint8_t(Op::Sar); }

uint8_t alu_flags(uint8_t op) {
    if (op <= uint8_t(Op::RSub)) return F_ALL;
    return F_NZ;
}

// The count a shift by the immediate n takes, as the interpreter's ALU takes it: 0..32, where
// 32 stands for every count that shifts all bits out. Found by asking the interpreter itself
// (the bits a left shift of all ones leaves), so that the count rule lives in one place.
uint32_t imm_shift_count(uint32_t n) {
    thread_local Cpu scratch(0);
    return 32 - uint32_t(std::popcount(alu(scratch, Op::Shl, 0xFFFFFFFFu, n)));
}

// The code below takes a count from a register as the core's register rule does: its low byte,
// every count of 32 and above alike (a shift by 32).
static_assert(reg_shift_count(0x100) == 0 && reg_shift_count(0x105) == 5 && reg_shift_count(31) == 31 &&
              reg_shift_count(32) == 32 && reg_shift_count(0xFF) == 32 && reg_shift_count(0xFFFFFFFF) == 32);

// Whether the ALU op of an A4 / Alu form has a native sequence (the decoder makes no other).
bool alu_native(uint8_t op) { return op <= uint8_t(Op::Sar); }

}  // namespace

OpInfo op_info(const Fast& op) {
    OpInfo i;
    switch (op.kind) {
    case Kind::Mov: case Kind::MovI: case Kind::Nop: case Kind::SpAdd: case Kind::SpFromR: case Kind::RFromSp:
    case Kind::Mov2: case Kind::Mov2I: case Kind::MinMax:
    case Kind::BrI: case Kind::BrR: case Kind::BrIEq: case Kind::BrINe: case Kind::DecBr: case Kind::BitBr:
    case Kind::Goto: case Kind::Call: case Kind::Rts: case Kind::CallR: case Kind::GotoR:
        i.native = true;
        return i;
    case Kind::IfBlk:
        i.native = !op.f;
        i.may_stop = !i.native;
        return i;
    case Kind::Alu3: case Kind::Alu2: case Kind::Alu3I: case Kind::Alu2I: case Kind::A4:
        i.native = true;  // ops the decoder never makes call the interpreter's ALU
        i.flags = alu_flags(op.x);
        i.may_flags = is_shift(op.x) ? F_NZC : i.flags;
        return i;
    case Kind::AddRI:
        i.native = true;
        i.flags = i.may_flags = F_ALL;
        return i;
    case Kind::ShlI: case Kind::SarI:
        i.native = true;
        i.flags = F_NZ;
        i.may_flags = F_NZC;
        return i;
    case Kind::Ext: case Kind::BitExt: case Kind::BitIns:
        i.native = true;
        i.flags = i.may_flags = F_NZ;
        return i;
    case Kind::FOp:
        i.native = true;  // what has no sequence of its own calls the float unit's code
        i.flags = i.may_flags = op.x == 5 || op.x == 6 ? F_ALL : 0;
        return i;
    case Kind::Un:
        i.native = true;
        i.flags = i.may_flags = op.x == 1 || op.x == 2 ? 0 : F_NZ;
        return i;
    case Kind::Div:
        i.native = true;
        i.flags = i.may_flags = op.x <= 1 ? F_NZ : 0;
        return i;
    case Kind::AddC:
        i.native = true;
        i.reads_flags = true;
        i.flags = i.may_flags = F_ALL;
        return i;
    case Kind::SetIe: case Kind::IcfgRd:
        // Interrupts off and the configuration read touch no device: the quiet helper.
        i.quiet = op.kind == Kind::IcfgRd || !op.x;
        i.may_stop = !i.quiet;
        return i;
    case Kind::Ld: case Kind::St: case Kind::LdW: case Kind::LdWSp: case Kind::LdBu: case Kind::StW:
    case Kind::StWSp: case Kind::LdIdx: case Kind::StIdx: case Kind::LdPost: case Kind::StPost: case Kind::LdPre:
    case Kind::StPre: case Kind::LdPostR: case Kind::StPostR: case Kind::Rmw: case Kind::MemA4:
    case Kind::PushRets: case Kind::PushRet: case Kind::PopRets: case Kind::PopPc: case Kind::PopRet: case Kind::Tb:
    case Kind::PushMask: case Kind::PopMask: case Kind::PushRegs: case Kind::PopRegs: case Kind::BlockMove:
    case Kind::LdPair: case Kind::StPair:
        i.native = true;
        i.may_stop = true;
        return i;
    default:
        i.native = false;
        i.may_stop = true;
        return i;
    }
}

// The block builder marks an op careful for three reasons: it heads a pair whose halves meet
// (held in the careful tier), it is an if-block with an else part (a redirect), or the flags it
// writes may be read later. Compiled code computes flags exactly as the interpreter does, so the
// last reason does not stop it: the careful tier would run such an op with the same result.
bool needs_careful(const BOp& o) {
    if (o.op.kind == Kind::Swap) return false;  // run whole by the careful tier's own code
    if (o.op.kind == Kind::None) return true;
    if (!o.slow) return false;
    return o.hash_tail || (o.op.kind == Kind::IfBlk && o.op.f);
}

size_t prefix_len(std::span<const BOp> ops) {
    size_t t = 0;
    while (t < ops.size() && !needs_careful(ops[t])) ++t;
    // An ordered pair stays whole: compiled code never leaves between its two.
    while (t > 0 && t < ops.size() && ops[t - 1].paired) --t;
    return t;
}

namespace {

struct Emitter {
    Gen& g;
    Asm& a;
    std::span<const PairRecord> pairs;

    // Access widths as the interpreter takes them: bytes, halfwords, else words.
    static unsigned width(uint8_t w) { return w == 1 || w == 2 ? w : 4; }

    uint32_t opnd(uint8_t kind, uint32_t v) {
        // The second operand into ecx: a register, one bit selected by a register, or v.
        if (kind == OPND_REG) {
            g.ld_reg(RCX, uint8_t(v));
        } else if (kind == OPND_BIT) {
            g.ld_reg(RCX, uint8_t(v));
            a.mov_ri(RDX, 1);
            a.sh_cl(SHL, RDX);
            a.mov_rr(RCX, RDX);
        } else {
            a.mov_ri(RCX, v);
        }
        return 0;
    }

    // eax = eax op ecx, with the flags when asked. `imm` holds the immediate second operand
    // (ecx loaded with it) when there is one.
    void alu(uint8_t op, std::optional<uint32_t> imm, bool flags) {
        if (!alu_native(op)) {
            // The interpreter's ALU: value and flags.
            a.mov_rr(RDX, RAX);
            a.mov_ri(RSI, op);
            a.mov_rr64(RDI, RBX);
            g.call(&h_alu);
            return;
        }
        switch (Op(op)) {
        case Op::Add:
            if (flags) g.zero_scratch();
            a.alu_rr(ADD, RAX, RCX);
            if (flags) g.flags_full(CC_B);
            return;
        case Op::Sub:
            if (flags) g.zero_scratch();
            a.alu_rr(SUB, RAX, RCX);
            if (flags) g.flags_full(CC_AE);
            return;
        case Op::RSub:
            if (flags) g.zero_scratch();
            a.alu_rr(SUB, RCX, RAX);
            if (flags) g.flags_full(CC_AE);
            a.mov_rr(RAX, RCX);
            return;
        case Op::Or: a.alu_rr(OR, RAX, RCX); break;
        case Op::Xor: a.alu_rr(XOR, RAX, RCX); break;
        case Op::And: a.alu_rr(AND, RAX, RCX); break;
        case Op::AndNot:
            a.not_r(RCX);
            a.alu_rr(AND, RAX, RCX);
            break;
        case Op::Mul: a.imul_rr(RAX, RCX); break;
        default:
            if (imm)
                shift_by(op, imm_shift_count(*imm), flags);
            else
                shift_by_reg(op, flags);
            return;
        }
        if (flags) g.flags_nz();
    }

    static uint8_t shift_ext(uint8_t op) { return Op(op) == Op::Shl ? SHL : Op(op) == Op::Shr ? SHR : SAR; }

    // A shift of eax by the known count k (0..32). The x86 shift's carry is the last bit out, as
    // the core's; a count of 32 is a shift by 31 and one more, whose carry is the last bit out of
    // all 32 (bit 0 for a left shift, the sign otherwise). A count of 0 keeps the value and C.
    void shift_by(uint8_t op, uint32_t k, bool flags) {
        const uint8_t ext = shift_ext(op);
        if (k == 0) {
            if (flags) g.flags_nz();
            return;
        }
        if (!flags) {
            if (k < 32)
                a.sh_i(ext, RAX, uint8_t(k));
            else if (ext == SAR)
                a.sh_i(SAR, RAX, 31);
            else
                a.mov_ri(RAX, 0);
            return;
        }
        g.zero_scratch();
        if (k < 32) {
            a.sh_i(ext, RAX, uint8_t(k));
        } else {
            a.sh_i(ext, RAX, 31);
            a.sh_i(ext, RAX, 1);
        }
        g.flags_shift();
    }

    // A shift of eax by the count in ecx, taken by the register rule: the low byte, 32 and above
    // as 32. With the flags, a count n of 1..32 is a shift by n - 1 and one more (the x86 shift
    // by cl masks its count to five bits and leaves the flags alone for 0); 0 keeps the value and
    // C. Without, the x86 shift by the masked count, its result replaced for 32 and above.
    void shift_by_reg(uint8_t op, bool flags) {
        const uint8_t ext = shift_ext(op);
        if (flags) g.zero_scratch();
        a.movzx8(RCX, RCX);
        if (!flags && ext != SAR) {
            a.mov_ri(RDX, 0);
            a.sh_cl(ext, RAX);
            a.alu_ri(CMP, RCX, 32);
            a.cmov(CC_AE, RAX, RDX);
            return;
        }
        // The count at most 32, or 31 for a sign fill without flags (the same value).
        const uint32_t top = flags ? 32 : 31;
        a.mov_ri(RDX, top);
        a.alu_rr(CMP, RCX, RDX);
        a.cmov(CC_A, RCX, RDX);
        if (!flags) {
            a.sh_cl(SAR, RAX);
            return;
        }
        const auto zero = a.label(), done = a.label();
        a.test_rr(RCX, RCX);
        a.jcc(CC_E, zero);
        a.alu_ri(SUB, RCX, 1);
        a.sh_cl(ext, RAX);
        a.sh_i(ext, RAX, 1);
        g.flags_shift();
        a.jmp(done);
        a.bind(zero);
        g.flags_nz();
        a.bind(done);
    }

    void addr_base(uint8_t base, uint32_t off) {
        if (base == BASE_SP)
            g.ld_sp(RAX);
        else
            g.ld_reg(RAX, base);
        g.add_imm(RAX, off);
    }

    // Pops a word into eax (sp moved on).
    void pop(uint32_t n) {
        g.ld_sp(RAX);
        g.load(4, false, n);
        g.ld_sp(RDX);
        a.alu_ri(ADD, RDX, 4);
        g.st_sp(RDX);
    }
    // Pushes the word of guest register g (or rets when g is 16).
    void push(int reg, uint32_t n) {
        g.ld_sp(RAX);
        a.alu_ri(SUB, RAX, 4);
        g.st_sp(RAX);
        if (reg == 16)
            a.ld(RCX, mem(RBX, g.f.rets));
        else
            g.ld_reg(RCX, uint8_t(reg));
        g.store(4, n);
    }

    // The float unit: eax = r[a] op r[b] (r[d] the accumulator of the fused forms).
    void fop(const Fast& o) {
        static const bool rounds = __builtin_cpu_supports("sse4.1");
        const uint8_t op = o.x;
        const uint32_t mode = (op >> 4) & 3;  // nearest even, toward zero, up, down
        const bool convert = !(op <= 3 || (op >= 5 && op <= 8) || op == 0x8F || op == 0x9F);
        g.ld_reg(RAX, o.a);
        if (op == 0x8F || op == 0x9F) {
            // Integer to float; an unsigned word converts as its zero-extended 64-bit value.
            a.cvtsi2ss(0, RAX, op == 0x9F);
            a.movd_rx(RAX, 0);
        } else if (convert && (rounds || (mode == 1 && op < 0x80))) {
            convert_float(op, mode);
        } else if (op <= 3 || op == 7 || op == 8) {
            arith(o);
        } else {
            // The minimum and maximum (with the comparison's flags), and conversions whose
            // rounding this host cannot do in one instruction: the float unit's own code.
            g.ld_reg(RDX, o.b);
            g.ld_reg(R8, o.d);
            a.mov_rr(RCX, RDX);
            a.mov_rr(RDX, RAX);
            a.mov_ri(RSI, op);
            a.mov_rr64(RDI, RBX);
            g.call(&h_fpu);
        }
        g.st_reg(RAX, o.d);
    }

    void arith(const Fast& o) {
        g.ld_reg(RCX, o.b);
        a.movd_xr(0, RAX);
        a.movd_xr(1, RCX);
        uint8_t res = 0;
        if (o.x <= 3) {
            static constexpr uint8_t OPC[4] = {0x58, 0x5C, 0x59, 0x5E};
            a.fop(OPC[o.x], 0, 1);
        } else {
            a.fop(0x59, 0, 1);  // the product, rounded on its own
            g.ld_reg(RCX, o.d);
            a.movd_xr(1, RCX);
            if (o.x == 7) {
                a.fop(0x58, 0, 1);
            } else {
                a.fop(0x5C, 1, 0);
                res = 1;
            }
        }
        a.movd_rx(RAX, res);
        // Every NaN result is the one pattern 0x7F800001.
        const auto ok = a.label();
        a.mov_rr(RCX, RAX);
        a.alu_ri(AND, RCX, 0x7FFFFFFF);
        a.alu_ri(CMP, RCX, 0x7F800000);
        a.jcc(CC_BE, ok);
        a.mov_ri(RAX, 0x7F800001);
        a.bind(ok);
    }

    // Float bits in eax to a signed (op below 0x40) or unsigned (below 0x80) integer, or to an
    // integral float, rounded by `mode`. Out of range saturates, a NaN gives the bound of its
    // sign (0 for unsigned and a set sign), an integral NaN is the quiet NaN of its sign.
    void convert_float(uint8_t op, uint32_t mode) {
        static constexpr uint8_t ROUND[4] = {0 | 8, 3 | 8, 2 | 8, 1 | 8};
        const auto done = a.label();
        if (op < 0x40) {
            a.movd_xr(0, RAX);
            if (mode != 1) a.roundss(0, 0, ROUND[mode]);
            a.cvttss2si(RCX, 0, false);
            a.alu_ri(CMP, RCX, 0x80000000u);
            a.jcc(CC_NE, done);
            // Out of range or NaN: the bound on the side of the float's sign.
            a.sh_i(SHR, RAX, 31);
            a.lea(RCX, mem(RAX, 0x7FFFFFFF));
        } else if (op < 0x80) {
            a.mov_ri(RCX, 0);
            a.test_rr(RAX, RAX);
            a.jcc(CC_S, done);  // below zero, -0 and NaNs with the sign: 0
            a.mov_ri(RCX, 0xFFFFFFFFu);
            a.alu_ri(CMP, RAX, 0x4F7FFFFFu);  // above the largest float below 2^32, +inf, NaN
            a.jcc(CC_A, done);
            a.movd_xr(0, RAX);
            if (mode != 1) a.roundss(0, 0, ROUND[mode]);
            a.cvttss2si(RCX, 0, true);
        } else {
            a.movd_xr(0, RAX);
            a.roundss(0, 0, ROUND[mode]);
            a.movd_rx(RCX, 0);
            a.mov_rr(RDX, RAX);
            a.alu_ri(AND, RDX, 0x7FFFFFFF);
            a.alu_ri(CMP, RDX, 0x7F800000);
            a.jcc(CC_BE, done);
            a.alu_ri(AND, RAX, 0x80000000u);
            a.alu_ri(OR, RAX, 0x7FC00000);
            a.mov_rr(RCX, RAX);
        }
        a.bind(done);
        a.mov_rr(RAX, RCX);
    }

    // The one-operand integer operations, eax = op r[s].
    void un(const Fast& o, bool flags) {
        g.ld_reg(RAX, o.a);
        switch (o.x) {
        case 0: a.not_r(RAX); break;
        case 1: a.neg_r(RAX); break;
        case 2:
            // |x|, with the most negative word saturating.
            a.mov_rr(RCX, RAX);
            a.neg_r(RCX);
            a.cmov(CC_G, RAX, RCX);
            a.mov_ri(RDX, 0x7FFFFFFF);
            a.alu_ri(CMP, RAX, 0x80000000u);
            a.cmov(CC_E, RAX, RDX);
            break;
        case 3: a.bswap(RAX); break;
        case 4:
            // Leading zeros: 31 - the highest set bit, 32 for 0 (63 XOR 31).
            a.bsr(RCX, RAX);
            a.mov_ri(RDX, 63);
            a.cmov(CC_E, RCX, RDX);
            a.alu_ri(XOR, RCX, 31);
            a.mov_rr(RAX, RCX);
            break;
        case 5:
            a.mov_ri(RCX, 0xFFFF8000u);
            a.alu_rr(CMP, RAX, RCX);
            a.cmov(CC_L, RAX, RCX);
            a.mov_ri(RCX, 0x7FFF);
            a.alu_rr(CMP, RAX, RCX);
            a.cmov(CC_G, RAX, RCX);
            break;
        default:
            a.mov_ri(RCX, 0xFFFF);
            a.alu_rr(CMP, RAX, RCX);
            a.cmov(CC_A, RAX, RCX);
            break;
        }
        g.st_reg(RAX, o.d);
        if (flags && o.x != 1 && o.x != 2) g.flags_nz();
    }

    // Division and remainder: a divisor 0 gives 0; the most negative word divided by -1 gives
    // itself, and any remainder by -1 is 0.
    void div(const Fast& o, bool flags) {
        const auto zero = a.label(), done = a.label();
        const bool sgn = o.x == 0 || o.x == 2, rem = o.x >= 2;
        g.ld_reg(RAX, o.a);
        g.ld_reg(RCX, o.b);
        a.test_rr(RCX, RCX);
        a.jcc(CC_E, zero);
        if (sgn) {
            const auto wide = a.label();
            a.alu_ri(CMP, RCX, 0xFFFFFFFFu);
            if (rem) {
                a.jcc(CC_E, zero);
            } else {
                a.jcc(CC_NE, wide);
                a.neg_r(RAX);
                a.jmp(done);
            }
            a.bind(wide);
            a.cdq();
            a.idiv_r(RCX);
        } else {
            a.mov_ri(RDX, 0);
            a.div_r(RCX);
        }
        if (rem) a.mov_rr(RAX, RDX);
        a.jmp(done);
        a.bind(zero);
        a.mov_ri(RAX, 0);
        a.bind(done);
        g.st_reg(RAX, o.d);
        if (flags && !rem) g.flags_nz();  // quotients only
    }

    // Words between registers and memory from r[base] up (or the block below it), each set bit
    // of the mask in turn; the base written back afterwards unless it was loaded.
    void block_move(const Fast& o, uint32_t n) {
        const uint8_t k = o.a & 15;
        const uint32_t mask = o.v & 0xFFFF, c = uint32_t(std::popcount(mask));
        g.ld_reg(RAX, k);
        if (o.z) g.add_imm(RAX, 0 - 4 * c);
        a.st(mem(RSP, Gen::ADDR_SLOT), RAX);
        uint32_t j = 0;
        for (int r = 0; r < 16; ++r) {
            if (!((mask >> r) & 1)) continue;
            a.ld(RAX, mem(RSP, Gen::ADDR_SLOT));
            g.add_imm(RAX, 4 * j++);
            if (o.x) {
                g.ld_reg(RCX, uint8_t(r));
                g.store(4, n);
            } else {
                g.load(4, false, n);
                g.st_reg(RAX, uint8_t(r));
            }
        }
        if (o.y && (o.x || !((mask >> k) & 1))) {
            a.ld(RAX, mem(RSP, Gen::ADDR_SLOT));
            if (!o.z) g.add_imm(RAX, 4 * c);
            g.st_reg(RAX, k);
        }
    }

    // Jumps to `run` when an if-block's condition holds (its then-part runs).
    void if_jump(const Fast& o, Asm::Label run) {
        opnd(o.x, o.v);
        g.ld_reg(RAX, o.a);
        if (o.y == FAM_BITTEST) {
            a.test_rr(RAX, RCX);
            a.jcc(o.z ? CC_NE : CC_E, run);
        } else {
            g.branch(cond_of_fam(o.y, o.z != 0), run);
        }
    }

    void two_way(Cond cond, uint32_t target, uint32_t np, uint32_t n) {
        const auto taken = a.label();
        g.branch(cond, taken);
        g.chain(np, n + 1);
        a.bind(taken);
        g.chain(target, n + 1);
    }

    // Emits one op; true when it may have set stop. Block-ending kinds emit their own exits.
    bool op(const Fast& o, uint32_t n, uint32_t pc, uint32_t np, bool flags) {
        const OpInfo info = op_info(o);
        if (!info.native) return helper(o, n, pc, np);
        switch (o.kind) {
        case Kind::Mov:
            g.ld_reg(RAX, o.a);
            g.st_reg(RAX, o.d);
            break;
        case Kind::MovI: g.st_reg_imm(o.d, o.v); break;
        case Kind::Alu3:
            g.ld_reg(RAX, o.a);
            g.ld_reg(RCX, o.b);
            alu(o.x, std::nullopt, flags);
            g.st_reg(RAX, o.d);
            break;
        case Kind::Alu3I:
            g.ld_reg(RAX, o.a);
            a.mov_ri(RCX, o.v);
            alu(o.x, o.v, flags);
            g.st_reg(RAX, o.d);
            break;
        case Kind::Alu2:
            g.ld_reg(RAX, o.d);
            g.ld_reg(RCX, o.b);
            alu(o.x, std::nullopt, flags);
            g.st_reg(RAX, o.d);
            break;
        case Kind::Alu2I:
            g.ld_reg(RAX, o.d);
            a.mov_ri(RCX, o.v);
            alu(o.x, o.v, flags);
            g.st_reg(RAX, o.d);
            break;
        case Kind::A4: {
            opnd(o.y, o.v);
            g.ld_reg(RAX, o.a);
            const bool imm = o.y != OPND_REG && o.y != OPND_BIT;
            alu(o.x, imm ? std::optional<uint32_t>(o.v) : std::nullopt, flags);
            g.st_reg(RAX, o.d);
            break;
        }
        case Kind::AddRI:
            g.ld_reg(RAX, o.a);
            a.mov_ri(RCX, o.v);
            alu(uint8_t(Op::Add), o.v, flags);
            g.st_reg(RAX, o.d);
            break;
        case Kind::ShlI:
        case Kind::SarI:
            g.ld_reg(RAX, o.a);
            a.mov_ri(RCX, o.x);
            alu(uint8_t(o.kind == Kind::ShlI ? Op::Shl : Op::Sar), uint32_t(o.x), flags);
            g.st_reg(RAX, o.d);
            break;
        case Kind::Ext: {
            g.ld_reg(RAX, o.a);
            const bool s = o.y != 0;
            switch (o.x) {
            case 0: s ? a.movsx8(RAX, RAX) : a.movzx8(RAX, RAX); break;
            case 1:
                a.sh_i(SHR, RAX, 8);
                s ? a.movsx8(RAX, RAX) : a.movzx8(RAX, RAX);
                break;
            case 2:
                a.sh_i(SHR, RAX, 16);
                s ? a.movsx8(RAX, RAX) : a.movzx8(RAX, RAX);
                break;
            case 3: a.sh_i(s ? SAR : SHR, RAX, 24); break;
            case 4: s ? a.movsx16(RAX, RAX) : a.movzx16(RAX, RAX); break;
            default: a.sh_i(s ? SAR : SHR, RAX, 16); break;
            }
            g.st_reg(RAX, o.d);
            if (flags) g.flags_nz();
            break;
        }
        case Kind::BitExt: {
            const uint32_t p = o.x & 31, l = o.y;
            g.ld_reg(RAX, o.a);
            if (p) a.sh_i(SHR, RAX, uint8_t(p));
            if (l == 0) {
                a.mov_ri(RAX, 0);
            } else if (l < 32) {
                if (o.z) {
                    a.sh_i(SHL, RAX, uint8_t(32 - l));
                    a.sh_i(SAR, RAX, uint8_t(32 - l));
                } else {
                    a.alu_ri(AND, RAX, (1u << l) - 1);
                }
            }
            g.st_reg(RAX, o.d);
            if (flags) g.flags_nz();
            break;
        }
        case Kind::BitIns: {
            const uint32_t p = o.x & 31, l = o.y;
            const uint32_t m = (l >= 32 ? ~0u : ((1u << l) - 1)) << p;
            g.ld_reg(RAX, o.a);
            if (p) a.sh_i(SHL, RAX, uint8_t(p));
            a.alu_ri(AND, RAX, m);
            g.ld_reg(RCX, o.d);
            a.alu_ri(AND, RCX, ~m);
            a.alu_rr(OR, RAX, RCX);
            g.st_reg(RAX, o.d);
            if (flags) g.flags_nz();
            break;
        }
        case Kind::FOp: fop(o); break;
        case Kind::Un: un(o, flags); break;
        case Kind::Div: div(o, flags); break;
        case Kind::AddC:
            g.ld_reg(RAX, o.a);
            g.ld_reg(RCX, o.b);
            if (o.x) a.not_r(RCX);
            if (flags) g.zero_scratch();
            a.bt_m(mem(RBX, g.f.flags), 1);  // the carry in (C is bit 1 of the flag word)
            a.alu_rr(ADC, RAX, RCX);
            if (flags) g.flags_full(CC_B);
            g.st_reg(RAX, o.d);
            break;
        case Kind::MinMax: {
            static constexpr uint8_t CC[4] = {CC_GE, CC_LE, CC_AE, CC_BE};
            g.ld_reg(RAX, o.a);
            g.ld_reg(RCX, o.b);
            a.alu_rr(CMP, RAX, RCX);
            a.cmov(CC[std::min<uint8_t>(o.x, 3)], RAX, RCX);
            g.st_reg(RAX, o.d);
            break;
        }
        case Kind::Mov2:
            g.ld_reg(RAX, o.b);
            g.ld_reg(RCX, o.x);
            g.st_reg(RAX, o.d);
            g.st_reg(RCX, o.a);
            break;
        case Kind::Mov2I:
            g.st_reg_imm(o.a, o.v);
            g.st_reg_imm(o.d, uint32_t(int32_t(o.v) >> 31));
            break;
        case Kind::Nop: break;
        case Kind::SpAdd:
            g.ld_sp(RAX);
            g.add_imm(RAX, o.v);
            g.st_sp(RAX);
            break;
        case Kind::SpFromR:
            g.ld_reg(RAX, o.a);
            g.st_sp(RAX);
            break;
        case Kind::RFromSp:
            g.ld_sp(RAX);
            g.add_imm(RAX, o.v);
            g.st_reg(RAX, o.d);
            break;

        // ---- memory
        case Kind::Ld:
            addr_base(o.a, o.v);
            g.load(width(o.x), o.y != 0, n);
            g.st_reg(RAX, o.d);
            break;
        case Kind::LdW:
            addr_base(o.a, o.v);
            g.load(4, false, n);
            g.st_reg(RAX, o.d);
            break;
        case Kind::LdWSp:
            addr_base(BASE_SP, o.v);
            g.load(4, false, n);
            g.st_reg(RAX, o.d);
            break;
        case Kind::LdBu:
            addr_base(o.a, o.v);
            g.load(1, false, n);
            g.st_reg(RAX, o.d);
            break;
        case Kind::St:
            addr_base(o.a, o.v);
            g.ld_reg(RCX, o.d);
            g.store(width(o.x), n);
            break;
        case Kind::StW:
            addr_base(o.a, o.v);
            g.ld_reg(RCX, o.d);
            g.store(4, n);
            break;
        case Kind::StWSp:
            addr_base(BASE_SP, o.v);
            g.ld_reg(RCX, o.d);
            g.store(4, n);
            break;
        case Kind::LdIdx:
        case Kind::StIdx:
            g.ld_reg(RAX, o.b);
            if (o.z & 31) a.sh_i(SHL, RAX, o.z & 31);
            g.ld_reg(RCX, o.a);
            a.alu_rr(ADD, RAX, RCX);
            if (o.kind == Kind::LdIdx) {
                g.load(width(o.x), o.y != 0, n);
                g.st_reg(RAX, o.d);
            } else {
                g.ld_reg(RCX, o.d);
                g.store(width(o.x), n);
            }
            break;
        case Kind::LdPost:
            g.ld_reg(RAX, o.a);
            a.st(mem(RSP, Gen::ADDR_SLOT), RAX);
            g.load(width(o.x), o.y != 0, n);
            a.ld(RCX, mem(RSP, Gen::ADDR_SLOT));
            g.add_imm(RCX, o.v);
            g.st_reg(RCX, o.a);
            g.st_reg(RAX, o.d);
            break;
        case Kind::StPost:
            g.ld_reg(RAX, o.a);
            a.st(mem(RSP, Gen::ADDR_SLOT), RAX);
            g.ld_reg(RCX, o.d);
            g.store(width(o.x), n);
            a.ld(RAX, mem(RSP, Gen::ADDR_SLOT));
            g.add_imm(RAX, o.v);
            g.st_reg(RAX, o.a);
            break;
        case Kind::LdPre:
        case Kind::StPre:
            g.ld_reg(RAX, o.a);
            if (o.b < 16) {
                g.ld_reg(RCX, o.b);
                a.alu_rr(ADD, RAX, RCX);
            } else {
                g.add_imm(RAX, o.v);
            }
            g.st_reg(RAX, o.a);
            if (o.kind == Kind::LdPre) {
                g.load(width(o.x), o.y != 0, n);
                g.st_reg(RAX, o.d);
            } else {
                g.ld_reg(RCX, o.d);
                g.store(width(o.x), n);
            }
            break;
        case Kind::LdPostR:
        case Kind::StPostR:
            g.ld_reg(RCX, o.b);
            a.st(mem(RSP, Gen::VALUE_SLOT), RCX);
            g.ld_reg(RAX, o.a);
            a.st(mem(RSP, Gen::ADDR_SLOT), RAX);
            if (o.kind == Kind::LdPostR) {
                g.load(width(o.x), o.y != 0, n);
            } else {
                g.ld_reg(RCX, o.d);
                g.store(width(o.x), n);
            }
            a.ld(RCX, mem(RSP, Gen::ADDR_SLOT));
            a.ld(RDX, mem(RSP, Gen::VALUE_SLOT));
            a.alu_rr(ADD, RCX, RDX);
            g.st_reg(RCX, o.a);
            if (o.kind == Kind::LdPostR) g.st_reg(RAX, o.d);
            break;
        case Kind::Rmw: {
            addr_base(o.a, o.v);
            a.st(mem(RSP, Gen::ADDR_SLOT), RAX);
            g.load(4, false, n);
            const uint32_t v = o.u;
            a.mov_rr(RCX, RAX);
            switch (RmwOp(o.y)) {
            case RmwOp::Mov: a.mov_ri(RCX, v); break;
            case RmwOp::Or: a.alu_ri(OR, RCX, v); break;
            case RmwOp::And: a.alu_ri(AND, RCX, v); break;
            case RmwOp::Xor: a.alu_ri(XOR, RCX, v); break;
            case RmwOp::Add: a.alu_ri(ADD, RCX, v); break;
            case RmwOp::Sub: a.alu_ri(SUB, RCX, v); break;
            }
            a.ld(RAX, mem(RSP, Gen::ADDR_SLOT));
            g.store(4, n);
            break;
        }
        case Kind::MemA4: {
            opnd(o.y, o.u);
            a.st(mem(RSP, Gen::VALUE_SLOT), RCX);
            addr_base(o.a, o.v);
            a.st(mem(RSP, Gen::ADDR_SLOT), RAX);
            g.load(4, false, n);
            a.ld(RCX, mem(RSP, Gen::VALUE_SLOT));
            switch (Op(o.x)) {
            case Op::Add: a.alu_rr(ADD, RAX, RCX); break;
            case Op::Sub: a.alu_rr(SUB, RAX, RCX); break;
            case Op::Or: a.alu_rr(OR, RAX, RCX); break;
            case Op::And: a.alu_rr(AND, RAX, RCX); break;
            case Op::Xor: a.alu_rr(XOR, RAX, RCX); break;
            case Op::AndNot:
                a.not_r(RCX);
                a.alu_rr(AND, RAX, RCX);
                break;
            default: break;
            }
            a.mov_rr(RCX, RAX);
            a.ld(RAX, mem(RSP, Gen::ADDR_SLOT));
            g.store(4, n);
            break;
        }
        case Kind::PushRets: {
            const uint32_t m = rlist4_mask(o.x);
            push(16, n);
            for (int k = 15; k >= 0; --k)
                if ((m >> k) & 1) push(k, n);
            break;
        }
        case Kind::PushRet: push(16, n); break;
        case Kind::PushMask:
        case Kind::PushRegs:
            if (o.kind == Kind::PushMask) push(16, n);
            for (int k = 15; k >= 0; --k)
                if ((o.v >> k) & 1) push(k, n);
            break;
        case Kind::PopRegs:
        case Kind::PopMask:
            for (int k = 0; k < 16; ++k)
                if ((o.v >> k) & 1) {
                    pop(n);
                    g.st_reg(RAX, uint8_t(k));
                }
            if (o.kind == Kind::PopRegs) break;
            pop(n);
            g.ind_brk(n + 1, true);
            return false;
        case Kind::BlockMove: block_move(o, n); break;
        case Kind::LdPair:
        case Kind::StPair: {
            // The register pair r[2p], r[2p + 1] and the two words at base + off.
            const uint8_t lo = uint8_t(2 * (o.d & 7));
            addr_base(o.a, o.v);
            a.st(mem(RSP, Gen::ADDR_SLOT), RAX);
            for (uint8_t k = 0; k < 2; ++k) {
                if (k) {
                    a.ld(RAX, mem(RSP, Gen::ADDR_SLOT));
                    g.add_imm(RAX, 4);
                }
                if (o.kind == Kind::LdPair) {
                    g.load(4, false, n);
                    g.st_reg(RAX, uint8_t(lo + k));
                } else {
                    g.ld_reg(RCX, uint8_t(lo + k));
                    g.store(4, n);
                }
            }
            break;
        }
        case Kind::PopRets:
            pop(n);
            a.alu_ri(AND, RAX, 0x07FFFFFEu);
            a.st(mem(RBX, g.f.rets), RAX);
            break;
        case Kind::PopPc: {
            const uint32_t m = rlist4_mask(o.x);
            for (int k = 0; k < 16; ++k)
                if ((m >> k) & 1) {
                    pop(n);
                    g.st_reg(RAX, uint8_t(k));
                }
            pop(n);
            g.ind_brk(n + 1, true);
            return false;
        }
        case Kind::PopRet:
            pop(n);
            g.ind_brk(n + 1, true);
            return false;
        case Kind::Tb:
            g.ld_reg(RAX, o.d);
            g.add_imm(RAX, np);
            g.load(o.x ? 2 : 1, false, n);
            a.lea(RAX, mem_idx(RAX, RAX, 1));  // 2 * entry
            g.add_imm(RAX, np);
            g.ind_brk(n + 1, true);
            return false;

        // ---- control
        case Kind::BrI:
            g.ld_reg(RAX, o.a);
            a.mov_ri(RCX, o.v);
            two_way(Cond(o.x), o.u, np, n);
            return false;
        case Kind::BrR:
            g.ld_reg(RAX, o.a);
            g.ld_reg(RCX, o.b);
            two_way(Cond(o.x), o.u, np, n);
            return false;
        case Kind::BrIEq:
        case Kind::BrINe:
            g.ld_reg(RAX, o.a);
            a.mov_ri(RCX, o.v);
            two_way(o.kind == Kind::BrIEq ? Cond::Eq : Cond::Ne, o.u, np, n);
            return false;
        case Kind::DecBr:
            g.ld_reg(RAX, o.d);
            a.alu_ri(SUB, RAX, 1);
            g.st_reg(RAX, o.d);
            a.mov_ri(RCX, o.v);
            two_way(Cond(o.x), o.u, np, n);
            return false;
        case Kind::BitBr: {
            opnd(o.x, o.v);
            g.ld_reg(RAX, o.d);
            const auto taken = a.label();
            a.test_rr(RAX, RCX);
            a.jcc(o.y ? CC_NE : CC_E, taken);
            g.chain(np, n + 1);
            a.bind(taken);
            g.chain(o.u, n + 1);
            return false;
        }
        case Kind::IfBlk: {
            // No else part: a false condition skips the then-part.
            const uint32_t then_end = np + (o.u & 0xFFFF);
            const auto run = a.label();
            if_jump(o, run);
            g.chain(then_end, n + 1);
            a.bind(run);
            g.chain(np, n + 1);
            return false;
        }
        case Kind::Goto: g.chain(o.u, n + 1); return false;
        case Kind::Call:
            a.st_imm(mem(RBX, g.f.rets), np);
            g.chain(o.u, n + 1);
            return false;
        case Kind::Rts:
            a.ld(RAX, mem(RBX, g.f.rets));
            g.ind_brk(n + 1, false);
            return false;
        case Kind::CallR:
            g.ld_reg(RAX, o.d);
            a.st_imm(mem(RBX, g.f.rets), np);
            g.ind_brk(n + 1, false);
            return false;
        case Kind::GotoR:
            g.ld_reg(RAX, o.d);
            g.ind_brk(n + 1, false);
            return false;
        default: unreachable("jit: a native kind without a translation");
        }
        return info.may_stop;
    }

    // A pair whose halves both have native code and neither ends the block runs inline: the
    // head, its register results held (the registers back to what they were before it), the
    // second half at the next cycle, the held lanes merged over its results. An interrupt source
    // pending afterwards ends the stretch, as in the careful tier.
    // A half without native code runs through the op helper in its place (the interpreter's own
    // code, as the careful tier runs it).
    // A second half that ends the block may be a branch, a jump, a call or a return: native
    // code whose exits chain or go through the indirect-branch table.
    static bool exits_known(Kind k) {
        switch (k) {
        case Kind::BrI: case Kind::BrR: case Kind::BrIEq: case Kind::BrINe: case Kind::DecBr: case Kind::BitBr:
        case Kind::Goto: case Kind::Call: case Kind::Rts: case Kind::CallR: case Kind::GotoR: case Kind::Tb:
            return true;
        default:
            return false;
        }
    }
    static bool inline_pair(const PairRecord& p) {
        return !ends_block(p.first.kind) && (!ends_block(p.second.kind) || exits_known(p.second.kind));
    }

    // The call of the op helper (or the quiet helper) for `o` at run position n, alone or as a
    // half of a pair: the helper's answer (bit 32: control goes on at the low pc) in rax, 0 for
    // the quiet ones.
    void call_op_helper(const Fast& o, uint32_t n, uint32_t pc, uint32_t np) {
        a.mov_rr64(RDI, RBP);
        a.mov_ri64(RSI, uint64_t(g.kept.op(o)));
        if (op_info(o).quiet) {
            g.call(&h_op_quiet);
            return;
        }
        g.idx(RDX, n);
        a.mov_ri(RCX, np);
        a.mov_ri(R8, pc);
        g.call(g.h.op);
    }
    // True when the pair ended the block (its second half left through its own exits).
    bool pair(const PairRecord& p, uint32_t n, uint32_t pc, uint32_t np) {
        const auto go = a.label();
        a.mov_rr64(RDI, RBP);
        g.idx(RSI, n);
        g.call(g.h.pair_begin);
        a.test_rr(RAX, RAX);
        a.jcc(CC_E, go);
        g.exit_imm(pc, n);  // no cycle for the second half: the block loop takes the pair
        a.bind(go);
        const uint32_t second_pc = pc + p.first_len;
        // A head that writes whole registers, exactly its write set, is held right here: its
        // results swap places with the values before it (noted by pair_begin) and come back
        // after the second half. Any other head is held by the careful tier's own code.
        const HeadHold hold = head_hold(p.first);
        const auto rw = regs_rw(p.first);
        const bool whole = hold.lane >= 4 && hold.count == 0 && rw && p.first.kind != Kind::Raw;
        auto reg = [&](int r) { return mem(RBX, g.f.r + 4 * r); };
        auto before = [&](int r) { return mem(RBP, CTX_PAIR_BEFORE + 4 * r); };
        if (op_info(p.first).native) {
            (void)op(p.first, n, pc, second_pc, op_info(p.first).may_flags != 0);
        } else {
            // A head that sends control elsewhere leaves with its results held by the careful
            // tier's own hold: the op at the target is then the pair's second half.
            call_op_helper(p.first, n, pc, second_pc);
            if (!op_info(p.first).quiet) {
                const auto fall = a.label();
                a.bt64(RAX, 32);
                a.jcc(CC_AE, fall);
                a.st(mem(RSP, Gen::VALUE_SLOT), RAX);
                a.mov_rr64(RDI, RBP);
                a.mov_ri64(RSI, uint64_t(g.kept.op(p.first)));
                g.call(&h_pair_hold);
                a.ld(RAX, mem(RSP, Gen::VALUE_SLOT));
                a.st(mem(RBX, g.f.pc), RAX);
                g.idx(RAX, n + 1);
                a.jmp(g.epilogue);
                a.bind(fall);
            }
        }
        if (whole) {
            for (int r = 0; r < 16; ++r)
                if ((rw->written >> r) & 1) {
                    a.ld(RAX, reg(r));
                    a.ld(RCX, before(r));
                    a.st(reg(r), RCX);
                    a.st(before(r), RAX);
                }
        } else {
            a.mov_rr64(RDI, RBP);
            a.mov_ri64(RSI, uint64_t(g.kept.op(p.first)));
            g.call(&h_pair_hold);
        }
        auto commit = [&] {
            if (whole) {
                for (int r = 0; r < 16; ++r)
                    if ((rw->written >> r) & 1) {
                        a.ld(RAX, before(r));
                        a.st(reg(r), RAX);
                    }
            } else {
                a.mov_rr64(RDI, RBX);
                g.call(&h_pair_commit);
            }
            g.ask_pair();
        };
        if (ends_block(p.second.kind)) {
            // Each exit of the second half finishes the pair first, and leaves when it must
            // (an interrupt source pending ends the stretch) instead of going on.
            g.before_chain = [&](uint32_t to, uint32_t k) {
                commit();
                g.check_stop(to, k, false);
            };
            g.before_ind = [&] {
                a.st(mem(RSP, Gen::VALUE_SLOT), RAX);
                commit();
                a.ld(RAX, mem(RSP, Gen::VALUE_SLOT));
            };
            (void)op(p.second, n + 1, second_pc, np, false);
            g.before_chain = nullptr;
            g.before_ind = nullptr;
            return true;
        }
        const bool second_helper = !op_info(p.second).native;
        if (second_helper) {
            call_op_helper(p.second, n + 1, second_pc, np);
            a.st64(mem(RSP, Gen::VALUE_SLOT), RAX);
        } else {
            (void)op(p.second, n + 1, second_pc, np, op_info(p.second).may_flags != 0);
        }
        commit();
        if (second_helper && !op_info(p.second).quiet) {
            // A second half that sends control elsewhere: on at its target once the pair is whole.
            const auto fall = a.label();
            a.ld64(RAX, mem(RSP, Gen::VALUE_SLOT));
            a.bt64(RAX, 32);
            a.jcc(CC_AE, fall);
            g.ind_brk(n + 2, true);
            a.bind(fall);
        }
        return false;
    }

    // A pair (`index`: the Swap op in the block store, `record`: its pair record) inline, or
    // through the careful tier's own code.
    // True when the pair ended the block through exits of its own.
    bool swap(uint32_t index, uint32_t record, uint32_t n, uint32_t pc, uint32_t np) {
        if (record >= pairs.size()) unreachable("jit: pair record out of range");
        if (inline_pair(pairs[record])) return pair(pairs[record], n, pc, np);
        a.mov_rr64(RDI, RBP);
        a.mov_ri(RSI, index);
        g.idx(RDX, n);
        a.mov_ri(RCX, np);
        a.mov_ri(R8, pc);
        g.call(g.h.swap);
        const auto refused = a.label(), head = a.label(), fall = a.label();
        a.bt64(RAX, SWAP_REFUSED_BIT);
        a.jcc(CC_B, refused);
        a.bt64(RAX, SWAP_HEAD_BIT);
        a.jcc(CC_B, head);
        a.bt64(RAX, SWAP_TAKEN_BIT);
        a.jcc(CC_AE, fall);
        g.ind_brk(n + 2, true);
        a.bind(head);
        a.st(mem(RBX, g.f.pc), RAX);
        g.idx(RAX, n + 1);
        a.jmp(g.epilogue);
        a.bind(refused);
        g.exit_imm(pc, n);
        a.bind(fall);
        return false;
    }

    // The interpreter's own code for the kind, through the op helper.
    bool helper(const Fast& o, uint32_t n, uint32_t pc, uint32_t np) {
        call_op_helper(o, n, pc, np);
        if (op_info(o).quiet) return false;
        const auto fall = a.label();
        a.bt64(RAX, 32);
        a.jcc(CC_AE, fall);  // carry clear: falls through
        g.ind_brk(n + 1, true);
        a.bind(fall);
        if (ends_block(o.kind)) {
            g.check_stop(np, n + 1, false);
            g.chain(np, n + 1);
        }
        return true;
    }
};

}  // namespace

bool keeps_careful_state(const BOp& o) {
    return o.op.kind == Kind::Swap || o.paired || (o.op.kind == Kind::IfBlk && o.op.f);
}

bool resumable(std::span<const BOp> ops, uint8_t mode) {
    if (mode != 1 || ops.size() < 2) return false;
    for (const BOp& o : ops)
        if (o.hash_tail || keeps_careful_state(o)) return false;
    return ops.size() < 32 || ends_block(ops.back().op.kind);
}

namespace {

// Whether op i of `ops` must write its flags: something may see them before later ops of the
// same straight run surely overwrite them (an exit, a helper, an op that reads or keeps some).
bool wants_flags(std::span<const BOp> ops, std::span<const OpInfo> infos, size_t i, bool probe) {
    const uint8_t mine = infos[i].may_flags;
    if (mine == 0) return false;
    // A later probe point may leave before any later op.
    if (probe) return true;
    uint8_t covered = 0;
    for (size_t j = i + 1; j < ops.size(); ++j) {
        const OpInfo& q = infos[j];
        if (!q.native || q.may_stop || q.reads_flags || ends_block(ops[j].op.kind)) return true;
        covered |= q.flags;
        if ((covered & mine) == mine) return false;
    }
    return true;
}

std::vector<OpInfo> infos_of(std::span<const BOp> ops) {
    std::vector<OpInfo> out;
    out.reserve(ops.size());
    for (const BOp& o : ops) out.push_back(op_info(o.op));
    return out;
}

}  // namespace

std::optional<Compiled> compile(std::span<const BOp> ops, uint32_t first, std::span<const PairRecord> pairs,
                                uint32_t pc, const MemView& view,
                                std::vector<std::unique_ptr<RamGuard>>& guards, Kept& kept, const Helpers& h,
                                const ITab* itab, uint8_t mode, std::optional<std::span<const BOp>> tail) {
    if (ops.empty()) return std::nullopt;
    // A then-part follows only an if-block with an else part that ends the ops.
    if (tail && (ops.back().op.kind != Kind::IfBlk || !ops.back().op.f)) return std::nullopt;
    const std::span<const BOp> then_ops = tail ? *tail : std::span<const BOp>{};
    const bool flash = (pc & 0xFE000000u) == 0x2000000u;
    uint32_t bytes = 0, then_bytes = 0;
    for (const BOp& o : ops) bytes += o.len;
    for (const BOp& o : then_ops) then_bytes += o.len;
    if (!flash && pc - view.ram_base >= view.ram_size) return std::nullopt;

    Gen g(view, kept, h, itab);
    g.loop_skip = mode != 2;
    const bool resume = resumable(ops, mode);
    Asm& a = g.a;
    // Prologue.
    for (uint8_t r : {RBX, RBP, R12, R13, R14, R15}) a.push(r);
    a.alu_ri64(SUB, RSP, 40);
    a.mov_rr64(RBX, RDI);
    a.mov_rr64(RBP, RSI);
    a.mov_rr64(R12, RDX);
    a.mov_rr64(R13, RCX);
    a.st(mem(RSP, 0), R8);
    a.mov_rr64(R15, R9);
    a.mov_ri(R14, 0);
    Compiled out;
    out.body = uint32_t(a.size());
    if (resume) a.st_imm(mem(RSP, Gen::RESUME_SLOT), 0);

    // The loop-skip watch, on a chained entry while a probing stretch watches a pc: leave at
    // this block's start when the registers repeat the probe's snapshot here, when the watched
    // pc lies inside this block (unless it can resume there), when the probe was touched, or
    // when fewer than 64 instructions of budget would remain.
    if (g.loop_skip) {
        const auto skip = a.label(), leave = a.label(), differs = a.label();
        a.test_rr(R14, R14);
        a.jcc(CC_E, skip);
        a.ld(RAX, mem(RBX, g.f.probe_pc));
        a.test_rr(RAX, RAX);
        a.jcc(CC_E, skip);
        if (mode == 1) {
            const auto outside = a.label();
            a.alu_ri(CMP, RAX, pc);
            a.jcc(CC_NE, outside);
            g.cmp_snapshot(differs);
            a.jmp(leave);
            a.bind(outside);
            a.alu_ri(SUB, RAX, pc);
            a.alu_ri(CMP, RAX, bytes);
            a.jcc(CC_AE, differs);
            if (resume)
                a.st_imm(mem(RSP, Gen::RESUME_SLOT), 1);
            else
                a.jmp(leave);
            a.bind(differs);
            a.cmp_m8_i8(mem(RBX, g.f.probe_touched), 0);
            a.jcc(CC_NE, leave);
            a.lea(R11, mem(R14, 64));
            a.cmp_rm(R11, mem(RSP, 0));
            a.jcc(CC_B, skip);
        }
        a.bind(leave);
        g.exit_imm(pc, 0);
        a.bind(skip);
    }

    // Budget: the whole block must fit, with the then-part behind it.
    const uint32_t block_total = insns(ops);
    const uint32_t total = block_total + uint32_t(then_ops.size());
    {
        const auto ok = a.label();
        g.idx(RAX, total);
        a.cmp_rm(RAX, mem(RSP, 0));
        a.jcc(CC_BE, ok);
        g.exit_imm(pc, 0);
        a.bind(ok);
    }
    // RAM guard.
    if (!flash) {
        const uint32_t off = pc - view.ram_base;
        auto guard = std::make_unique<RamGuard>();
        guard->pc = pc;
        const uint32_t len =
            uint32_t(std::min<uint64_t>(uint64_t(bytes) + then_bytes + 6, uint64_t(view.ram_size) - off));
        guard->bytes.assign(view.ram + off, view.ram + off + len);
        const auto ok = a.label();
        a.ld64(RAX, mem(RBP, CTX_RAM_GEN));
        a.mov_ri64(R10, uint64_t(guard.get()));
        a.cmp_rm64(RAX, mem(R10));
        a.jcc(CC_E, ok);
        a.mov_rr64(RDI, RBP);
        a.mov_rr64(RSI, R10);
        g.call(h.ram_ok);
        a.test_rr(RAX, RAX);
        a.jcc(CC_NE, ok);
        g.exit_imm(pc, 0);
        a.bind(ok);
        guards.push_back(std::move(guard));
    }
    const auto resume_at = a.label();
    if (resume) {
        a.cmp_m_i8(mem(RSP, Gen::RESUME_SLOT), 0);
        a.jcc(CC_NE, resume_at);
    }

    // The ops. `probe`: the resumable form's second emission, with a probe point before every
    // op but the first.
    const std::vector<OpInfo> infos = infos_of(ops), then_infos = infos_of(then_ops);
    Emitter e{g, a, pairs};
    // The if-block that ends the ops with its then-part behind it: a false condition goes on at
    // the else part; a true one runs the then-part and goes on past the else part. Code that
    // leaves inside the then-part records the redirect the if-block would have left, so that the
    // careful tier finishes the then-part exactly.
    auto emit_then = [&](const Fast& o, uint32_t n, uint32_t np) {
        const uint32_t then_end = np + (o.u & 0xFFFF), end = then_end + (o.u >> 16);
        const auto then = a.label();
        e.if_jump(o, then);
        g.chain(then_end, n + 1);
        a.bind(then);
        uint32_t k = n + 1, at = np;
        for (size_t i = 0; i < then_ops.size(); ++i) {
            const BOp& t = then_ops[i];
            const uint32_t b = at + t.len;
            const bool stop = e.op(t.op, k, at, b, wants_flags(then_ops, then_infos, i, false));
            ++k;
            if (stop && i + 1 < then_ops.size())
                g.check_brk_pred(b, k, then_end, end, np, uint32_t(then_ops.size() - (i + 1)));
            at = b;
        }
        if (!then_ops.empty()) {
            // The redirect applies here and the careful state ends: an interrupt source pending
            // now ends the stretch, as it does in the careful tier.
            g.ask_pair();
            g.check_stop(end, k, false, 0);
        }
        g.chain(end, k);
    };
    auto emit_ops = [&](bool probe) {
        uint32_t addr = pc, n = 0;
        bool ended = false;
        for (size_t i = 0; i < ops.size(); ++i) {
            const BOp& o = ops[i];
            const uint32_t np = addr + o.len;
            if (probe && n > 0) g.probe_point(addr, n);
            const bool flags = wants_flags(ops, infos, i, probe);
            if (o.op.kind == Kind::Swap) {
                if (e.swap(first + uint32_t(i), o.op.v, n, addr, np)) {
                    ended = true;
                    break;
                }
                g.check_stop(np, n + 2, false, block_total - (n + 2));
                n += 2;
                addr = np;
                continue;
            }
            if (tail && i + 1 == ops.size()) {
                emit_then(o.op, n, np);
                ended = true;
                break;
            }
            const bool stop = e.op(o.op, n, addr, np, flags);
            if (ends_block(o.op.kind)) {
                ended = true;
                break;
            }
            if (stop) g.check_stop(np, n + 1, o.paired, block_total - (n + 1));
            ++n;
            addr = np;
        }
        if (!ended) g.chain(addr, n);
    };
    emit_ops(false);
    if (resume) {
        // Resuming inside the block: find the op at the watched pc, then run the second emission
        // from the start, which leaves at that op when the state repeats the snapshot.
        a.bind(resume_at);
        g.probe_total = total;
        const auto probe = a.label();
        a.ld(RAX, mem(RBX, g.f.probe_pc));
        uint32_t at = pc;
        for (size_t t = 1; t < ops.size(); ++t) {
            at += ops[t - 1].len;
            const auto next = a.label();
            a.alu_ri(CMP, RAX, at);
            a.jcc(CC_NE, next);
            a.st_imm(mem(RSP, Gen::RESUME_SLOT), uint32_t(t));
            a.jmp(probe);
            a.bind(next);
        }
        g.exit_imm(pc, 0);
        a.bind(probe);
        emit_ops(true);
    }

    // Epilogue.
    a.bind(g.epilogue);
    a.alu_ri64(ADD, RSP, 40);
    for (uint8_t r : {R15, R14, R13, R12, RBP, RBX}) a.pop(r);
    a.ret();
    out.code = std::move(a).finish();
    return out;
}

}  // namespace zt9::core::jit
