// The fast block loop and the careful tiers: code runs block after block of pre-decoded ops,
// each op inline when nothing is pending, and through the careful tier (with the end-of-
// instruction bookkeeping of single steps) while a pair is held, an if-block redirect or a
// repeat loop is pending, or a break is owed. Every op's effect comes from exec_op (and
// exec_rare), the one place that holds the semantics of each kind. Written once over any bus
// with a clock and a visible RAM.
#pragma once
#define ZT9_CORE_FASTLOOP_HPP

#include "zt9/core/blocks.hpp"

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>

namespace zt9::core {

// What the fast block loop needs of a bus beyond CodeBus: the chip clock in cycles (the loop
// adds one per instruction after the first of a stretch), the cycle of the next due event, and
// the longest stretch of cycles that may run at once.
template <class B>
concept ClockBus = CodeBus<B> && requires(B& bus, const B& cbus) {
    { bus.now() } -> std::same_as<uint64_t&>;
    { cbus.deadline() } -> std::convertible_to<uint64_t>;
    { cbus.max_slice() } -> std::convertible_to<uint64_t>;
};

// A stretch that ran: the guest instructions completed (a pair counts two), and whether the
// chip's next event came due inside it.
struct StretchOk {
    uint32_t count = 0;
    bool event_due = false;
    bool operator==(const StretchOk&) const = default;
};
using StretchResult = std::expected<StretchOk, CoreError>;

// What the careful execution of one op tells its caller: the next op must go the careful way
// too; an interrupt source is pending as a careful stretch ends.
struct CarefulResult {
    bool careful = false;
    bool irq = false;
    bool operator==(const CarefulResult&) const = default;
};

// Bits of exec_careful_op's result.
inline constexpr uint8_t CAREFUL_INSNS = 0x03;  // instructions completed: 1, or 2 for a pair
inline constexpr uint8_t CAREFUL_NEXT = 0x04;   // the next op must run carefully too
inline constexpr uint8_t CAREFUL_LEAVE = 0x08;  // leave the block loop (interrupt source pending)
inline constexpr uint8_t CAREFUL_CUT = 0x10;    // the deadline fell between a pair's halves

// The kinds that the block loop hands to exec_rare: indirect jumps and calls, register lists,
// system registers, interrupt return and everything from SetIe on.
constexpr bool is_rare_kind(Kind k) {
    const auto n = uint8_t(k);
    return n == 14 || n == 15 || n == 16 || n == 30 || n == 31 || (n >= 34 && n <= 40) || (n >= 57 && n != 255);
}

// Runs one op by its kind (a Swap pair is not one op): the hot kinds through exec_op, the rare
// ones through exec_rare. `c.pc` is the op's address.
template <Bus B>
Outcome dispatch_op(Cpu& c, B& bus, const Fast& op, uint32_t next_pc) {
    if (is_rare_kind(op.kind)) return exec_rare(c, bus, op, next_pc);
    return exec_op(c, bus, op, c.pc, next_pc);
}



// Executes one half of a pair, or the op that follows a held head: the held pair is taken out,
// the op runs, the held lanes are merged over its results, and a head's own register results
// are then held (r0..r15 back to what they were before it). Memory, flags, sp and pc are
// written at once.
template <Bus B>
Outcome exec_fast_paired(Cpu& c, B& bus, const Fast& op, bool first_half, uint32_t next_pc) {
    std::optional<HeldPair> held = std::exchange(c.held_pair, std::nullopt);
    const std::array<uint32_t, 16> before = c.r;
    const Outcome o = dispatch_op(c, bus, op, next_pc);
    if (held) {
        c.held_pair = held;
        pair_commit(c);
    }
    if (first_half) {
        const HeadHold h = head_hold(op);
        pair_hold(c, before, op, h.lane, h.dests());
    }
    return o;
}

// Executes one op with the whole end-of-instruction bookkeeping: a head, or any op while a head
// is held, through exec_fast_paired; then finish (count, pc, redirects, repeat loop, break).
// `c.pc` is the op's address. careful: a pair is held, a redirect is pending or a repeat loop is
// active; irq: none of these, the caller was careful, and an interrupt source is pending.
template <Bus B>
CarefulResult exec_careful(Cpu& c, B& bus, const Fast& op, bool first_half, bool was_careful, uint32_t next_pc) {
    const Outcome o = first_half || c.held_pair ? exec_fast_paired(c, bus, op, first_half, next_pc)
                                                : dispatch_op(c, bus, op, next_pc);
    finish(c, o.taken, o.target, next_pc);
    if (c.held_pair || !c.redirects.empty() || c.loop_end != 0) return {true, false};
    if (!was_careful) return {false, false};
    return {false, bus_irq_pending(bus)};
}

// Runs the block-store op `index` at `c.pc` (the caller has brought pc and the executed count up
// to date): a Swap pair inline when nothing is pending, there is room for both halves and the
// deadline is not next; everything else through exec_careful. `left`: instructions left before
// the stretch must stop. The result's bits are the CAREFUL_* values.
template <ClockBus B>
uint8_t exec_careful_op(Cpu& c, B& bus, uint32_t index, bool careful, uint32_t next_pc, uint32_t left) {
    if (index >= c.blocks.ops.size()) unreachable("exec_careful_op: op index out of range");
    const BOp op = c.blocks.ops[index];
    if (op.op.kind != Kind::Swap) {
        const CarefulResult r = exec_careful(c, bus, op.op, op.hash_tail, careful, next_pc);
        return uint8_t(1 | (r.careful ? CAREFUL_NEXT : 0) | (r.irq ? CAREFUL_LEAVE : 0));
    }
    if (op.op.v >= c.blocks.pairs.size()) unreachable("exec_careful_op: pair record out of range");
    const PairRecord p = c.blocks.pairs[op.op.v];
    const uint32_t second_pc = c.pc + p.first_len;
    uint64_t& now = bus.now();
    if (careful || left < 2 || now + 1 >= bus.deadline()) {
        const CarefulResult r1 = exec_careful(c, bus, p.first, true, careful, second_pc);
        const uint8_t next1 = r1.careful ? CAREFUL_NEXT : 0;
        if (left < 2 || c.pc != second_pc) return uint8_t(1 | next1);
        if (++now >= bus.deadline()) return uint8_t(1 | CAREFUL_CUT | next1);
        const CarefulResult r2 = exec_careful(c, bus, p.second, false, r1.careful, next_pc);
        return uint8_t(2 | (r2.careful ? CAREFUL_NEXT : 0) | (r2.irq ? CAREFUL_LEAVE : 0));
    }
    // Both halves now, nothing pending: the head at this cycle, the second half at the next,
    // with the head's register results held over the second half.
    const Outcome o1 = exec_fast_paired(c, bus, p.first, true, second_pc);
    if (o1.taken) {
        ++c.executed;
        c.pc = o1.target;
        return 1 | CAREFUL_NEXT;
    }
    ++now;
    c.pc = second_pc;
    const Outcome o2 = exec_fast_paired(c, bus, p.second, false, next_pc);
    c.executed += 2;
    c.pc = o2.taken ? o2.target : next_pc;
    return bus_irq_pending(bus) ? uint8_t(2 | CAREFUL_LEAVE) : uint8_t(2);
}

namespace jit {
// What the block loop lets compiled code do with a block: `room` instructions at most;
// `careful`: a careful construct is pending (a redirect or a repeat loop, nothing else), so only
// the block's own pure code may run, and not into the construct; `skip_room`: non-zero in a
// probing stretch that may run on block after block (loop-skip code watching the probe pc
// itself), for at most that many instructions.
struct BlockAsk {
    uint32_t base = 0;
    uint32_t room = 0;
    uint32_t left = ~0u;  // instructions left in the stretch's budget
    uint32_t skip_room = 0;
    bool careful = false;
};
// What a block handed to compiled code did: the instructions run (0: none, interpret it),
// whether the stretch must end after them, whether it was a loop-skip run, and whether the
// pass must start again at the same pc (building the block's successor changed the store).
struct BlockRun {
    uint32_t count = 0;
    bool end = false;
    bool skipped = false;
    bool again = false;
};
// Runs block `b` as compiled code when it has some (jit/run.hpp).
template <ClockBus B>
BlockRun run_block(Cpu& c, B& bus, uint32_t b, uint32_t first, uint32_t nops, const BlockAsk& ask);
}  // namespace jit

namespace fast_detail {

// The PC windows are [w0, w1] and [w2, w3], both inclusive.
inline bool outside_windows(const std::array<uint32_t, 4>& w, uint32_t pc) {
    return !(pc >= w[0] && pc <= w[1]) && !(pc >= w[2] && pc <= w[3]);
}

// Cost in cycles of a block op that ran from `pc` and went on at `to`.
inline uint32_t block_op_cost(const Cpu& c, const BOp& op, uint32_t pc, uint32_t to, uint32_t done) {
    const uint32_t next = pc + op.len;
    const bool taken = to != next, backward = to < pc;
    if (op.op.kind != Kind::Swap) return op_cost8(op.op, op.len, taken, backward);
    const PairRecord& p = c.blocks.pairs[op.op.v];
    uint32_t cost = op_cost8(p.first, p.first_len, false, false);
    if (done >= 2) cost += op_cost8(p.second, uint32_t(op.len - p.first_len), taken, backward);
    return cost;
}

// The loop itself. Probing: stop planning around `probe_pc` and a margin of 64 instructions
// before the budget. Timed: the instruction-cache model and the op costs move the clock.
template <bool Probing, bool Timed, ClockBus B>
StretchResult run(Cpu& c, B& bus, uint32_t budget) {
    uint32_t count = 0, counted = 0;
    uint32_t stop_count = Probing ? 0 : budget;
    bool stop_inside = false;
    const uint32_t limit = budget >= 64 ? budget - 64 : 0;
    bool careful = c.held_pair || !c.redirects.empty() || c.loop_end != 0 || c.brk_pending != 0;
    bool event_due = false;
    uint64_t& now = bus.now();
    auto settle = [&] {
        c.executed += count - counted;
        counted = count;
    };

    for (;;) {
        // Stop check at a block boundary.
        if constexpr (Probing) {
            if (count != 0 && count == stop_count &&
                (count >= limit || c.pc == c.probe_pc || stop_inside || c.probe_touched))
                break;
        } else {
            if (count >= budget) break;
        }
        // Leaving the PC windows ends exactly one stretch.
        if (c.pc_windows) {
            if (outside_windows(*c.pc_windows, c.pc)) {
                if (!c.outside_window) {
                    c.outside_window = true;
                    c.left_window = true;
                    break;
                }
            } else {
                c.outside_window = false;
            }
        }
        auto found = block_at(c, bus, c.pc);
        if (!found) {
            settle();
            return std::unexpected(std::move(found.error()));
        }
        if (!found->block) break;
        const uint32_t b = *found->block, first = found->first, nops = found->ops;
        // What the stop planning found before this pass (a compiled run goes back to it).
        const uint32_t stop_count_before = stop_count;
        const bool stop_inside_before = stop_inside;
        (void)stop_count_before;
        (void)stop_inside_before;
        if constexpr (Probing) {
            if (count == stop_count) {
                auto [k, outside] = block_probe_span(c, b, c.probe_pc);
                stop_count = count + k;
                stop_inside = !outside;
            } else {
                stop_inside = true;
            }
        }
        // A countdown loop on itself runs its iterations at once, bounded by the next event,
        // the longest slice and the budget. Costs per iteration are the timed form's business,
        // so it steps them one by one.
        if constexpr (!Timed) {
            const BOp& op = c.blocks.ops[first];
            if (nops == 1 && !careful && op.op.kind == Kind::DecBr && Cond(op.op.x) == Cond::Ne && op.op.u == c.pc &&
                !op.slow && !op.hash_tail) {
                uint32_t& r = c.r[op.op.d & 15];
                uint64_t n = uint32_t(r - op.op.v);
                if (n == 0) n = uint64_t(1) << 32;
                const uint64_t deadline = bus.deadline();
                uint64_t room = deadline > now + 1 ? deadline - (now + 1) : 0;
                room = std::min<uint64_t>(room, bus.max_slice()) + 1;
                if (count != 0) room = room > 0 ? room - 1 : 0;
                const int64_t left = int64_t(budget) - int64_t(count) - (Probing ? 64 : 0);
                room = std::min<uint64_t>(room, left > 0 ? uint64_t(left) : 0);
                const uint64_t k = std::min(n, room);
                if (k != 0) {
                    r -= uint32_t(k);
                    if (n <= room) c.pc += op.len;
                    now += k - (count == 0 ? 1 : 0);
                    count += uint32_t(k);
                    careful = false;
                    if constexpr (Probing) {
                        stop_count = count;
                        stop_inside = true;
                    }
                    continue;
                }
            }
        }
        // Compiled code, when the block is hot and nothing careful is pending, or only a
        // redirect or a repeat loop that the block's code cannot reach. It may chain through
        // many blocks; the PC windows are checked per block, so they keep it off.
        if constexpr (!Timed) {
            if (c.jit_on && (!careful || only_construct(c)) && !c.pc_windows) {
                settle();
                jit::BlockAsk ask;
                ask.base = count != 0 ? 1 : 0;
                ask.room = stop_count - count;
                ask.left = budget - count;
                ask.careful = careful;
                // A probing stretch whose stop does not fall inside this block may go on block
                // after block while the code itself watches the probe pc.
                if constexpr (Probing) ask.skip_room = stop_inside ? 0 : budget - count;
                const jit::BlockRun jr = jit::run_block(c, bus, b, first, nops, ask);
                if (jr.again) {
                    stop_count = stop_count_before;
                    stop_inside = stop_inside_before;
                    continue;
                }
                if (jr.count != 0) {
                    count += jr.count;
                    if constexpr (Probing) {
                        if (jr.skipped) stop_count = count + c.probe_rest;
                        stop_inside = stop_inside_before;
                    }
                    careful = c.held_pair || !c.redirects.empty() || c.loop_end != 0 || c.brk_pending != 0;
                    if (jr.end || count >= budget) break;
                    continue;
                }
            }
        }
        // The block's ops, one by one.
        uint32_t pc = c.pc;
        const uint64_t gen = bus.ram_generation();
        const bool flash = in_flash_window(pc);
        bool stop = false;
        for (uint32_t i = 0; i < nops; ++i) {
            const BOp& op = c.blocks.ops[first + i];
            bool halt = int32_t(stop_count - count) <= 0;
            if (!halt && count != 0 && ++now >= bus.deadline()) {
                halt = true;
                event_due = true;
            }
            if (halt) {
                // Stopping between the halves of an ordered pair owes a break.
                if (i > 0 && !careful && c.blocks.ops[first + i - 1].paired) c.brk_pending = 1;
                stop = true;
                break;
            }
            const uint32_t next = pc + op.len;
            if constexpr (Timed) bus_fetch_cost(bus, pc);
            uint32_t done, to;
            uint8_t res = 0;
            if (careful || op.slow) {
                c.pc = pc;
                settle();
                res = exec_careful_op(c, bus, first + i, careful, next, stop_count - count);
                done = res & CAREFUL_INSNS;
                careful = (res & CAREFUL_NEXT) != 0;
                count += done;
                counted += done;
                to = c.pc;
            } else {
                Outcome o;
                if (is_rare_kind(op.op.kind)) {
                    c.pc = pc;
                    o = exec_rare(c, bus, op.op, next);
                } else {
                    o = exec_op(c, bus, op.op, pc, next);
                }
                done = 1;
                ++count;
                to = o.taken ? o.target : next;
            }
            if constexpr (Timed) {
                const uint32_t cost = block_op_cost(c, op, pc, to, done);
                if (cost > done) now += cost - done;
            }
            pc = to;
            if (res & (CAREFUL_LEAVE | CAREFUL_CUT)) {
                if (res & CAREFUL_CUT) event_due = true;
                stop = true;
                break;
            }
            if (to != next) break;
            if (!flash && !op.paired && bus.ram_generation() != gen) break;
        }
        c.pc = pc;
        if (stop) break;
        if constexpr (Probing) stop_inside = true;
        if (count >= budget) break;
    }
    settle();
    return StretchOk{count, event_due};
}

}  // namespace fast_detail

// Runs the core's code block after block for up to `budget` guest instructions (a pair counts
// two) and leaves pc at the next instruction to run, with every completed instruction counted
// in `executed`. Probing: the stretch stops at `probe_pc` or at the first block boundary where
// nothing more can be learned, keeping 64 instructions of the budget in hand. It ends early at
// the chip's next event, at an address without a block (the caller steps it), on leaving the PC
// windows, and when the careful tier asks to leave. With tracing on nothing runs.
template <bool Probing, ClockBus B>
StretchResult run_fast_in(Cpu& c, B& bus, uint32_t budget) {
    if (trace_on() || budget == 0) return StretchOk{};
    if (c.timing) return fast_detail::run<Probing, true>(c, bus, budget);
    return fast_detail::run<Probing, false>(c, bus, budget);
}

// The probing instance (the stretch runner) and the plain one (the machine's run loops).
template <ClockBus B>
StretchResult run_stretch(Cpu& c, B& bus, uint32_t budget) {
    return run_fast_in<true>(c, bus, budget);
}
template <ClockBus B>
StretchResult run_fast(Cpu& c, B& bus, uint32_t budget) {
    return run_fast_in<false>(c, bus, budget);
}

}  // namespace zt9::core

#include "jit/helpers.hpp"
#include "jit/run.hpp"
