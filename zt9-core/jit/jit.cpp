/*
 * Counts how often the block loop enters each block, has a hot block translated, copies the bytes
 * into the executable region and hands back their addresses. Control runs from entry through
 * compile_prefix to jit::compile and CodeCache::write, and the full variant may also be listed in
 * the indirect-branch table. Generated code holds raw addresses of guards, kept cells and the
 * table, so these must live as long as the code does. The h_ functions are the calls that
 * generated code makes back into the interpreter's own routines.
 */
#include "jit/jit.hpp"

#include "jit/run.hpp"
#include "jit/translate.hpp"
#include "zt9/core/interp.hpp"

#include <algorithm>
#include <cstring>

namespace zt9::core {

namespace jit {

// Places code directly behind the last copy. On failure used_ does not move, so earlier code and
// its addresses stay valid.
std::optional<uint64_t> CodeCache::write(std::span<const uint8_t> code) {
    if (used_ + code.size() > size()) return std::nullopt;
    uint8_t* at = mem_.base() + used_;
    if (!mem_.write(at, code.data(), code.size())) return std::nullopt;
    used_ += code.size();
    return uint64_t(at);
}

uint32_t insns(std::span<const BOp> ops) {
    uint32_t n = 0;
    for (const BOp& o : ops) n += o.op.kind == Kind::Swap ? 2 : 1;
    return n;
}

#if defined(_WIN32)
[[gnu::noinline]] uint32_t enter_code(uint64_t entry, Cpu* c, JitCtx* x, uint8_t* ram, const uint8_t* flash,
                                      uint32_t n, const uint8_t* code) {
    return reinterpret_cast<Code>(entry)(c, x, ram, flash, n, code);
}
#endif

ZT9_JIT_ABI uint32_t h_alu(Cpu* c, uint32_t op, uint32_t a, uint32_t b) { return alu(*c, Op(op), a, b); }
ZT9_JIT_ABI uint32_t h_fpu(Cpu* c, uint32_t op, uint32_t a, uint32_t b, uint32_t acc) {
    // Only ops 5 and 6 write flags, matching what op_info reports for FOp; for the others the
    // guest flags must stay untouched.
    if (op == 5 || op == 6) c->flags = fcmp_flags(a, b);
    return fpu_d(op, a, b, acc);
}
// Used for pair heads whose results the generated code cannot swap inline; pair_before must
// already hold the registers from before the head.
ZT9_JIT_ABI void h_pair_hold(JitCtx* x, const Fast* head) {
    const HeadHold h = head_hold(*head);
    pair_hold(*x->cpu, x->pair_before, *head, h.lane, h.dests());
}
ZT9_JIT_ABI void h_pair_commit(Cpu* c) { pair_commit(*c); }
ZT9_JIT_ABI uint64_t h_op_quiet(JitCtx* x, const Fast* op) {
    // One instance serves both settings: the translator's profiling follows the core's switch.
    if (x->cpu->jit_profile) x->cpu->profile_helper_count(op->kind);
    exec_quiet(*x->cpu, *op);
    return 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const CpuFields& cpu_fields() {
    // Filled by position, so the order here must follow the member order of CpuFields.
    static const CpuFields f{
        int32_t(offsetof(Cpu, r)),     int32_t(offsetof(Cpu, pc)),   int32_t(offsetof(Cpu, sp)),
        int32_t(offsetof(Cpu, flags)), int32_t(offsetof(Cpu, rets)), int32_t(offsetof(Cpu, brk_pending)),
        int32_t(offsetof(Cpu, probe_pc)), int32_t(offsetof(Cpu, probe_touched)), int32_t(offsetof(Cpu, probe_rest)),
        int32_t(offsetof(Cpu, probe_snap)),
    };
    return f;
}
#pragma GCC diagnostic pop

}  // namespace jit

Jit::Jit() : itab(std::make_unique<std::array<jit::ITab, jit::ITAB_SIZE>>()), cache(jit::CODE_REGION) {
    // Entry 5, for example, gets pc 8, whose index is 4. Zeroed entries would instead let guest pc
    // 0 match slot 0 with a null body.
    for (uint32_t i = 0; i < jit::ITAB_SIZE; ++i) (*itab)[i] = jit::itab_empty(i);
}

Jit::~Jit() = default;

std::unique_ptr<Jit> Jit::make(bool profile) {
    std::unique_ptr<Jit> j(new Jit());
    if (!j->cache.ok()) return nullptr;
    j->profile = profile;
    return j;
}

// Everything goes together, because surviving code or table entries would point at freed cells.
// The helpers binding, hot_entries and loop_skip are kept.
void Jit::reset() {
    blocks.clear();
    cache.clear();
    guards.clear();
    kept = jit::Kept{};
    for (uint32_t i = 0; i < jit::ITAB_SIZE; ++i) (*itab)[i] = jit::itab_empty(i);
    ++resets;
}

jit::BlockCode Jit::compile_prefix(std::span<const BOp> ops, uint32_t first, std::span<const PairRecord> pairs,
                                   std::optional<std::span<const BOp>> tail, uint32_t pc, const jit::MemView& view,
                                   bool ram_itab, bool set_itab, bool whole, const jit::Helpers& h) {
    jit::BlockCode code;
    if (ops.empty()) return code;
    // Mode 2 leaves out the loop-skip watch and wins over whole; mode 1 compares the probe
    // snapshot, mode 0 just leaves at the block's start while a pc is watched.
    const uint8_t mode = loop_skip == 0 ? 2 : whole ? 1 : 0;
    auto out = jit::compile(ops, first, pairs, pc, view, guards, kept, h, itab->data(), mode, tail);
    if (!out) return code;
    auto at = cache.write(out->code);
    if (!at) return code;
    helpers = &h;
    code.entry = *at;
    // Chained entries arrive with the frame already built, so they must skip the prologue or the
    // registers would be pushed twice.
    code.body = *at + out->body;
    code.insns = jit::insns(ops) + (tail ? uint32_t(tail->size()) : 0);
    uint32_t end = pc;
    for (const BOp& o : ops) end += o.len;
    // The tail counts in insns but not here: ops of 2, 4 and 2 bytes at 0x100 give end_pc 0x108
    // and last_pc 0x106.
    code.end_pc = end;
    code.last_pc = end - ops.back().len;
    code.state = whole ? 1 : 0;
    code.pure = std::none_of(ops.begin(), ops.end(), jit::keeps_careful_state) ? 1 : 0;
    if (set_itab && (in_flash_window(pc) || ram_itab)) itab_set(pc, code.body);
    return code;
}

jit::BlockCode Jit::entry(uint32_t block, uint32_t first, std::span<const BOp> ops, std::span<const PairRecord> pairs, uint32_t pc,
                          const jit::MemView& view, bool ram_itab, const jit::Helpers& h,
                          std::optional<std::span<const BOp>> tail, bool want_pure) {
    // Tested before counting, so a run on another bus type neither heats a block nor receives code
    // that calls the wrong helpers.
    if (helpers && helpers != &h) return {};
    if (blocks.size() <= block) blocks.resize(size_t(block) + 1);
    jit::BlockJit& b = blocks[block];
    switch (b.state) {
    case jit::BlockState::Never: return {};
    case jit::BlockState::Compiled: return want_pure ? b.pure : b.full;
    case jit::BlockState::Counting:
        // Must agree with compiles_next, since the caller fetches the tail only for the entry that
        // gets past this test.
        if (++b.count < hot_entries) return {};
        break;
    }
    // The 32nd entry compiles the prefix that compiled code may run; a final if-block with an
    // else part joins it with its then-part behind it, unless it heads a pair.
    const size_t t = jit::prefix_len(ops);
    const bool with_tail = tail && t + 1 == ops.size() && ops[t].op.kind == Kind::IfBlk && ops[t].op.f &&
                           !ops[t].hash_tail;
    const size_t n = with_tail ? t + 1 : t;
    const bool whole = !with_tail && n == ops.size();
    const jit::BlockCode full =
        compile_prefix(ops.first(n), first, pairs, with_tail ? tail : std::nullopt, pc, view, ram_itab, true, whole, h);
    // Also reached when the first op already needs the careful tier, as the prefix is then empty.
    // The block stays interpreted until reset.
    if (full.state == 2) {
        blocks[block].state = jit::BlockState::Never;
        return {};
    }
    ++compiled;
    // The pure variant: the full one when it is pure; with a then-part, the ops before the
    // if-block on their own (never entered through the table).
    jit::BlockCode pure;
    if (with_tail) {
        // Both variants start at the same pc and share one table slot, so listing this one would
        // displace the full variant.
        pure = compile_prefix(ops.first(t), first, pairs, std::nullopt, pc, view, false, false, false, h);
        if (!pure.pure) pure = {};
    } else if (full.pure) {
        pure = full;
    }
    jit::BlockJit& rec = blocks[block];
    rec.full = full;
    rec.pure = pure;
    rec.state = jit::BlockState::Compiled;
    return want_pure ? pure : full;
}

}  // namespace zt9::core
