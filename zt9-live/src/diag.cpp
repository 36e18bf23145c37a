/*
 * Gathers evidence about the emulation. FlagAudit wraps each single step: before notes the state
 * and looks up how the instruction uses the flags, after passes both to account, and report prints
 * the totals as JSON. The remaining functions write a halt message, a memory image and a core's
 * JIT counters. Calls to before and after must come in pairs, since after relies on what before
 * stored.
 */
#include "diag.hpp"

#include "flash_save.hpp"
#include "machine.hpp"
#include "opts.hpp"
#include "text.hpp"

#include "zt9/core/decode.hpp"
#include "zt9/core/fast.hpp"
#include "zt9/core/interp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zt9::live {

namespace {

constexpr char LETTER[4] = {'V', 'C', 'Z', 'N'};

// The syntax in double quotes, with a backslash before each double quote and backslash.
std::string json_text(std::string_view s) {
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\';
        o += c;
    }
    return o + "\"";
}

// Ages 0 and 1 give class 0, 2 to 8 class 1, 9 to 32 class 2, 33 to 256 class 3, and anything
// older class 4.
size_t distance_class(uint64_t age) {
    if (age <= 1) return 0;
    if (age <= 8) return 1;
    if (age <= 32) return 2;
    if (age <= 256) return 3;
    return 4;
}

bool elidable(const core::Fast& op) {
    using K = core::Kind;
    switch (op.kind) {
    case K::Alu3: case K::Alu3I: case K::Alu2: case K::Alu2I: case K::A4: case K::Ext: case K::AddRI:
    case K::ShlI: case K::SarI: case K::BitExt: case K::BitIns: case K::Un: case K::Div:
        return true;
    case K::Raw: return op.x == 22;
    default: return false;
    }
}

}  // namespace

bool writes_psr_flags(std::string_view s) {
    if (core::is_flag_producer(s)) return true;
    if (s.size() >= 7 && s.starts_with("testset")) return true;
    if (s.find("+ c") != std::string_view::npos || s.find("- !c") != std::string_view::npos) return true;
    if (s.size() >= 5 && s.starts_with("psr =")) return true;
    if (s.size() >= 8 && s.starts_with("{psr") && s.ends_with("= [sp++]")) return true;
    return false;
}

// Gives none when the fetch fails, the cached line is not valid or its window does not decode. The
// slot indexes lines and hot_ops alike, so both describe the same instruction.
std::optional<FlagUse> flag_use_at(core::Cpu& cpu, soc::Soc& soc, uint32_t pc) {
    auto slot = core::fetch_at(cpu, soc, pc);
    if (!slot) return std::nullopt;
    const core::DecodedLine& line = cpu.lines[*slot];
    const core::HotOp& hot = cpu.hot_ops[*slot];
    if (!line.valid) return std::nullopt;
    auto d = core::decode_any(line.window, pc);
    if (!d) return std::nullopt;
    FlagUse u;
    u.syntax = std::string(line.syntax);
    u.read_mask = core::flags_read(*d);
    u.writes = writes_psr_flags(u.syntax);
    // With no fast operation to ask, the syntax alone decides whether flags are set, and elided
    // stays false.
    if (hot.op.kind == core::Kind::None) {
        u.sets = u.writes;
    } else {
        u.sets = core::sets_flags(hot.op);
        // Counts as elided only if the operation would set flags, the decoder marked them as not
        // live, and its kind is one that elidable lists.
        u.elided = !hot.flags_live && u.sets && elidable(hot.op);
    }
    u.pushes_psr = u.syntax.size() >= 13 && u.syntax.starts_with("[--sp] = {psr");
    u.pops_psr = u.syntax.size() >= 8 && u.syntax.starts_with("{psr") && u.syntax.ends_with("= [sp++]");
    return u;
}

void FlagAudit::before(core::Cpu& cpu, soc::Soc& soc) {
    pc_ = cpu.pc;
    sp_ = cpu.sp;
    flags_ = cpu.flags;
    // A failed lookup is stored as well, so an address that cannot be audited is not decoded again
    // on each pass.
    if (!uses.contains(pc_)) uses.emplace(pc_, flag_use_at(cpu, soc, pc_));
}

void FlagAudit::after(const core::Cpu& cpu) {
    auto it = uses.find(pc_);
    // A static empty value lets the conditional below yield a reference, so the syntax string is
    // not copied on every step.
    static const std::optional<FlagUse> none;
    account(pc_, it == uses.end() ? none : it->second, sp_, cpu.sp, flags_, cpu.flags);
}

void FlagAudit::account(uint32_t pc, const std::optional<FlagUse>& use, uint32_t sp_before, uint32_t sp_after,
                        uint32_t flags_before, uint32_t flags_after) {
    ++steps;
    // Ages grow before anything else, so a flag written by the previous instruction has age 1 when
    // read. Steps that cannot be audited count too.
    for (auto& a : ages) ++a;
    if (!use) return;
    if (use->pushes_psr) {
        // Keyed by the stack pointer after the push, which the matching pop has before it runs: a
        // push from 0x1000 to 0xFF0 is found by a pop starting at 0xFF0. The writers and ages from
        // the push then return, so steps in between do not count towards later distances.
        saved[sp_after] = {recent, ages};
        return;
    }
    if (use->pops_psr) {
        if (auto s = saved.find(sp_before); s != saved.end()) {
            recent = s->second.first;
            ages = s->second.second;
            saved.erase(s);
        }
        return;
    }
    // Reads are handled before writes, so an instruction that does both is charged to the earlier
    // writer and not to itself.
    if (use->read_mask != 0) {
        ++reads;
        uint64_t oldest = 0;
        // One read is counted per instruction, at the age of its oldest flag: flags aged 1 and 12
        // fall into class 2.
        for (int k = 0; k < 4; ++k)
            if (use->read_mask >> k & 1) oldest = std::max(oldest, ages[k]);
        ++distance[distance_class(oldest)];
        bool is_if = use->syntax.size() >= 4 && (use->syntax.starts_with("ifeq") || use->syntax.starts_with("ifne"));
        for (int k = 0; k < 4; ++k) {
            if (!(use->read_mask >> k & 1) || !recent[k]) continue;
            const Writer& w = *recent[k];
            // The case the audit looks for: a flag is read although its last writer had its flag
            // computation dropped.
            if (w.elided) {
                auto [e, fresh] = stale.try_emplace({w.pc, pc, LETTER[k]}, Stale{w.syntax, 0, 0, use->syntax});
                ++e->second.reads;
                e->second.farthest = std::max(e->second.farthest, ages[k]);
            }
            if (is_if) {
                // These counts are per flag, not per instruction. Ages are capped at 1000 to limit
                // the number of map keys, so 1500 and 4000 share one entry.
                if (ages[k] == 1)
                    ++if_right_after;
                else
                    ++if_other[{w.syntax, std::min<uint64_t>(ages[k], 1000)}];
            }
        }
    }
    // Such an instruction becomes the writer of all four flags, even of those whose value stayed
    // the same.
    if (use->sets && use->writes) {
        for (int k = 0; k < 4; ++k) {
            recent[k] = Writer{pc, use->elided, use->syntax};
            ages[k] = 0;
        }
    } else {
        // Otherwise only flags that changed are credited: 0b0100 turning into 0b0110 marks bit 1
        // (C) alone.
        for (int k = 0; k < 4; ++k) {
            if (((flags_before ^ flags_after) >> k & 1) == 0) continue;
            recent[k] = Writer{pc, use->elided, use->syntax};
            ages[k] = 0;
        }
    }
}

std::string FlagAudit::report() const {
    std::string st, io;
    for (const auto& [key, s] : stale) {
        if (!st.empty()) st += ", ";
        st += fmt::format(
            "{{\"writer\": \"{:#010x}\", \"reader\": \"{:#010x}\", \"flag\": \"{}\", \"reads\": {}, \"farthest\": {}, "
            "\"writer_syntax\": {}, \"reader_syntax\": {}}}",
            std::get<0>(key), std::get<1>(key), std::get<2>(key), s.reads, s.farthest, json_text(s.writer_syntax),
            json_text(s.reader_syntax));
    }
    for (const auto& [key, n] : if_other) {
        if (!io.empty()) io += ", ";
        io += fmt::format("{{\"writer_syntax\": {}, \"distance\": {}, \"reads\": {}}}", json_text(key.first),
                          key.second, n);
    }
    return fmt::format(
        "{{\"steps\": {}, \"reads\": {}, \"distance\": [{}, {}, {}, {}, {}], \"stale\": [{}], \"if_right_after\": {}, "
        "\"if_other\": [{}]}}\n",
        steps, reads, distance[0], distance[1], distance[2], distance[3], distance[4], st, if_right_after, io);
}

void halted(std::string_view reason) {
    std::string text = fmt::format("halt: {}\n(this binary: {})", reason, version_line());
    if (auto w = build_stale()) text += "\n\nwarning: " + *w;
    text += "\n";
    // The report goes out in one write; if that falls short, the process aborts.
    if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size()) {
        std::fputs("failed printing to stderr\n", stderr);
        std::abort();
    }
}

void dump_ram(Machine& m) {
    auto path = env_text("ZT9_DUMPRAM");
    if (!path) return;
    std::vector<uint8_t> bytes(FLASH_BYTES);
    soc::Soc& soc = m.machine.soc;
    for (uint32_t off = 0; off < FLASH_BYTES; off += 4) {
        uint32_t w = soc.read32(soc::MAIN_BASE + off);
        // The low byte goes first, so the word 0x11223344 is stored as 44 33 22 11.
        for (int k = 0; k < 4; ++k) bytes[off + k] = uint8_t(w >> (8 * k));
    }
    std::FILE* f = std::fopen(path->c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string jit_profile_json(const core::Cpu& cpu) {
    std::string helpers;
    for (const auto& [name, n] : cpu.helper_counts()) {
        if (!helpers.empty()) helpers += ',';
        helpers += fmt::format("\"{}\":{}", name, n);
    }
    return fmt::format("{{\"entries\":{},\"instructions\":{},\"insns\":{},\"helpers\":{{{}}}}}", cpu.jit_runs,
                       cpu.jit_insns, cpu.executed, helpers);
}

}  // namespace zt9::live
