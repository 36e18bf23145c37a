#include "zt9/core/decode.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace zt9::core {

using isa::IsaEntry;

std::expected<Decoded, isa::DecodeError> decode_any(uint64_t window, uint32_t pc) {
    isa::DecodedWin d = isa::decode_win_cached(window, pc);
    if (!d.row) return std::unexpected(isa::DecodeError{window & 0xFFFFFFFFFFFFull, pc});
    return Decoded{d.row, window, pc};
}

std::string_view canon_syntax(const IsaEntry& row) { return row.canon; }

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

int64_t sv(const IsaEntry& row, uint64_t w, size_t k) { return row.slots[k].value(w); }

// Condition family and negation of a comparison operator text.
struct Fam {
    uint8_t fam;
    bool negate;
};
std::optional<Fam> int_fam(std::string_view op, bool is_signed) {
    if (op == "==") return Fam{0, false};
    if (op == "!=") return Fam{0, true};
    if (!is_signed) {
        if (op == ">=") return Fam{1, false};
        if (op == "<") return Fam{1, true};
        if (op == ">") return Fam{4, false};
        if (op == "<=") return Fam{4, true};
    } else {
        if (op == ">=") return Fam{5, false};
        if (op == "<") return Fam{5, true};
        if (op == ">") return Fam{6, false};
        if (op == "<=") return Fam{6, true};
    }
    return std::nullopt;
}
std::optional<Fam> float_fam(std::string_view op) {
    static const std::pair<std::string_view, Fam> T[] = {
        {"==", {8, false}},  {"u!=", {8, true}}, {"<", {9, false}},  {"u>=", {9, true}},
        {"<=", {10, false}}, {"u>", {10, true}}, {">=", {11, false}}, {"u<", {11, true}},
        {">", {12, false}},  {"u<=", {12, true}},
    };
    for (auto& [t, f] : T)
        if (t == op) return f;
    return std::nullopt;
}

// "if (R op X)" / "ifs (...)" / "iff (...)": the head word and the operator.
struct Compare {
    std::string_view head;  // "if", "ifs" or "iff"
    std::string_view op;
    bool rhs_reg;
};
std::optional<Compare> parse_compare(std::string_view canon, std::string_view tail) {
    if (!ends_with(canon, tail)) return std::nullopt;
    std::string_view body = canon.substr(0, canon.size() - tail.size());
    size_t sp = body.find(' ');
    if (sp == std::string_view::npos) return std::nullopt;
    std::string_view head = body.substr(0, sp);
    if (head != "if" && head != "ifs" && head != "iff") return std::nullopt;
    std::string_view cond = body.substr(sp + 1);
    if (!starts_with(cond, "(R ") || !ends_with(cond, ")")) return std::nullopt;
    cond = cond.substr(3, cond.size() - 4);  // "op X"
    size_t b = cond.find(' ');
    if (b == std::string_view::npos) return std::nullopt;
    std::string_view op = cond.substr(0, b);
    std::string_view rhs = cond.substr(b + 1);
    if (rhs != "R" && rhs != "#i" && rhs != "#h") return std::nullopt;
    return Compare{head, op, rhs == "R"};
}

std::optional<Fam> fam_of(const Compare& c) {
    if (c.head == "iff") return float_fam(c.op);
    return int_fam(c.op, c.head == "ifs");
}

// "if ((R & M) == #i) ..." with the constant 0: the bit-test forms.
struct BitForm {
    bool mask_reg;
    bool ne;
};
std::optional<BitForm> parse_bitform(std::string_view canon, std::string_view tail) {
    static const std::pair<std::string_view, BitForm> T[] = {
        {"if ((R & R) == #i)", {true, false}},  {"if ((R & R) != #i)", {true, true}},
        {"if ((R & #i) == #i)", {false, false}}, {"if ((R & #i) != #i)", {false, true}},
        {"if ((R & #h) == #i)", {false, false}}, {"if ((R & #h) != #i)", {false, true}},
    };
    if (!ends_with(canon, tail)) return std::nullopt;
    std::string_view body = canon.substr(0, canon.size() - tail.size());
    for (auto& [t, f] : T)
        if (t == body) return f;
    return std::nullopt;
}

}  // namespace

std::optional<Alu4> decode_alu4(uint64_t window) {
    isa::DecodedWin d = isa::decode_win_cached(window, 0);
    if (!d.row || d.row->length != 4) return std::nullopt;
    const IsaEntry& row = *d.row;
    std::string_view c = row.canon;
    Op op;
    if (starts_with(c, "[R+#i] += "))
        op = Op::Add;
    else if (starts_with(c, "[R+#i] -= "))
        op = Op::Sub;
    else
        return std::nullopt;
    std::string_view x = c.substr(10);
    if (x != "R" && x != "#i" && x != "#h") return std::nullopt;
    Alu4 a;
    a.base = uint8_t(sv(row, window, 0) & 15);
    a.off = int32_t(sv(row, window, 1));
    a.op = op;
    a.rk = x == "R" ? OPND_REG : OPND_IMM;
    a.rv = uint32_t(sv(row, window, 2));
    if (a.rk == OPND_REG) a.rv &= 15;
    a.width = 4;
    return a;
}

std::optional<BitTest> decode_bittest(uint64_t window, const IsaEntry& row) {
    auto f = parse_bitform(row.canon, " goto #i");
    if (!f || row.slots.size() != 4 || sv(row, window, 2) != 0) return std::nullopt;
    BitTest b{};
    b.t = uint8_t(sv(row, window, 0) & 15);
    if (f->mask_reg) {
        b.mk = OPND_REG;
        b.m = uint8_t(sv(row, window, 1) & 15);
    } else {
        b.mk = OPND_IMM;
        b.imm = uint32_t(sv(row, window, 1));
    }
    b.off = int32_t(sv(row, window, 3));
    b.ne = f->ne;
    return b;
}

std::optional<CmpRR> decode_cmp_rr_branch(uint64_t window, uint8_t length) {
    isa::DecodedWin d = isa::decode_win_cached(window, 0);
    if (!d.row || d.row->length != length) return std::nullopt;
    const IsaEntry& row = *d.row;
    auto c = parse_compare(row.canon, " goto #i");
    if (!c || !c->rhs_reg || row.slots.size() != 3) return std::nullopt;
    auto f = fam_of(*c);
    if (!f) return std::nullopt;
    return CmpRR{f->fam, f->negate, uint8_t(sv(row, window, 0) & 15), uint8_t(sv(row, window, 1) & 15),
                 int32_t(sv(row, window, 2))};
}

std::optional<IfShape> decode_if_block(uint64_t window) {
    isa::DecodedWin d = isa::decode_win_cached(window, 0);
    if (!d.row || d.row->block.size() != 2) return std::nullopt;
    const IsaEntry& row = *d.row;
    IfShape s{};
    s.then_n = uint8_t(row.block[0].value(window));
    s.else_n = uint8_t(row.block[1].value(window));
    s.a = uint8_t(sv(row, window, 0) & 15);
    if (row.hw == isa::HW_AS && row.hw_as == "if.ne.and.rr" && row.slots.size() == 2) {
        // The chip runs these float heads as the register bit test "(a & b) != 0".
        s.fam = FAM_BITTEST;
        s.negate = true;
        s.rk = OPND_REG;
        s.rv = uint32_t(sv(row, window, 1) & 15);
        return s;
    }
    if (row.canon == "if (R ?? R) {" && row.slots.size() == 2) {
        // The unnamed conditions run as the register bit test "(a & b) == 0" on the chip.
        s.fam = FAM_BITTEST;
        s.negate = false;
        s.rk = OPND_REG;
        s.rv = uint32_t(sv(row, window, 1) & 15);
        return s;
    }
    if (auto f = parse_bitform(row.canon, " {")) {
        if (row.slots.size() != 3 || sv(row, window, 2) != 0) return std::nullopt;
        s.fam = FAM_BITTEST;
        s.negate = f->ne;
        s.rk = f->mask_reg ? OPND_REG : OPND_IMM;
        s.rv = uint32_t(sv(row, window, 1));
        if (f->mask_reg) s.rv &= 15;
        return s;
    }
    auto c = parse_compare(row.canon, " {");
    if (!c || row.slots.size() != 2) return std::nullopt;
    auto f = fam_of(*c);
    if (!f) return std::nullopt;
    s.fam = f->fam;
    s.negate = f->negate;
    s.rk = c->rhs_reg ? OPND_REG : OPND_IMM;
    s.rv = uint32_t(sv(row, window, 1));
    if (c->rhs_reg) s.rv &= 15;
    return s;
}

std::optional<IncMem> decode_inc_mem(uint64_t window) {
    isa::DecodedWin d = isa::decode_win_cached(window, 0);
    if (!d.row) return std::nullopt;
    const IsaEntry& row = *d.row;
    std::string_view c = row.canon;
    IncMem m{};
    std::string_view mem;
    size_t data_slot, base_slot, inc_slot;
    if (starts_with(c, "R = ")) {
        m.store = false;
        std::string_view rest = c.substr(4);
        if (ends_with(rest, " (s)")) {
            m.is_signed = true;
            rest = rest.substr(0, rest.size() - 4);
        } else if (ends_with(rest, " (u)")) {
            rest = rest.substr(0, rest.size() - 4);
        }
        mem = rest;
        data_slot = 0;
        base_slot = 1;
        inc_slot = 2;
    } else {
        size_t eq = c.find("] = R");
        if (eq == std::string_view::npos) return std::nullopt;
        if (eq + 7 == c.size() && ends_with(c, ".h"))
            m.high = true;
        else if (eq + 5 != c.size())
            return std::nullopt;
        m.store = true;
        mem = c.substr(0, eq + 1);
        base_slot = 0;
        inc_slot = 1;
        data_slot = 2;
    }
    if (starts_with(mem, "b[")) {
        m.width = 1;
        mem = mem.substr(1);
    } else if (starts_with(mem, "h[")) {
        m.width = 2;
        mem = mem.substr(1);
    } else if (starts_with(mem, "[")) {
        m.width = 4;
    } else {
        return std::nullopt;
    }
    if (mem == "[R+#i]") {
        m.pre = true;
    } else if (mem == "[R++=#i]") {
        m.writeback = true;
    } else if (mem == "[R++=R]") {
        m.writeback = true;
        m.inc_reg = true;
    } else if (mem == "[++R=#i]") {
        m.pre = m.writeback = true;
    } else if (mem == "[++R=R]") {
        m.pre = m.writeback = true;
        m.inc_reg = true;
    } else {
        return std::nullopt;
    }
    if (row.slots.size() != 3) return std::nullopt;
    m.base = uint8_t(sv(row, window, base_slot) & 15);
    m.reg = uint8_t(sv(row, window, data_slot) & 15);
    m.inc = int32_t(sv(row, window, inc_slot));
    if (m.inc_reg) m.inc &= 15;
    return m;
}

uint16_t route_of(const Decoded& d, const std::optional<Alu4>& alu4, const std::optional<BitTest>& bt) {
    const IsaEntry& row = *d.row;
    const uint64_t w = d.window;
    const uint32_t b0 = w & 0xFF, b1 = (w >> 8) & 0xFF, low16 = w & 0xFFFF;
    const std::string_view name = row.name, syn = row.syntax;
    const unsigned len = row.length;
    auto mem_b1 = [&] { return b1 == 0xEC || b1 == 0xED || b1 == 0xEE; };

    // 1.
    if (len == 4 && (b0 == 0xDC || b0 == 0xDE)) {
        if (b1 == 0xEC && (w & 0xA0000) == 0x20000) return 32;
        if (b1 == 0xED && !((w >> 19) & 1)) return 32;
        if (b1 == 0xEE && !((w >> 19) & 1) && ((w >> 16) & 3) != 3) return 32;
    }
    // 2.
    if (len == 4 && (b1 == 0xE0 || b1 == 0xF0) && (w & 0xFE00FC) == 0x78) return 34;
    // 3, 4.
    if (bt) return 0;
    if (alu4) return 1;
    // 5.
    static const std::unordered_map<std::string_view, uint16_t> BY_NAME_5 = {
        {"nop", 2},           {"csync", 2},         {"sti_r", 2},         {"cli_r", 2},
        {"lockclr", 3},       {"lockset", 3},       {"r_mov_i_l2", 4},    {"sp_mov_i", 5},
        {"ssp_mov_i", 6},     {"usp_mov_i", 7},     {"r_mov_h", 8},       {"r_i_or_r", 9},
        {"r_i_and_r", 9},     {"r_mov_r_lsl_i", 10}, {"r_mov_r_lsr_i", 10}, {"r_mov_r_asr_i", 10},
    };
    if (auto it = BY_NAME_5.find(name); it != BY_NAME_5.end()) return it->second;
    // 6.
    if (len == 4 && starts_with(name, "if_r_") && contains(name, "_i_goto_i") &&
        (b1 == 0xF8 || b1 == 0xF9 || b1 == 0xFC || b1 == 0xFD || b1 == 0xFE))
        return 11;
    // 7.
    if (len == 6 && starts_with(name, "if") && contains(name, "_i_goto_i") && (w & 0xFFC0) == 0xFF00) return 12;
    // 8.
    if (starts_with(name, "if") && name.size() >= 9 && contains(name, "_r_goto_i") &&
        decode_cmp_rr_branch(w, uint8_t(len)))
        return 13;
    // 9.
    if (len == 4 && starts_with(name, "if") && !contains(name, "goto") && decode_if_block(w)) return 14;
    // 10.
    if (len == 2 && b1 == 0x17) return 15;
    // 11.
    if (len == 4 && contains(syn, "d[") && ((w & 0xFFF0) == 0xEC50 || low16 == 0xE9D0)) return 16;
    // 12.
    if (len == 4 && (b0 & 0xF8) == 0x50 && mem_b1() && contains(syn, "[R+") && !contains(syn, "[R+R")) return 17;
    // 13, 14.
    if (len == 4 && (w & 0xFFFC) == 0xECD4 && contains(syn, "[")) return 18;
    if (name == "word_mem_craw") return 18;
    // 15.
    if (len == 4 && (contains(syn, "[++R=#i]") || contains(syn, "[++R=-#i]")) && mem_b1() &&
        ((b0 & 0xF8) == 0x58 || b0 == 0xD0))
        return 18;
    // 16.
    if (len == 4 && (b0 & 0xF0) == 0xD0 && mem_b1() && contains(syn, "++=")) return 19;
    // 17.
    if (len == 4 && b0 == 0xD8 && mem_b1()) return 20;
    // 18, 19.
    if (len == 4 && (b1 == 0xE1 || b1 == 0xF1) &&
        (b0 == 0xD0 || b0 == 0xD8 || b0 == 0xF6 || b0 == 0xF8 || b0 == 0xFC || b0 == 0xFE) &&
        starts_with(syn, "r") && contains(syn, "_r"))
        return 21;
    if (name == "pair_op_raw") return 21;
    // 20.
    if ((len == 4 && low16 == 0xE070) || low16 == 0xF070) return 22;
    // 21.
    static const std::unordered_map<std::string_view, uint16_t> BY_NAME_21 = {
        {"testset_r", 23},          {"testset_b_r", 23},         {"ifeq_goto_i", 24},
        {"ifne_goto_i", 24},        {"if_ret_eq_i_goto_i", 25},  {"if_ret_ne_i_goto_i", 25},
        {"sp_mov_rets_r_1", 26},    {"sp_mov_rets_r_2", 26},     {"sp_mov_rets_r_3", 26},
        {"sp_mov_rets_r_4", 26},    {"sp_mov_rets_r_6", 26},     {"sp_mov_rets_r_7", 26},
        {"sp_mov_rets_mask_craw", 26}, {"rets_r_1_mov_sp", 27},  {"rets_r_2_mov_sp", 27},
        {"rets_r_3_mov_sp", 27},    {"rets_r_4_mov_sp", 27},     {"rets_r_6_mov_sp", 27},
        {"rets_r_8_mov_sp", 27},    {"rets_mask_mov_sp_craw", 27}, {"pc_r_mov_sp", 28},
        {"pc_r_1_mov_sp", 28},      {"pc_r_2_mov_sp", 28},       {"pc_r_3_mov_sp", 28},
        {"pc_r_4_mov_sp", 28},      {"pc_mask_mov_sp_craw", 28}, {"rep_i_r", 29},
        {"rep_i_i", 29},            {"sp_word_craw", 33},        {"half_mem_craw", 35},
        {"clz_pair_craw", 36},      {"sp_load_craw", 37},        {"mov2_craw", 38},
        {"ssat_craw", 39},          {"byte_set_craw", 40},       {"dsp_craw", 41},
    };
    if (auto it = BY_NAME_21.find(name); it != BY_NAME_21.end()) return it->second;
    // 22.
    return starts_with(name, "fpu_") ? 31 : 30;
}

uint8_t flags_read(const Decoded& d) { return d.row->flags_read; }
bool reads_psr_flags(const Decoded& d) { return flags_read(d) != 0; }

bool is_flag_producer(std::string_view canon) {
    // A canonical text names one operation: it produces the flags when a form of it is known to
    // write all four.
    static const std::unordered_set<std::string_view> PRODUCERS = [] {
        std::unordered_set<std::string_view> s;
        for (const IsaEntry& e : isa::table())
            if (e.flags_written == 0xF) s.insert(e.canon);
        return s;
    }();
    return PRODUCERS.count(canon) != 0;
}

}  // namespace zt9::core
