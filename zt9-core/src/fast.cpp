#include "zt9/core/fast.hpp"

#include <fmt/format.h>

#include <bit>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zt9::core {

using isa::IsaEntry;

namespace {

constexpr std::string_view KIND_NAMES[] = {
    "Mov", "MovI", "Alu3", "Alu3I", "Alu2", "Alu2I", "Ld", "St", "BrI", "BrR",
    "FOp", "Goto", "Call", "Rts", "CallR", "GotoR", "Swap", "A4", "BitBr", "LdIdx",
    "StIdx", "Rmw", "LdPost", "StPost", "DecBr", "Ext", "MemA4", "Nop", "PushRets", "PopPc",
    "PushMask", "PopMask", "PushRet", "PopRet", "PushRegs", "PopRegs", "PushSregs", "PopSregs", "Rti", "AddC",
    "MinMax", "IfBlk", "BrIEq", "BrINe", "LdW", "LdWSp", "LdBu", "StW", "StWSp", "AddRI",
    "ShlI", "SarI", "SpAdd", "SpFromR", "RFromSp", "BitExt", "BitIns", "SetIe", "IcfgRd", "IcfgWr",
    "BlockMove", "Raw", "LdPair", "StPair", "PopRets", "Tb", "Mov2", "Mov2I", "Un", "Div",
    "LdPre", "StPre", "LdPostR", "StPostR",
};
constexpr std::string_view COND_NAMES[] = {"Eq",  "Ne",   "LtU", "GtU",  "LeU", "GeU",  "LtS",
                                           "GtS", "LeS",  "GeS", "FEq",  "FUne", "FLt", "FUge",
                                           "FLe", "FUgt", "FGe", "FUlt", "FGt", "FUle"};
constexpr std::string_view OP_NAMES[] = {"Add", "Sub", "RSub", "Or", "Xor", "And", "AndNot", "Mul", "Shl", "Shr", "Sar"};
constexpr std::string_view RMW_NAMES[] = {"Mov", "Or", "And", "Xor", "Add", "Sub"};

// Field sources for the debug form.
enum class Src : uint8_t { D, A, B, X, Y, Z, F, V, U, Base, Cond, Op, Rmw, BoolX, BoolY, BoolZ, BoolF, ThenD, ElseD, Off32 };
struct Field {
    std::string_view name;
    Src src;
};
struct Layout {
    std::initializer_list<Field> fields;
};

std::vector<Field> layout(Kind k) {
    using S = Src;
    switch (k) {
    case Kind::Mov: return {{"d", S::D}, {"s", S::A}};
    case Kind::MovI: return {{"d", S::D}, {"v", S::V}};
    case Kind::Alu3: return {{"d", S::D}, {"a", S::A}, {"b", S::B}, {"op", S::Op}};
    case Kind::Alu3I: return {{"d", S::D}, {"a", S::A}, {"v", S::V}, {"op", S::Op}};
    case Kind::Alu2: return {{"d", S::D}, {"b", S::B}, {"op", S::Op}};
    case Kind::Alu2I: return {{"d", S::D}, {"v", S::V}, {"op", S::Op}};
    case Kind::Ld: return {{"d", S::D}, {"b", S::Base}, {"off", S::V}, {"w", S::X}, {"signed", S::BoolY}};
    case Kind::St: return {{"s", S::D}, {"b", S::Base}, {"off", S::V}, {"w", S::X}};
    case Kind::BrI: return {{"a", S::A}, {"v", S::V}, {"cond", S::Cond}, {"target", S::U}};
    case Kind::BrR: return {{"a", S::A}, {"b", S::B}, {"cond", S::Cond}, {"target", S::U}};
    case Kind::FOp: return {{"d", S::D}, {"a", S::A}, {"b", S::B}, {"op", S::X}};
    case Kind::Goto:
    case Kind::Call: return {{"target", S::U}};
    case Kind::CallR:
    case Kind::GotoR: return {{"r", S::D}};
    case Kind::Swap: return {{"idx", S::V}};
    case Kind::A4: return {{"d", S::D}, {"s", S::A}, {"op", S::Op}, {"rk", S::Y}, {"rv", S::V}};
    case Kind::BitBr: return {{"r", S::D}, {"mk", S::X}, {"ne", S::BoolY}, {"mv", S::V}, {"target", S::U}};
    case Kind::LdIdx:
        return {{"d", S::D}, {"b", S::A}, {"i", S::B}, {"sh", S::Z}, {"w", S::X}, {"signed", S::BoolY}};
    case Kind::StIdx: return {{"s", S::D}, {"b", S::A}, {"i", S::B}, {"sh", S::Z}, {"w", S::X}};
    case Kind::Rmw: return {{"b", S::A}, {"w", S::X}, {"op", S::Rmw}, {"off", S::V}, {"v", S::U}};
    case Kind::LdPost: return {{"d", S::D}, {"b", S::A}, {"w", S::X}, {"signed", S::BoolY}, {"inc", S::V}};
    case Kind::StPost: return {{"s", S::D}, {"b", S::A}, {"w", S::X}, {"inc", S::V}};
    case Kind::DecBr: return {{"r", S::D}, {"cond", S::Cond}, {"v", S::V}, {"target", S::U}};
    case Kind::Ext: return {{"d", S::D}, {"s", S::A}, {"part", S::X}, {"signed", S::BoolY}};
    case Kind::MemA4: return {{"b", S::A}, {"off", S::Off32}, {"op", S::Op}, {"rk", S::Y}, {"rv", S::U}};
    case Kind::PushRets:
    case Kind::PopPc: return {{"n", S::X}};
    case Kind::PushMask:
    case Kind::PopMask:
    case Kind::PushRegs:
    case Kind::PopRegs:
    case Kind::PushSregs:
    case Kind::PopSregs: return {{"mask", S::V}};
    case Kind::AddC: return {{"d", S::D}, {"a", S::A}, {"b", S::B}, {"sub", S::BoolX}};
    case Kind::MinMax: return {{"d", S::D}, {"a", S::A}, {"b", S::B}, {"kind", S::X}};
    case Kind::IfBlk:
        return {{"a", S::A},        {"rk", S::X},         {"fam", S::Y},        {"alt", S::BoolZ},
                {"has_else", S::BoolF}, {"rv", S::V}, {"then_d", S::ThenD}, {"else_d", S::ElseD}};
    case Kind::BrIEq:
    case Kind::BrINe: return {{"a", S::A}, {"v", S::V}, {"target", S::U}};
    case Kind::LdW:
    case Kind::LdBu: return {{"d", S::D}, {"b", S::A}, {"off", S::V}};
    case Kind::LdWSp: return {{"d", S::D}, {"off", S::V}};
    case Kind::StW: return {{"s", S::D}, {"b", S::A}, {"off", S::V}};
    case Kind::StWSp: return {{"s", S::D}, {"off", S::V}};
    case Kind::AddRI: return {{"d", S::D}, {"s", S::A}, {"v", S::V}};
    case Kind::ShlI:
    case Kind::SarI: return {{"d", S::D}, {"s", S::A}, {"n", S::X}};
    case Kind::SpAdd: return {{"v", S::V}};
    case Kind::SpFromR: return {{"s", S::A}};
    case Kind::RFromSp: return {{"d", S::D}, {"v", S::V}};
    case Kind::BitExt: return {{"d", S::D}, {"s", S::A}, {"p", S::X}, {"l", S::Y}, {"signed", S::BoolZ}};
    case Kind::BitIns: return {{"d", S::D}, {"s", S::A}, {"p", S::X}, {"l", S::Y}};
    case Kind::SetIe: return {{"on", S::BoolX}};
    case Kind::IcfgRd: return {{"d", S::D}};
    case Kind::IcfgWr: return {{"s", S::A}};
    case Kind::BlockMove:
        return {{"base", S::A}, {"mask", S::V}, {"store", S::BoolX}, {"post", S::BoolY}, {"down", S::BoolZ}};
    case Kind::Raw: return {{"route", S::X}, {"raw", S::V}};
    case Kind::LdPair:
    case Kind::StPair: return {{"p", S::D}, {"b", S::Base}, {"off", S::V}};
    case Kind::Tb: return {{"r", S::D}, {"half", S::BoolX}};
    case Kind::Mov2: return {{"dh", S::D}, {"dl", S::A}, {"sh", S::B}, {"sl", S::X}};
    case Kind::Mov2I: return {{"dh", S::D}, {"dl", S::A}, {"v", S::V}};
    case Kind::Un: return {{"d", S::D}, {"s", S::A}, {"k", S::X}};
    case Kind::Div: return {{"d", S::D}, {"a", S::A}, {"b", S::B}, {"k", S::X}};
    case Kind::LdPre:
        return {{"d", S::D}, {"b", S::A}, {"i", S::B}, {"w", S::X}, {"signed", S::BoolY}, {"inc", S::V}};
    case Kind::StPre: return {{"s", S::D}, {"b", S::A}, {"i", S::B}, {"w", S::X}, {"inc", S::V}};
    case Kind::LdPostR: return {{"d", S::D}, {"b", S::A}, {"i", S::B}, {"w", S::X}, {"signed", S::BoolY}};
    case Kind::StPostR: return {{"s", S::D}, {"b", S::A}, {"i", S::B}, {"w", S::X}};
    default: return {};
    }
}

}  // namespace

std::string_view kind_name(Kind k) {
    size_t i = size_t(k);
    return i < std::size(KIND_NAMES) ? KIND_NAMES[i] : std::string_view("None");
}

std::string debug(const Fast& op) {
    std::vector<Field> fs = layout(op.kind);
    std::string out(kind_name(op.kind));
    if (fs.empty()) return out;
    out += " { ";
    bool first = true;
    for (const Field& f : fs) {
        if (!first) out += ", ";
        first = false;
        out += f.name;
        out += ": ";
        switch (f.src) {
        case Src::D: out += fmt::format("{}", op.d); break;
        case Src::A: out += fmt::format("{}", op.a); break;
        case Src::B: out += fmt::format("{}", op.b); break;
        case Src::X: out += fmt::format("{}", op.x); break;
        case Src::Y: out += fmt::format("{}", op.y); break;
        case Src::Z: out += fmt::format("{}", op.z); break;
        case Src::F: out += fmt::format("{}", op.f); break;
        case Src::V: out += fmt::format("{}", op.v); break;
        case Src::U: out += fmt::format("{}", op.u); break;
        case Src::Off32: out += fmt::format("{}", int32_t(op.v)); break;
        case Src::Base: out += op.a == BASE_SP ? std::string("Sp") : fmt::format("Reg({})", op.a); break;
        case Src::Cond: out += op.x < std::size(COND_NAMES) ? COND_NAMES[op.x] : "?"; break;
        case Src::Op: out += op.x < std::size(OP_NAMES) ? OP_NAMES[op.x] : "?"; break;
        case Src::Rmw: out += op.y < std::size(RMW_NAMES) ? RMW_NAMES[op.y] : "?"; break;
        case Src::BoolX: out += op.x ? "true" : "false"; break;
        case Src::BoolY: out += op.y ? "true" : "false"; break;
        case Src::BoolZ: out += op.z ? "true" : "false"; break;
        case Src::BoolF: out += op.f ? "true" : "false"; break;
        case Src::ThenD: out += fmt::format("{}", op.u & 0xFFFF); break;
        case Src::ElseD: out += fmt::format("{}", op.u >> 16); break;
        }
    }
    out += " }";
    return out;
}

bool ends_block(Kind k) {
    switch (k) {
    case Kind::BrI: case Kind::BrR: case Kind::Goto: case Kind::Call: case Kind::Rts: case Kind::CallR:
    case Kind::GotoR: case Kind::BitBr: case Kind::DecBr: case Kind::PopPc: case Kind::PopMask:
    case Kind::PopRet: case Kind::Rti: case Kind::IfBlk: case Kind::BrIEq: case Kind::BrINe: case Kind::Tb:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- fast_of

namespace {

struct Ctx {
    const IsaEntry& row;
    uint64_t w;
    uint32_t pc;
    uint32_t S(size_t k) const { return k < row.slots.size() ? uint32_t(row.slots[k].value(w)) : 0; }
    uint8_t R(size_t k) const { return uint8_t(S(k) & 15); }
    uint32_t T(size_t k) const { return S(k) + pc + row.length; }  // branch target
};
using Builder = std::function<Fast(const Ctx&)>;

// Bits of the named system-register lists.
int sreg_list_bit(std::string_view n) {
    static const std::string_view NAMES[] = {"ssp", "usp", "icfg", "psr", "sr4", "rets", "retx", "rete", "reti", "sp"};
    for (int i = 0; i < 10; ++i)
        if (NAMES[i] == n) return i;
    return -1;
}
// "{psr, rets}" -> mask, or -1.
int named_list_mask(std::string_view t) {
    if (t.size() < 3 || t.front() != '{' || t.back() != '}') return -1;
    t = t.substr(1, t.size() - 2);
    int mask = 0;
    while (!t.empty()) {
        size_t c = t.find(", ");
        std::string_view n = t.substr(0, c);
        int b = sreg_list_bit(n);
        if (b < 0) return -1;
        mask |= 1 << b;
        if (c == std::string_view::npos) break;
        t = t.substr(c + 2);
    }
    return mask;
}

const std::unordered_map<std::string, Builder>& templates() {
    static const std::unordered_map<std::string, Builder> T = [] {
        std::unordered_map<std::string, Builder> m;
        auto add = [&](std::string key, Builder b) { m.emplace(std::move(key), std::move(b)); };
        add("R = R", [](const Ctx& c) { return mk::mov(c.R(0), c.R(1)); });
        add("R = #i", [](const Ctx& c) { return mk::movi(c.R(0), c.S(1)); });
        add("R = #h", [](const Ctx& c) { return mk::movi(c.R(0), c.S(1)); });
        const std::pair<const char*, Op> ALU[] = {{"+", Op::Add}, {"-", Op::Sub}, {"|", Op::Or},
                                                   {"^", Op::Xor}, {"&", Op::And}, {"*", Op::Mul}};
        for (auto [t, op] : ALU) {
            std::string s = t;
            add("R = R " + s + " R", [op](const Ctx& c) { return mk::alu3(c.R(0), c.R(1), c.R(2), op); });
            for (const char* imm : {"#i", "#h"}) {
                add("R = R " + s + " " + imm, [op](const Ctx& c) { return mk::alu3i(c.R(0), c.R(1), c.S(2), op); });
                add("R " + s + "= " + imm, [op](const Ctx& c) { return mk::alu2i(c.R(0), c.S(1), op); });
            }
            add("R " + s + "= R", [op](const Ctx& c) { return mk::alu2(c.R(0), c.R(1), op); });
        }
        add("R = R & ~R", [](const Ctx& c) { return mk::alu3(c.R(0), c.R(1), c.R(2), Op::AndNot); });
        add("R = #i - R", [](const Ctx& c) { return mk::alu3i(c.R(0), c.R(2), c.S(1), Op::RSub); });
        add("R = #h - R", [](const Ctx& c) { return mk::alu3i(c.R(0), c.R(2), c.S(1), Op::RSub); });
        const std::pair<const char*, Op> SH[] = {{"<<", Op::Shl}, {">>", Op::Shr}, {">>>", Op::Sar}};
        for (auto [t, op] : SH) {
            std::string s = t;
            add("R = R " + s + " #i", [op](const Ctx& c) { return mk::a4(c.R(0), c.R(1), op, 1, c.S(2)); });
            add("R " + s + "= #i", [op](const Ctx& c) { return mk::a4(c.R(0), c.R(0), op, 1, c.S(1)); });
            add("R = R " + s + " R", [op](const Ctx& c) { return mk::alu3(c.R(0), c.R(1), c.R(2), op); });
            add("R " + s + "= R", [op](const Ctx& c) { return mk::alu2(c.R(0), c.R(1), op); });
        }
        // Loads and stores.
        const std::pair<const char*, uint8_t> W[] = {{"", 4}, {"b", 1}, {"h", 2}};
        const std::pair<const char*, int> SG[] = {{"", 0}, {" (u)", 0}, {" (s)", 1}};
        for (auto [wp, w] : W) {
            std::string p = wp;
            for (auto [sx, sg] : SG) {
                if (w == 4 && sg) continue;
                std::string s = sx;
                bool sgn = sg != 0;
                add("R = " + p + "[R+#i]" + s, [w, sgn](const Ctx& c) { return mk::ld(c.R(0), c.R(1), c.S(2), w, sgn); });
                add("R = " + p + "[sp+#i]" + s,
                    [w, sgn](const Ctx& c) { return mk::ld(c.R(0), BASE_SP, c.S(1), w, sgn); });
                add("R = " + p + "[R+R]" + s, [w, sgn](const Ctx& c) { return mk::ldidx(c.R(0), c.R(1), c.R(2), 0, w, sgn); });
                add("R = " + p + "[R+R<<#i]" + s,
                    [w, sgn](const Ctx& c) { return mk::ldidx(c.R(0), c.R(1), c.R(2), uint8_t(c.S(3)), w, sgn); });
                add("R = " + p + "[R++=#i]" + s,
                    [w, sgn](const Ctx& c) { return mk::ldpost(c.R(0), c.R(1), w, sgn, c.S(2)); });
                add("R = " + p + "[++R=#i]" + s,
                    [w, sgn](const Ctx& c) { return mk::ldpre(c.R(0), c.R(1), 16, w, sgn, c.S(2)); });
                add("R = " + p + "[++R=R]" + s,
                    [w, sgn](const Ctx& c) { return mk::ldpre(c.R(0), c.R(1), c.R(2), w, sgn, 0); });
                add("R = " + p + "[R++=R]" + s, [w, sgn](const Ctx& c) { return mk::ldpostr(c.R(0), c.R(1), c.R(2), w, sgn); });
            }
            add(p + "[R+#i] = R", [w](const Ctx& c) { return mk::st(c.R(2), c.R(0), c.S(1), w); });
            add(p + "[sp+#i] = R", [w](const Ctx& c) { return mk::st(c.R(1), BASE_SP, c.S(0), w); });
            add(p + "[R+R] = R", [w](const Ctx& c) { return mk::stidx(c.R(2), c.R(0), c.R(1), 0, w); });
            add(p + "[R+R<<#i] = R", [w](const Ctx& c) { return mk::stidx(c.R(3), c.R(0), c.R(1), uint8_t(c.S(2)), w); });
            add(p + "[R++=#i] = R", [w](const Ctx& c) { return mk::stpost(c.R(2), c.R(0), w, c.S(1)); });
            add(p + "[++R=#i] = R", [w](const Ctx& c) { return mk::stpre(c.R(2), c.R(0), 16, w, c.S(1)); });
            add(p + "[++R=R] = R", [w](const Ctx& c) { return mk::stpre(c.R(2), c.R(0), c.R(1), w, 0); });
            add(p + "[R++=R] = R", [w](const Ctx& c) { return mk::stpostr(c.R(2), c.R(0), c.R(1), w); });
        }
        add("r_r = r_r", [](const Ctx& c) {
            uint8_t d = uint8_t(c.S(0) & 14), s = uint8_t(c.S(1) & 14);
            return mk::mov2(uint8_t(d + 1), d, uint8_t(s + 1), s);
        });
        add("r_r = #i", [](const Ctx& c) {
            uint8_t d = uint8_t(c.S(0) & 14);
            return mk::mov2i(uint8_t(d + 1), d, c.S(1));
        });
        add("gotoss #i", [](const Ctx& c) { return mk::call(c.T(0)); });
        add("pc = [sp++]", [](const Ctx&) { return mk::unit(Kind::PopRet); });
        add("rets = [sp++]", [](const Ctx&) { return mk::unit(Kind::PopRets); });
        add("[--sp] = rets", [](const Ctx&) { return mk::unit(Kind::PushRet); });
        add("[--sp] = {R*2} (c)", [](const Ctx& c) { return mk::mask_op(Kind::PushRegs, c.S(0) & 0xFFFF); });
        add("[--sp] = {}", [](const Ctx&) { return mk::unit(Kind::Nop); });
        add("{} = [sp++]", [](const Ctx&) { return mk::unit(Kind::Nop); });
        add("r_r = d[R+#i]", [](const Ctx& c) { return mk::pair_mem(Kind::LdPair, uint8_t(c.S(0) >> 1), c.R(1), c.S(2)); });
        add("r_r = d[sp+#i]", [](const Ctx& c) { return mk::pair_mem(Kind::LdPair, uint8_t(c.S(0) >> 1), BASE_SP, c.S(1)); });
        add("d[R+#i] = r_r", [](const Ctx& c) { return mk::pair_mem(Kind::StPair, uint8_t(c.S(2) >> 1), c.R(0), c.S(1)); });
        add("d[sp+#i] = r_r", [](const Ctx& c) { return mk::pair_mem(Kind::StPair, uint8_t(c.S(1) >> 1), BASE_SP, c.S(0)); });
        // Memory read-modify-write with an immediate.
        const std::pair<const char*, RmwOp> RMW[] = {{"|", RmwOp::Or}, {"&", RmwOp::And}, {"^", RmwOp::Xor},
                                                      {"+", RmwOp::Add}, {"-", RmwOp::Sub}};
        for (auto [t, op] : RMW)
            for (const char* imm : {"#i", "#h"})
                add(std::string("[R+#i] ") + t + "= " + imm,
                    [op](const Ctx& c) { return mk::rmw(c.R(0), 4, op, c.S(1), c.S(2)); });
        for (const char* imm : {"#i", "#h"})
            add(std::string("[R+#i] = ") + imm, [](const Ctx& c) { return mk::rmw(c.R(0), 4, RmwOp::Mov, c.S(1), c.S(2)); });
        // Branches.
        const std::pair<const char*, int> CMP[] = {{"==", 0}, {"!=", 1}, {"<", 2}, {">", 3}, {"<=", 4}, {">=", 5}};
        auto cond_of = [](int k, bool sgn) {
            static const Cond U[] = {Cond::Eq, Cond::Ne, Cond::LtU, Cond::GtU, Cond::LeU, Cond::GeU};
            static const Cond S[] = {Cond::Eq, Cond::Ne, Cond::LtS, Cond::GtS, Cond::LeS, Cond::GeS};
            return sgn ? S[k] : U[k];
        };
        for (auto [t, k] : CMP) {
            std::string s = t;
            for (bool sgn : {false, true}) {
                std::string head = sgn ? "ifs (R " : "if (R ";
                Cond cd = cond_of(k, sgn);
                for (const char* imm : {"#i", "#h"})
                    add(head + s + " " + imm + ") goto #i",
                        [cd](const Ctx& c) { return mk::bri(c.R(0), c.S(1), cd, c.T(2)); });
                add(head + s + " R) goto #i", [cd](const Ctx& c) { return mk::brr(c.R(0), c.R(1), cd, c.T(2)); });
            }
            Cond cd = cond_of(k, false);
            add("if (--R " + s + " #i) goto #i", [cd](const Ctx& c) { return mk::decbr(c.R(0), cd, c.S(1), c.T(2)); });
        }
        const std::pair<const char*, Cond> FC[] = {{"==", Cond::FEq}, {"u!=", Cond::FUne}, {"<", Cond::FLt},
                                                    {"u>=", Cond::FUge}, {"<=", Cond::FLe}, {"u>", Cond::FUgt},
                                                    {">=", Cond::FGe},  {"u<", Cond::FUlt}, {">", Cond::FGt},
                                                    {"u<=", Cond::FUle}};
        for (auto [t, cd] : FC)
            add(std::string("iff (R ") + t + " R) goto #i", [cd](const Ctx& c) { return mk::brr(c.R(0), c.R(1), cd, c.T(2)); });
        add("goto #i", [](const Ctx& c) { return mk::go(c.T(0)); });
        add("call #i", [](const Ctx& c) { return mk::call(c.T(0)); });
        add("goto R", [](const Ctx& c) { return mk::gotor(c.R(0)); });
        add("call R", [](const Ctx& c) { return mk::callr(c.R(0)); });
        add("rts", [](const Ctx&) { return mk::unit(Kind::Rts); });
        add("rti", [](const Ctx&) { return mk::unit(Kind::Rti); });
        add("tbb [R]", [](const Ctx& c) { return mk::tb(c.R(0), false); });
        add("tbh [R]", [](const Ctx& c) { return mk::tb(c.R(0), true); });
        // Extensions and bit fields.
        const std::pair<const char*, uint8_t> PARTS[] = {{"b0", 0}, {"b1", 1}, {"b2", 2}, {"b3", 3}, {"l", 4}, {"h", 5}};
        for (auto [t, part] : PARTS) {
            add(std::string("R = R.") + t + " (u)", [part](const Ctx& c) { return mk::ext(c.R(0), c.R(1), part, false); });
            add(std::string("R = R.") + t + " (s)", [part](const Ctx& c) { return mk::ext(c.R(0), c.R(1), part, true); });
        }
        add("R = sextra(R, p:#i, l:#i)", [](const Ctx& c) { return mk::bitext(c.R(0), c.R(1), uint8_t(c.S(2)), uint8_t(c.S(3)), true); });
        add("R = uextra(R, p:#i, l:#i)", [](const Ctx& c) { return mk::bitext(c.R(0), c.R(1), uint8_t(c.S(2)), uint8_t(c.S(3)), false); });
        add("R <= insert(R, p:#i, l:#i)", [](const Ctx& c) { return mk::bitins(c.R(0), c.R(1), uint8_t(c.S(2)), uint8_t(c.S(3))); });
        add("R = R + R + c", [](const Ctx& c) { return mk::addc(c.R(0), c.R(1), c.R(2), false); });
        add("R = R - R - !c", [](const Ctx& c) { return mk::addc(c.R(0), c.R(1), c.R(2), true); });
        const std::pair<const char*, uint8_t> MM[] = {{"smin", 0}, {"smax", 1}, {"umin", 2}, {"umax", 3}};
        for (auto [t, k] : MM)
            add(std::string("R = ") + t + "(R, R)", [k](const Ctx& c) { return mk::minmax(c.R(0), c.R(1), c.R(2), k); });
        add("R = ~R", [](const Ctx& c) { return mk::un(c.R(0), c.R(1), 0); });
        add("R = abs(R)", [](const Ctx& c) { return mk::un(c.R(0), c.R(1), 2); });
        add("R = rev8(R)", [](const Ctx& c) { return mk::un(c.R(0), c.R(1), 3); });
        add("R = clz(R)", [](const Ctx& c) { return mk::un(c.R(0), c.R(1), 4); });
        add("R = sat16(R) (s)", [](const Ctx& c) { return mk::un(c.R(0), c.R(1), 5); });
        add("R = sat16(R) (u)", [](const Ctx& c) { return mk::un(c.R(0), c.R(1), 6); });
        add("R = R / R (s)", [](const Ctx& c) { return mk::div(c.R(0), c.R(1), c.R(2), 0); });
        add("R = R / R (u)", [](const Ctx& c) { return mk::div(c.R(0), c.R(1), c.R(2), 1); });
        add("R = R % R (s)", [](const Ctx& c) { return mk::div(c.R(0), c.R(1), c.R(2), 2); });
        add("R = R % R (u)", [](const Ctx& c) { return mk::div(c.R(0), c.R(1), c.R(2), 3); });
        // System.
        add("sti", [](const Ctx&) { return mk::setie(true); });
        add("cli", [](const Ctx&) { return mk::setie(false); });
        add("R = icfg", [](const Ctx& c) { return mk::icfgrd(c.R(0)); });
        add("icfg = R", [](const Ctx& c) { return mk::icfgwr(c.R(0)); });
        for (const char* t : {"nop", "csync", "ssync", "btbclr", "pfetch [R]", "flush [R]", "iflush [R]", "flushinv [R]"})
            add(t, [](const Ctx&) { return mk::unit(Kind::Nop); });
        add("R = sp + #i", [](const Ctx& c) { return mk::rfromsp(c.R(0), c.S(1)); });
        add("R = sp", [](const Ctx& c) { return mk::rfromsp(c.R(0), 0); });
        add("sp += #i", [](const Ctx& c) { return mk::spadd(c.S(0)); });
        add("sp = R", [](const Ctx& c) { return mk::spfromr(c.R(0)); });
        // Register lists.
        add("[--sp] = {R*1}", [](const Ctx& c) { return mk::mask_op(Kind::PushRegs, rlist4_mask(c.S(0))); });
        add("{R*1} = [sp++]", [](const Ctx& c) { return mk::mask_op(Kind::PopRegs, rlist4_mask(c.S(0))); });
        add("[--sp] = {R*2}", [](const Ctx& c) { return mk::mask_op(Kind::PushRegs, c.S(0) & 0xFFFF); });
        add("{R*2} = [sp++]", [](const Ctx& c) { return mk::mask_op(Kind::PopRegs, c.S(0) & 0xFFFF); });
        add("{R*2} = [R+]", [](const Ctx& c) { return mk::blockmove(c.R(1), uint16_t(c.S(0)), false, false, false); });
        add("{R*2} = [R++]", [](const Ctx& c) { return mk::blockmove(c.R(1), uint16_t(c.S(0)), false, true, false); });
        add("{R*2} = [-R]", [](const Ctx& c) { return mk::blockmove(c.R(1), uint16_t(c.S(0)), false, false, true); });
        add("{R*2} = [--R]", [](const Ctx& c) { return mk::blockmove(c.R(1), uint16_t(c.S(0)), false, true, true); });
        add("[R+] = {R*2}", [](const Ctx& c) { return mk::blockmove(c.R(0), uint16_t(c.S(1)), true, false, false); });
        add("[R++] = {R*2}", [](const Ctx& c) { return mk::blockmove(c.R(0), uint16_t(c.S(1)), true, true, false); });
        add("[-R] = {R*2}", [](const Ctx& c) { return mk::blockmove(c.R(0), uint16_t(c.S(1)), true, false, true); });
        add("[--R] = {R*2}", [](const Ctx& c) { return mk::blockmove(c.R(0), uint16_t(c.S(1)), true, true, true); });
        // Floating point.
        const std::pair<const char*, uint8_t> FOPS[] = {{"R = R + R (f)", 0}, {"R = R - R (f)", 1}, {"R = R * R (f)", 2},
                                                         {"R = R / R (f)", 3}, {"R = fmin(R, R)", 5}, {"R = fmax(R, R)", 6},
                                                         {"R += R * R (f)", 7}, {"R -= R * R (f)", 8}};
        for (auto [t, code] : FOPS)
            add(t, [code](const Ctx& c) { return mk::fop(c.R(0), c.R(1), c.R(2), code); });
        const std::pair<const char*, uint8_t> CONV[] = {
            {"R = ftoi(R) (even)", 0x0F}, {"R = ftoi(R) (trunc)", 0x1F}, {"R = ftoi(R) (ceil)", 0x2F}, {"R = ftoi(R) (floor)", 0x3F},
            {"R = ftou(R) (even)", 0x4F}, {"R = ftou(R) (trunc)", 0x5F}, {"R = ftou(R) (ceil)", 0x6F}, {"R = ftou(R) (floor)", 0x7F},
            {"R = itof(R)", 0x8F},        {"R = utof(R)", 0x9F},         {"R = ftof(R) (even)", 0xCF}, {"R = ftof(R) (trunc)", 0xDF},
            {"R = ftof(R) (ceil)", 0xEF}, {"R = ftof(R) (floor)", 0xFF},
        };
        for (auto [t, code] : CONV)
            add(t, [code](const Ctx& c) { return mk::fop(c.R(0), c.R(1), 0, code); });
        return m;
    }();
    return T;
}

}  // namespace

Fast fast_of(const Decoded& d, std::string_view canon) {
    const auto& T = templates();
    auto it = T.find(std::string(canon));
    Ctx c{*d.row, d.window, d.addr};
    if (it != T.end()) return it->second(c);
    // Named system-register lists.
    constexpr std::string_view PUSH = "[--sp] = ", POP = " = [sp++]";
    if (canon.substr(0, PUSH.size()) == PUSH) {
        int m = named_list_mask(canon.substr(PUSH.size()));
        if (m > 0) return mk::mask_op(Kind::PushSregs, uint32_t(m));
    }
    if (canon.size() > POP.size() && canon.substr(canon.size() - POP.size()) == POP) {
        int m = named_list_mask(canon.substr(0, canon.size() - POP.size()));
        if (m > 0) return mk::mask_op(Kind::PopSregs, uint32_t(m));
    }
    return Fast{};
}

// ---------------------------------------------------------------- fast_raw

Fast fast_raw(uint16_t route, const Decoded& d, const std::optional<Alu4>& alu4, const std::optional<BitTest>& bt) {
    const IsaEntry& row = *d.row;
    Ctx c{row, d.window, d.addr};
    const uint64_t w = d.window;
    const uint32_t next = d.addr + row.length;
    switch (route) {
    case 0:
        if (!bt) return {};
        return mk::bitbr(bt->t, bt->mk, bt->ne, bt->mk == OPND_IMM ? bt->imm : bt->m, next + uint32_t(bt->off));
    case 1:
        if (!alu4) return {};
        return mk::mema4(alu4->base, alu4->off, alu4->op, alu4->rk, alu4->rv);
    case 2:
        return mk::unit(Kind::Nop);
    case 4:
    case 8:
        return mk::movi(c.R(0), c.S(1));
    case 9:
        return mk::mema4(c.R(0), int32_t(c.S(1)), row.name.find("and") != std::string_view::npos ? Op::And : Op::Or,
                         OPND_REG, c.R(2));
    case 10: {
        Op op = row.name.find("lsr") != std::string_view::npos   ? Op::Shr
                : row.name.find("asr") != std::string_view::npos ? Op::Sar
                                                                 : Op::Shl;
        return mk::a4(c.R(0), c.R(1), op, 1, c.S(2));
    }
    case 11:
    case 12:
    case 15:
    case 17:
    case 20:
        // These rows' operands are their slots: the canonical templates read them.
        return fast_of(d, row.canon);
    case 13: {
        auto r = decode_cmp_rr_branch(w, row.length);
        if (!r) return {};
        return mk::brr(r->a, r->b, cond_of_fam(r->fam, r->negate), next + uint32_t(r->off));
    }
    case 16: {
        Fast f = fast_of(d, row.canon);
        return f.kind == Kind::None ? mk::raw(16, uint32_t(w)) : f;
    }
    case 18:
    case 19: {
        auto m = decode_inc_mem(w);
        if (!m || m->high) return mk::raw(uint8_t(route), uint32_t(w));
        uint8_t i = m->inc_reg ? uint8_t(m->inc) : 16;
        uint32_t inc = m->inc_reg ? 0 : uint32_t(m->inc);
        if (!m->writeback)
            return m->store ? mk::st(m->reg, m->base, inc, m->width) : mk::ld(m->reg, m->base, inc, m->width, m->is_signed);
        if (m->pre)
            return m->store ? mk::stpre(m->reg, m->base, i, m->width, inc)
                            : mk::ldpre(m->reg, m->base, i, m->width, m->is_signed, inc);
        if (m->inc_reg)
            return m->store ? mk::stpostr(m->reg, m->base, i, m->width)
                            : mk::ldpostr(m->reg, m->base, i, m->width, m->is_signed);
        return m->store ? mk::stpost(m->reg, m->base, m->width, inc)
                        : mk::ldpost(m->reg, m->base, m->width, m->is_signed, inc);
    }
    case 22:
        if (row.canon == "R = rev8(R)") return mk::un(c.R(0), c.R(1), 3);
        return mk::raw(22, uint32_t(w));
    case 26:
        if (row.length == 2) return mk::pushrets(uint8_t(w & 15));
        if (row.canon == "[--sp] = {rets, R*2}") return mk::mask_op(Kind::PushMask, c.S(0) & 0xFFFF);
        return mk::raw(26, uint32_t(w));
    case 27:
        return mk::raw(row.length == 4 ? 155 : 27, uint32_t(w));
    case 28:
        if (row.length == 2) return mk::poppc(uint8_t(w & 15));
        return mk::mask_op(Kind::PopMask, c.S(0) & 0xFFFF);
    case 31: {
        uint32_t n = uint32_t(w >> 16) & 15;
        uint8_t code = n == 15 ? uint8_t(w >> 16) : uint8_t(n);
        // Comparison and the half-precision conversions are not arithmetic of the unit.
        if (code == 4 || code == 0xAF || code == 0xBF) return {};
        if (n == 15) return mk::fop(uint8_t(w >> 28) & 15, uint8_t(w >> 24) & 15, 0, code);
        return mk::fop(uint8_t(w >> 28) & 15, uint8_t(w >> 20) & 15, uint8_t(w >> 24) & 15, code);
    }
    case 34:
        return fast_of(d, row.canon);
    case 21:
    case 32: {
        Fast f = fast_of(d, row.canon);
        return f.kind == Kind::None ? mk::raw(32, uint32_t(w)) : f;
    }
    case 33:
    case 35:
    case 36:
    case 37:
    case 38:
    case 39:
    case 40:
    case 41:
        return mk::raw(uint8_t(route), uint32_t(w));
    default:
        // 3, 5-7, 14, 23-25, 29: the slow path runs them.
        return {};
    }
}

// ---------------------------------------------------------------- specialise, flags, registers

Fast specialise(const Fast& op) {
    switch (op.kind) {
    case Kind::Alu3I:
        if (Op(op.x) == Op::Add) return mk::addri(op.d, op.a, op.v);
        break;
    case Kind::Alu2I:
        if (Op(op.x) == Op::Add) return mk::addri(op.d, op.d, op.v);
        break;
    case Kind::Ld:
        if (op.x == 4) return op.a == BASE_SP ? Fast{Kind::LdWSp, op.d, 0, 0, 0, 0, 0, 0, op.v}
                                              : Fast{Kind::LdW, op.d, op.a, 0, 0, 0, 0, 0, op.v};
        if (op.x == 1 && !op.y && op.a != BASE_SP) return Fast{Kind::LdBu, op.d, op.a, 0, 0, 0, 0, 0, op.v};
        break;
    case Kind::St:
        if (op.x == 4) return op.a == BASE_SP ? Fast{Kind::StWSp, op.d, 0, 0, 0, 0, 0, 0, op.v}
                                              : Fast{Kind::StW, op.d, op.a, 0, 0, 0, 0, 0, op.v};
        break;
    case Kind::BrI:
        if (Cond(op.x) == Cond::Eq) return Fast{Kind::BrIEq, 0, op.a, 0, 0, 0, 0, 0, op.v, op.u};
        if (Cond(op.x) == Cond::Ne) return Fast{Kind::BrINe, 0, op.a, 0, 0, 0, 0, 0, op.v, op.u};
        break;
    case Kind::A4:
        if (op.y == 1 && (Op(op.x) == Op::Shl || Op(op.x) == Op::Sar) && op.v <= 31)
            return mk::shift_i(Op(op.x) == Op::Shl ? Kind::ShlI : Kind::SarI, op.d, op.a, uint8_t(op.v));
        if (op.y == 1 && Op(op.x) == Op::Add) return mk::addri(op.d, op.a, op.v);
        break;
    default:
        break;
    }
    return op;
}

bool sets_flags(const Fast& op) {
    switch (op.kind) {
    case Kind::Alu3: case Kind::Alu3I: case Kind::Alu2: case Kind::Alu2I: case Kind::Swap: case Kind::A4:
    case Kind::Ext: case Kind::AddC: case Kind::AddRI: case Kind::ShlI: case Kind::SarI: case Kind::BitExt:
    case Kind::BitIns: case Kind::Raw:
        return true;
    case Kind::FOp:
        return op.x == 5 || op.x == 6;
    case Kind::PushSregs:
    case Kind::PopSregs:
        return (op.v >> 3) & 1;
    case Kind::Un:
        return op.x != 1 && op.x != 2;
    case Kind::Div:
        return op.x == 0 || op.x == 1;
    default:
        return false;
    }
}

std::optional<RegsRw> regs_rw(const Fast& op) {
    auto R = [](uint8_t r) { return uint16_t(1u << (r & 15)); };
    auto base = [&](uint8_t b) { return b == BASE_SP ? uint16_t(0) : R(b); };
    switch (op.kind) {
    case Kind::Mov: return RegsRw{R(op.a), R(op.d)};
    case Kind::MovI: return RegsRw{0, R(op.d)};
    case Kind::Alu3: case Kind::AddC: case Kind::MinMax: case Kind::Div: return RegsRw{uint16_t(R(op.a) | R(op.b)), R(op.d)};
    case Kind::Alu3I: case Kind::AddRI: case Kind::ShlI: case Kind::SarI: case Kind::Ext: case Kind::BitExt:
    case Kind::Un: return RegsRw{R(op.a), R(op.d)};
    case Kind::A4: return RegsRw{uint16_t(R(op.a) | (op.y == OPND_IMM ? 0 : R(uint8_t(op.v)))), R(op.d)};
    case Kind::BitIns: return RegsRw{uint16_t(R(op.a) | R(op.d)), R(op.d)};
    case Kind::Alu2: return RegsRw{uint16_t(R(op.d) | R(op.b)), R(op.d)};
    case Kind::Alu2I: return RegsRw{R(op.d), R(op.d)};
    case Kind::Ld: return RegsRw{base(op.a), R(op.d)};
    case Kind::LdW: case Kind::LdBu: return RegsRw{R(op.a), R(op.d)};
    case Kind::LdWSp: case Kind::RFromSp: case Kind::IcfgRd: return RegsRw{0, R(op.d)};
    case Kind::St: return RegsRw{uint16_t(base(op.a) | R(op.d)), 0};
    case Kind::StW: return RegsRw{uint16_t(R(op.a) | R(op.d)), 0};
    case Kind::StWSp: return RegsRw{R(op.d), 0};
    case Kind::LdIdx: return RegsRw{uint16_t(R(op.a) | R(op.b)), R(op.d)};
    case Kind::StIdx: return RegsRw{uint16_t(R(op.a) | R(op.b) | R(op.d)), 0};
    case Kind::LdPost: return RegsRw{R(op.a), uint16_t(R(op.d) | R(op.a))};
    case Kind::StPost: return RegsRw{uint16_t(R(op.a) | R(op.d)), R(op.a)};
    case Kind::LdPre: return RegsRw{uint16_t(R(op.a) | (op.b < 16 ? R(op.b) : 0)), uint16_t(R(op.d) | R(op.a))};
    case Kind::StPre: return RegsRw{uint16_t(R(op.a) | R(op.d) | (op.b < 16 ? R(op.b) : 0)), R(op.a)};
    case Kind::LdPostR: return RegsRw{uint16_t(R(op.a) | R(op.b)), uint16_t(R(op.d) | R(op.a))};
    case Kind::StPostR: return RegsRw{uint16_t(R(op.a) | R(op.b) | R(op.d)), R(op.a)};
    case Kind::Rmw: return RegsRw{R(op.a), 0};
    case Kind::MemA4: return RegsRw{uint16_t(R(op.a) | (op.y == OPND_REG || op.y == OPND_BIT ? R(uint8_t(op.u)) : 0)), 0};
    case Kind::Nop: case Kind::SetIe: case Kind::SpAdd: return RegsRw{0, 0};
    case Kind::SpFromR: case Kind::IcfgWr: return RegsRw{R(op.a), 0};
    case Kind::BrI: case Kind::BrIEq: case Kind::BrINe: return RegsRw{R(op.a), 0};
    case Kind::BrR: return RegsRw{uint16_t(R(op.a) | R(op.b)), 0};
    case Kind::BitBr: return RegsRw{uint16_t(R(op.d) | (op.x == OPND_IMM ? 0 : R(uint8_t(op.v)))), 0};
    case Kind::DecBr: return RegsRw{R(op.d), R(op.d)};
    case Kind::Goto: case Kind::Call: case Kind::Rts: return RegsRw{0, 0};
    case Kind::GotoR: case Kind::CallR: case Kind::Tb: return RegsRw{R(op.d), 0};
    case Kind::IfBlk: return RegsRw{uint16_t(R(op.a) | (op.x == OPND_IMM ? 0 : R(uint8_t(op.v)))), 0};
    case Kind::PushRegs: case Kind::PushMask: return RegsRw{uint16_t(op.v), 0};
    case Kind::PopRegs: case Kind::PopMask: return RegsRw{0, uint16_t(op.v)};
    case Kind::LdPair: return RegsRw{base(op.a), uint16_t(3u << ((op.d & 7) * 2))};
    case Kind::StPair: return RegsRw{uint16_t(base(op.a) | (3u << ((op.d & 7) * 2))), 0};
    case Kind::Mov2: return RegsRw{uint16_t(R(op.b) | R(op.x)), uint16_t(R(op.d) | R(op.a))};
    case Kind::Mov2I: return RegsRw{0, uint16_t(R(op.d) | R(op.a))};
    default: return std::nullopt;
    }
}

bool swappable_with(const Fast& first, const Fast& second) {
    // A pair runs its halves on the registers as they were before the head; with the head's
    // writes held and merged afterwards, any two analysable register operations may pair, as
    // long as the second half neither jumps nor touches the stack pointer through memory lists.
    if (!regs_rw(first) || !regs_rw(second)) return false;
    switch (second.kind) {
    case Kind::PushRegs: case Kind::PopRegs: case Kind::PushMask: case Kind::PopMask: case Kind::IfBlk:
        return false;
    default:
        return true;
    }
}

}  // namespace zt9::core
