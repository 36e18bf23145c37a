/*
 * Supports instruction execution with an abort for impossible states, a fallback executor, a trace
 * printer, successor analysis, float format conversion and cost tables. The successor analysis
 * decodes an instruction into a specialised op and classifies it by kind; the main cost table
 * switches on the same kinds, while a second one works from a row name and the raw window. The
 * conversions work on bit patterns alone, so the host's rounding mode has no influence.
 */
#include "zt9/core/interp.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace zt9::core {

void unreachable(std::string_view what) {
    std::fprintf(stderr, "internal error: entered unreachable code: %.*s\n", int(what.size()), what.data());
    std::abort();
}

// Accepts just two ops, SetIe with x zero and IcfgRd. Anything else aborts the process, so callers
// must filter by kind first.
void exec_quiet(Cpu& c, const Fast& op) {
    if (op.kind == Kind::SetIe && !op.x) {
        c.ie = false;
        return;
    }
    if (op.kind == Kind::IcfgRd) {
        c.r[op.d & 15] = icfg_read(c);
        return;
    }
    unreachable("exec_quiet: " + debug(op));
}

void trace_line(const Cpu& c, const isa::IsaEntry& row) {
    std::string regs = "[";
    for (int i = 0; i < 12; ++i) {
        if (i) regs += ", ";
        regs += fmt::format("{:x}", c.r[size_t(i)]);
    }
    regs += "]";
    std::fputs(fmt::format("[{}] c{} pc={:#010x} class={} len={} sp={:#x} r0-11={} \n", c.executed, c.cnum, c.pc,
                           row.name, row.length, c.sp, regs)
                   .c_str(),
               stderr);
}

// The result holds whether execution can continue at the next instruction, whether a target is
// known from the encoding, and that target. Calls report both, like conditional branches. Returns
// and register jumps report neither, because their destination depends on run-time state.
Succ successors(const Decoded& d) {
    const isa::IsaEntry& row = *d.row;
    std::optional<Alu4> a;
    std::optional<BitTest> b;
    if (row.length == 4) a = decode_alu4(d.window);
    if (row.name.size() >= 2 && row.name.substr(0, 2) == "if") b = decode_bittest(d.window, row);
    uint16_t route = route_of(d, a, b);
    Fast f = route == 30 ? fast_of(d, row.canon) : fast_raw(route, d, a, b);
    f = specialise(f);
    switch (f.kind) {
    case Kind::BrI: case Kind::BitBr: case Kind::DecBr: case Kind::BrIEq: case Kind::BrINe: case Kind::BrR:
    case Kind::Call:
        return {true, true, f.u};
    case Kind::Goto:
        return {false, true, f.u};
    case Kind::Rts: case Kind::CallR: case Kind::GotoR: case Kind::PopPc: case Kind::PopMask: case Kind::PopRet:
    case Kind::Rti: case Kind::Tb:
        return {false, false, 0};
    default:
        return {true, false, 0};
    }
}

uint16_t f32_to_f16(uint32_t x) {
    uint32_t sign = (x >> 16) & 0x8000;
    uint32_t exp = (x >> 23) & 0xFF, man = x & 0x7FFFFF;
    if (exp == 0xFF) {
        if (man == 0) return uint16_t(sign | 0x7C00);
        // The payload is dropped but the quiet bit survives; the 1 in 0x7C01 keeps a signalling
        // NaN from turning into infinity.
        return uint16_t(sign | ((man & 0x400000) ? 0x7E00 : 0x7C01));
    }
    int e = int(exp) - 127 + 15;
    if (exp == 0 && man == 0) return uint16_t(sign);
    uint32_t m = man | (exp ? 0x800000u : 0);
    int shift;
    if (e >= 31) return uint16_t(sign | 0x7C00);
    if (e <= 0) {
        shift = 14 - e;  // subnormal half: value = m * 2^(e-1-10-13)
        if (exp == 0) shift += 1;
        // Shifting a 32-bit value by 32 or more is undefined, and anything this small rounds to
        // zero anyway. Inputs with a zero exponent field have e = -112 and end here.
        if (shift > 31) return uint16_t(sign);
    } else {
        shift = 13;
    }
    uint32_t q = m >> shift, rem = m & ((1u << shift) - 1), half = 1u << (shift - 1);
    // Ties go to even: 0x3F801000 leaves q at 0x400 and gives 0x3C00, while 0x3F803000 lifts q
    // from 0x401 to 0x402 and gives 0x3C02.
    if (rem > half || (rem == half && (q & 1))) ++q;
    uint32_t out;
    if (e <= 0)
        out = q;  // may round up into the smallest normal
    else
        out = (uint32_t(e) << 10) + (q - 0x400);
    // A rounding carry to q = 0x800 moves into the exponent: 65520.0 has e = 30, so out becomes
    // 0x7800 + 0x400 = 0x7C00, infinity.
    if (out >= 0x7C00) out = 0x7C00;
    return uint16_t(sign | out);
}

uint32_t f16_to_f32(uint16_t h) {
    uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exp = (h >> 10) & 0x1F, man = h & 0x3FF;
    if (exp == 0x1F) {
        if (man == 0) return sign | 0x7F800000u;
        return sign | ((man & 0x200) ? 0x7FC00000u : 0x7F800001u);
    }
    if (exp == 0) {
        if (man == 0) return sign;
        int e = -14;
        // Normalises a subnormal; man is nonzero here, so the loop ends. For 0x0001 it shifts ten
        // times, e reaches -24 and the result is 0x33800000.
        while (!(man & 0x400)) {
            man <<= 1;
            --e;
        }
        man &= 0x3FF;
        return sign | (uint32_t(e + 127) << 23) | (man << 13);
    }
    return sign | ((exp - 15 + 127) << 23) | (man << 13);
}

uint32_t op_cost8(const Fast& op, uint32_t len, bool taken, bool backward) {
    auto branchy = [&] { return taken ? (backward ? 38u : 42u) : 5u; };
    switch (op.kind) {
    case Kind::Ld: case Kind::LdIdx: case Kind::LdPost: case Kind::LdW: case Kind::LdWSp: case Kind::LdBu:
    case Kind::LdPre: case Kind::LdPostR:
        return 10;
    case Kind::St: case Kind::StIdx: case Kind::StPost: case Kind::StW: case Kind::StWSp: case Kind::StPre:
    case Kind::StPostR:
        return 11;
    case Kind::BrI: case Kind::BrR: case Kind::BitBr: case Kind::DecBr: case Kind::BrIEq: case Kind::BrINe:
        return taken ? (backward ? 38 : 52) : 7;
    case Kind::Goto: case Kind::GotoR: case Kind::Tb:
        return backward ? 38 : 42;
    case Kind::Call: case Kind::Rts: case Kind::CallR:
        return 40;
    case Kind::PushMask: case Kind::PopMask:
        return 10 + 8 * uint32_t(std::popcount(op.v));
    case Kind::BlockMove:
        return 10 + 9 * uint32_t(std::popcount(op.v & 0xFFFF));
    case Kind::PushRets:
        // Clamping in signed arithmetic keeps x below 3 from wrapping to a huge cost; x = 5 gives
        // 18 + 16 = 34.
        return 18 + 8 * uint32_t(std::max(int(op.x) - 3, 0));
    case Kind::PopPc:
        return 50 + 8 * uint32_t(std::max(int(op.x) - 3, 0));
    case Kind::PushRet: case Kind::PopRets:
        return 18;
    case Kind::PopRet:
        return 50;
    case Kind::LdPair:
        return 20;
    case Kind::StPair:
        return 22;
    case Kind::Rmw:
        return 21;
    case Kind::Div:
        return 54;
    case Kind::FOp:
        return op.x <= 2 ? 11 : op.x == 3 ? 21 : 9;
    case Kind::Alu3: case Kind::Alu3I: case Kind::Alu2: case Kind::Alu2I:
        if (Op(op.x) == Op::Mul) return 15;
        return branchy();
    case Kind::MovI:
        if (len > 5) return 9;
        return branchy();
    case Kind::Raw: {
        uint32_t b0 = op.v & 0xFF, b1 = (op.v >> 8) & 0xFF;
        if (b1 == 0xE1 && (b0 == 0xF8 || b0 == 0xF9 || b0 == 0xFC || b0 == 0xFD || b0 == 0xFE || b0 == 0xFF)) return 25;
        return branchy();
    }
    default:
        return branchy();
    }
}

// Only names that move to or from sp get a size-dependent cost; others are flat. The low four
// window bits give n, and the first three cost nothing extra. With n = 6 and "rets" in the name,
// extra is 4, so the cost is 42, or 82 when taken.
uint32_t named_cost8(std::string_view name, uint64_t window, bool taken) {
    if (!name.starts_with("sp_mov_") && name.find("_mov_sp") == std::string_view::npos) return taken ? 42 : 8;
    int n = int(window & 0xF);
    int extra = std::max(n - 3, 0);
    if (name.find("rets") != std::string_view::npos || name.starts_with("pc_")) extra += 1;
    return uint32_t(taken ? 50 + 8 * extra : 10 + 8 * extra);
}

}  // namespace zt9::core
