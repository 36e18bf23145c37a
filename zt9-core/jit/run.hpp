// Running compiled code: one call of a compiled block (which may chain through many blocks
// without returning), and the block loop's hand-off of a block to it.
// Part of the block loop: zt9/core/fastloop.hpp includes this file after the loop itself, so
// that either may be included first.
#ifndef ZT9_CORE_FASTLOOP_HPP
#include "zt9/core/fastloop.hpp"
#elif !defined(ZT9_JIT_RUN_HPP)
#define ZT9_JIT_RUN_HPP

#include "jit/jit.hpp"

#include <algorithm>

namespace zt9::core::jit {

struct RunResult {
    uint64_t chain_cell = 0;  // the empty chain cell the code left through, 0 = none
    uint32_t count = 0;       // guest instructions completed
    bool stopped = false;     // a helper asked the code to leave
    bool end_stretch = false; // the stretch must end here (an interrupt source after a pair)
};

// What the bus lets compiled code reach inline; a bus without a view of its own gets none (every
// access through the helpers, which run the bus's own paths).
template <ClockBus B>
MemView view_of(B& bus) {
    if constexpr (requires { { bus.jit_view() } -> std::same_as<MemView>; }) {
        return bus.jit_view();
    } else {
        MemView v;
        v.ram = const_cast<uint8_t*>(bus.ram_bytes());
        v.ram_size = bus.ram_size();
        return v;
    }
}

using Code = uint32_t (ZT9_JIT_ABI *)(Cpu*, JitCtx*, uint8_t*, const uint8_t*, uint32_t, const uint8_t*);

// Calls compiled code. On Windows the crossing between the two conventions lives in this one
// small function (jit.cpp), away from the large frames of the callers.
#if defined(_WIN32)
uint32_t enter_code(uint64_t entry, Cpu* c, JitCtx* x, uint8_t* ram, const uint8_t* flash, uint32_t n,
                    const uint8_t* code);
#else
inline uint32_t enter_code(uint64_t entry, Cpu* c, JitCtx* x, uint8_t* ram, const uint8_t* flash, uint32_t n,
                           const uint8_t* code) {
    return reinterpret_cast<Code>(entry)(c, x, ram, flash, n, code);
}
#endif

// Runs compiled code from `entry` for at most `limit` instructions, bounded by the bus's next
// event; `base` says whether the stretch ran instructions before. The clock ends at the cycle
// of the last instruction run.
template <ClockBus B>
RunResult run(uint64_t entry, Cpu& c, B& bus, const MemView& v, uint32_t base, uint32_t limit) {
    const uint64_t now = bus.now(), deadline = bus.deadline();
    uint64_t n = deadline > now + 1 ? deadline - (now + 1) : 0;
    n = std::min<uint64_t>(n, bus.max_slice()) + 1;
    n = n > base ? n - base : 0;
    n = std::min<uint64_t>(n, limit);
    n = std::min<uint64_t>(n, 0x40000000);
    JitCtx x;
    x.cpu = &c;
    x.bus = &bus;
    x.base = base;
    x.ram_gen = bus.ram_generation();
    x.xip_gen = helper_detail::xip_gen_of(bus);
    x.loop_end = c.loop_end;
    x.redirects = uint32_t(c.redirects.size());
    x.last = n != 0 ? uint32_t(base + n - 1) : 0;
    const uint32_t e = enter_code(entry, &c, &x, v.ram, v.flash, uint32_t(n), v.code);
    if (x.redirect[0] != 0) {
        // Left inside a then-part: its end goes on past the else part, as the if-block's own
        // redirect would have it.
        add_redirect(c, Redirect{x.redirect[0], x.redirect[1], x.redirect[2]});
    }
    if (e != 0) {
        const uint32_t t = base + e - 1;
        if (t > x.charged) bus.now() += t - x.charged;
    }
    return RunResult{x.chain_cell, e, x.stop != 0, x.end_stretch != 0};
}

// The body of the full variant of the compiled block that starts at pc, or 0.
inline uint64_t body_at(const Cpu& c, uint32_t pc) {
    if (!c.jit || c.blocks.slot_index.empty()) return 0;
    const uint32_t v = c.blocks.slot_index[slot_of(pc)];
    if (v == 0 || c.blocks.records[v - 1].start != pc) return 0;
    return c.jit->body_of(v - 1);
}

// The block loop's hand-off: block `b` at c.pc (ops first .. first + nops) runs as compiled code
// when it has some (counting its entries until it is hot), as `ask` allows. The instructions
// run (0: interpret the block), and whether the stretch must end.
template <ClockBus B>
BlockRun run_block(Cpu& c, B& bus, uint32_t b, uint32_t first, uint32_t nops, const BlockAsk& ask) {
    if (!c.jit) {
        if (c.no_jit) return {};
        c.jit = Jit::make(c.jit_profile);
        if (!c.jit) {
            c.no_jit = true;
            return {};
        }
        c.jit->loop_skip = c.loop_skip;
    }
    Jit& j = *c.jit;
    // Profiling is chosen per translation: turning it on or off forgets the code made without.
    if (j.profile != c.jit_profile) {
        j.reset();
        j.profile = c.jit_profile;
    }
    const Helpers& h = helpers_of<B>(j.profile);
    BlockCode code;
    if (b < j.blocks.size() && j.blocks[b].state == BlockState::Compiled) {
        if (j.helpers != &h) return {};
        code = ask.careful ? j.blocks[b].pure : j.blocks[b].full;
    } else if (b < j.blocks.size() && j.blocks[b].state == BlockState::Never) {
        return {};
    } else {
        // The entry that compiles gets the then-part behind a final if-block with an else part.
        // Finding it may build the next block; when that changed this block's record (the store
        // was emptied or the flash view moved), the pass starts again at the same pc.
        std::optional<std::vector<BOp>> tail;
        if (j.compiles_next(b)) {
            tail = then_of(c, bus, b, c.pc);
            if (b >= c.blocks.records.size() || c.blocks.records[b].start != c.pc ||
                c.blocks.records[b].first != first || c.blocks.records[b].ops != nops)
                return BlockRun{0, false, false, true};
        }
        if (uint64_t(first) + nops > c.blocks.ops.size()) unreachable("jit: block ops out of range");
        const MemView v = view_of(bus);
        std::optional<std::span<const BOp>> then;
        if (tail) then = std::span<const BOp>(*tail);
        code = j.entry(b, first, std::span<const BOp>(c.blocks.ops.data() + first, nops), c.blocks.pairs, c.pc, v,
                       v.code != nullptr, h, then, ask.careful);
    }
    if (code.state == 2) return {};
    uint32_t room = ask.room;
    bool skip = false;
    if (ask.careful) {
        // Only code that keeps clear of the pending construct: no pair, the loop's end and
        // every redirect's trigger not before the code's end; one block per run.
        if (!code.pure || (c.loop_end > c.pc && c.loop_end <= code.end_pc)) return {};
        for (const Redirect& r : c.redirects)
            if (r.trigger < code.end_pc) return {};
        room = std::min(room, code.insns);
    } else if (ask.skip_room != 0 && code.state == 1 && j.loop_skip != 0) {
        c.probe_rest = 0;
        room = ask.skip_room;
        skip = true;
    } else if (code.insns > room) {
        // The block with its then-part does not fit in what is left; the ops before the
        // if-block may.
        const BlockCode& pure = j.blocks[b].pure;
        if (pure.state != 2 && pure.insns <= room) code = pure;
    }
    if (held(bus)) return {};
    const MemView v = view_of(bus);
    const uint32_t brk_before = c.brk_pending;
    const RunResult r = run(code.entry, c, bus, v, ask.base, room);
    // A stop between the two of an ordered pair owes a break only where the stretch ends there:
    // with room and budget left and no event due the block loop goes on into the second, as the
    // interpreter's does.
    if (r.stopped && brk_before == 0 && c.brk_pending != 0 && !r.end_stretch && r.count < room &&
        r.count < ask.left && bus.now() + 1 < bus.deadline())
        c.brk_pending = 0;
    if (c.jit_profile) {
        ++c.jit_runs;
        c.jit_insns += r.count;
    }
    // Link what the code left behind: the chain cell, or the indirect-branch table entry.
    if (r.chain_cell != 0) {
        if (const uint64_t body = body_at(c, c.pc)) *reinterpret_cast<uint64_t*>(r.chain_cell) = body;
    } else if (r.count != 0 && !j.itab_hit(c.pc)) {
        if (const uint64_t body = body_at(c, c.pc)) j.itab_set(c.pc, body);
    }
    BlockRun out{r.count, r.end_stretch, skip, false};
    if (ask.careful && r.count != 0 && !c.redirects.empty()) {
        // The redirect the code could not reach on its way may wait where it left.
        finish_inside(c, code.last_pc, r.count == code.insns ? code.end_pc : c.pc);
        if (c.redirects.empty() && bus_irq_pending(bus)) out.end = true;
    }
    return out;
}

}  // namespace zt9::core::jit

#endif
