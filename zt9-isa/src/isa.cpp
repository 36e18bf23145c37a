/*
 * Finds the table row that an instruction window encodes, reads the operands out of the window and
 * prints them as text. A cached lookup falls back to decode_win, which hands the generated table,
 * cut into regions, to decode_in. The row found there then tells disassemble which template to
 * fill, and each slot of the row pulls its own bits from the same window. The regions are slices
 * of one array, so the stored order of rows is part of the decoding rules. The only state that
 * changes between calls is the per-thread decode cache.
 */
#include "zt9/isa.hpp"

#include <fmt/format.h>

#include <bit>
#include <unordered_map>

#include "isa_table.inc"

namespace zt9::isa {

std::span<const IsaEntry> table() { return {gen::ROWS, std::size(gen::ROWS)}; }
std::span<const IsaEntry> fpu_rows() { return {gen::ROWS, gen::N_FPU}; }
std::span<const IsaEntry> branch_rows() { return {gen::ROWS + gen::N_FPU, gen::N_BRANCH}; }
std::span<const IsaEntry> main_rows() { return {gen::ROWS + gen::N_FPU + gen::N_BRANCH, gen::N_MAIN}; }
const IsaEntry& pair_mem_any() { return gen::ROWS[std::size(gen::ROWS) - 1]; }

// The index is built on the first call. emplace keeps the entry already present, which is what
// makes the first row win when a name occurs twice.
const IsaEntry* find_row(std::string_view name) {
    static const std::unordered_map<std::string_view, const IsaEntry*> by_name = [] {
        std::unordered_map<std::string_view, const IsaEntry*> m;
        for (const IsaEntry& e : table()) m.emplace(e.name, &e);
        return m;
    }();
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

// With the ranges 4..7 and 12..15, the window 0xA050 gives 5 and then 0xA shifted up by 4, so the
// raw value is 0xA5 and the width 8.
uint32_t SlotSpec::raw(uint64_t window, unsigned* width) const {
    uint64_t v = 0;
    unsigned d = 0;
    for (const BitRange& r : ranges()) {
        unsigned w = unsigned(r.hi) - r.lo + 1;
        uint64_t piece = (window >> r.lo) & ((w >= 64) ? ~0ull : ((1ull << w) - 1));
        // Shifting by 64 or more is undefined, so a piece starting that high is dropped, though
        // its bits still count in the width.
        if (d < 64) v |= piece << d;
        d += w;
    }
    if (width) *width = d;
    return uint32_t(v);
}

int64_t SlotSpec::value(uint64_t window) const {
    unsigned d = 0;
    uint32_t raw_v = raw(window, &d);
    switch (kind) {
    case 0:
    case 3:
        return raw_v;
    case 1: {
        int64_t v = raw_v;
        // Sign extension from the joined width: for 8 bits, 0xFE has its top bit set and becomes
        // 254 - 256 = -2, which a scale of 2 turns into -4. A 32-bit field takes the other branch,
        // because 1u << 32 would be undefined.
        if (d > 0 && d < 32) {
            uint32_t cut = raw_v & ((1u << d) - 1);
            v = (cut & (1u << (d - 1))) ? int64_t(cut) - (int64_t(1) << d) : int64_t(cut);
        } else {
            v = int32_t(raw_v);
        }
        return v * scale;
    }
    case 2:
        return int64_t(raw_v) - bias;
    case 4:
        return int64_t(raw_v) * scale - bias;
    case 5:
        return bias;
    case 6:
        // A raw 0 stands for 32, so the slot can never denote 0.
        return raw_v == 0 ? 32 : raw_v;
    case 7:
        return uint32_t(1u << (raw_v & 31));
    case 8:
        return uint32_t(~(1u << (raw_v & 31)));
    case 9:
    case 10: {
        // These two kinds ignore the slot's ranges and read fixed window bits: 16..23 for the
        // byte, 24..27 for the selector.
        uint32_t imm8 = uint32_t(window >> 16) & 0xFF;
        uint32_t sel = uint32_t(window >> 24) & 0xF;
        uint32_t v;
        switch (sel) {
        case 0: v = imm8; break;
        case 1: v = imm8 | (imm8 << 16); break;
        case 2: v = (imm8 << 8) | (imm8 << 24); break;
        case 3: v = imm8 * 0x01010101u; break;
        default: {
            // The rotation takes bits 23..27, so the top bit of imm8 serves as its lowest bit, and
            // a fixed 0x80 fills that place in the byte. With sel 4 and imm8 0xFF the rotation is
            // 9, and 0xFF turned right by 9 gives 0x7F800000.
            uint32_t rot = uint32_t(window >> 23) & 31;
            v = std::rotr(uint32_t(0x80 | (imm8 & 0x7F)), int(rot));
        }
        }
        return kind == 9 ? int64_t(v) : int64_t(uint32_t(~v));
    }
    default:
        return raw_v;
    }
}

uint32_t rlist4_mask(uint32_t k) {
    k &= 15;
    uint32_t m = 0;
    if (k <= 3)
        for (uint32_t r = k; r <= 3; ++r) m |= 1u << r;
    else
        for (uint32_t r = 4; r <= k; ++r) m |= 1u << r;
    return m;
}

std::string DecodeError::debug() const {
    // The width 14 includes the "0x", leaving twelve digits for the 48 bits.
    return fmt::format("UnknownInstruction {{ raw: {:#014x}, addr: {:#010x} }}", raw, addr);
}

static bool exact_hit(const IsaEntry& e, uint64_t window) {
    // Cuts off bytes that belong to the next instruction; a 2-byte form compares only the low 16
    // bits. The test for 8 avoids a shift by 64.
    uint64_t cut = e.length >= 8 ? window : window & ((1ull << (8 * e.length)) - 1);
    for (uint64_t x : e.exact)
        if (x == cut) return true;
    return false;
}

// In the fpu and branch regions the first mask match wins outright. In the main region an exact
// hit beats every plain mask match, even an earlier one, so the scan goes on after the first match
// and keeps it in reserve.
DecodedWin decode_in(const Regions& t, uint64_t window, uint32_t addr) {
    for (const IsaEntry& e : t.fpu)
        if ((window & e.mask) == e.value) return {&e, window, addr};
    for (const IsaEntry& e : t.branch)
        if ((window & e.mask) == e.value) return {&e, window, addr};
    const IsaEntry* first = nullptr;
    bool passed_over = false;
    for (const IsaEntry& e : t.main) {
        if ((window & e.mask) != e.value) continue;
        // This row counts only when the low halfword fits one of the two patterns, for instance
        // 0x14C0 to 0x14C7. Otherwise it is skipped but remembered for the last step.
        if (e.name == "r_mov_i_l2" && (window & 0xfff8) != 0x14c0 && (window & 0xe0c0) != 0x2040) {
            passed_over = true;
            continue;
        }
        if (exact_hit(e, window)) return {&e, window, addr};
        if (!first) first = &e;
    }
    if (first) return {first, window, addr};
    if (t.fallback && (window & t.fallback->mask) == t.fallback->value) return {t.fallback, window, addr};
    // Reached only when neither another main row nor the fallback matched. A window that just the
    // skipped row would have taken then decodes as "nop" instead of as unknown.
    if (passed_over) {
        for (const IsaEntry& e : t.main)
            if (e.name == "nop") return {&e, window, addr};
    }
    return {nullptr, window, addr};
}

DecodedWin decode_win(uint64_t window, uint32_t addr) {
    static const Regions T{fpu_rows(), branch_rows(), main_rows(), &pair_mem_any()};
    return decode_in(T, window, addr);
}

namespace {
// Decoding is pure and independent of the address, so the cache may be cleared at any time.
constexpr size_t DECODE_CACHE_CAP = 4u << 20;
// One map per thread, so lookups need no lock. Null rows are stored as well, which spares a second
// scan for windows that match nothing.
thread_local std::unordered_map<uint64_t, const IsaEntry*> DECODE_CACHE;
}  // namespace

DecodedWin decode_win_cached(uint64_t window, uint32_t addr) {
    uint64_t key = window & 0xFFFFFFFFFFFFull;
    auto it = DECODE_CACHE.find(key);
    if (it != DECODE_CACHE.end()) return {it->second, window, addr};
    DecodedWin d = decode_win(window, addr);
    // Checked before the insert, so the map never grows past 4194304 entries. The whole map is
    // dropped at once rather than single entries.
    if (DECODE_CACHE.size() >= DECODE_CACHE_CAP) DECODE_CACHE.clear();
    DECODE_CACHE.emplace(key, d.row);
    return d;
}

size_t decode_cache_size() { return DECODE_CACHE.size(); }

namespace {
// Indexed by bit number: the mask 0x8008 prints as "pc, rets".
const char* const SR_NAMES[16] = {"reti", "rete", "retx", "rets", "sr4", "psr", "cnum", "uspn",
                                  "sspn", "icfgn", "icfgs", "icfg", "usp", "ssp", "sp", "pc"};

// Register list text, highest first, runs of three or more as ranges.
std::string reg_list(uint32_t mask) {
    // For the mask 0xB8 the runs are bit 7 and bits 5 to 3, giving "r7, r5-r3"; 0x30 is a run of
    // only two and prints "r5, r4".
    std::string out;
    int n = 15;
    while (n >= 0) {
        if (!((mask >> n) & 1)) {
            --n;
            continue;
        }
        int lo = n;
        while (lo > 0 && ((mask >> (lo - 1)) & 1)) --lo;
        if (!out.empty()) out += ", ";
        if (n - lo >= 2) {
            out += fmt::format("r{}-r{}", n, lo);
        } else {
            for (int k = n; k >= lo; --k) {
                if (k != n) out += ", ";
                out += fmt::format("r{}", k);
            }
        }
        n = lo - 1;
    }
    return out;
}

std::string operand(const SlotSpec& s, uint64_t window) {
    int64_t v = s.value(window);
    switch (s.print) {
    case Print::Reg: return fmt::format("r{}", v);
    case Print::Pair: return fmt::format("r{}_r{}", v + 1, v);
    case Print::Dec:
    case Print::Const: return fmt::format("{}", v);
    case Print::PlusDec: return v == 0 ? std::string() : fmt::format("+{}", v);
    case Print::DecU: return fmt::format("{}", uint32_t(v));
    case Print::Hex: return fmt::format("0x{:X}", uint32_t(v));
    case Print::RList4: return reg_list(rlist4_mask(uint32_t(v)));
    case Print::RMask: {
        std::string list = reg_list(uint32_t(v));
        const char* lead = s.print_arg == 1 ? "rets" : s.print_arg == 2 ? "pc" : nullptr;
        if (!lead) return list;
        // Without general registers the lead stands alone, with no trailing comma.
        return list.empty() ? std::string(lead) : std::string(lead) + ", " + list;
    }
    case Print::SrMask: {
        std::string out;
        for (int n = 15; n >= 0; --n)
            if ((uint32_t(v) >> n) & 1) {
                if (!out.empty()) out += ", ";
                out += SR_NAMES[n];
            }
        return out;
    }
    }
    return {};
}
}  // namespace

std::string disassemble(const IsaEntry& row, uint64_t window) {
    std::string out;
    std::string_view t = row.text;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        // Doubled braces must be tested before the single one, or "{{" would be taken for the
        // start of a slot number. A template "if ({0} == {1}) {{" comes out as "if (r1 == r2) {".
        if (c == '{' && i + 1 < t.size() && t[i + 1] == '{') {
            out += '{';
            ++i;
        } else if (c == '}' && i + 1 < t.size() && t[i + 1] == '}') {
            out += '}';
            ++i;
        } else if (c == '{') {
            size_t j = t.find('}', i);
            unsigned k = unsigned(std::stoul(std::string(t.substr(i + 1, j - i - 1))));
            if (k < row.slots.size()) out += operand(row.slots[k], window);
            // Leaves i on the closing brace, and the loop's increment then steps past it.
            i = j;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace zt9::isa
