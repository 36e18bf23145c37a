// The run-time helpers of compiled code, once per bus type: loads and stores outside the inline
// windows, the operations compiled code hands over whole, and the check of a RAM block's bytes.
// Before touching a device they bring the clock to the cycle of the calling instruction; after
// it they tell the code, through the context's stop word, whether it must leave: the next
// event is due, RAM code or the flash view may have changed, or the core entered a state that
// only the careful tier runs (a held pair, a pending redirect, a repeat loop).
// Part of the block loop: zt9/core/fastloop.hpp includes this file after the loop itself, so
// that either may be included first.
#ifndef ZT9_CORE_FASTLOOP_HPP
#include "zt9/core/fastloop.hpp"
#elif !defined(ZT9_JIT_HELPERS_HPP)
#define ZT9_JIT_HELPERS_HPP

#include "jit/ctx.hpp"
#include "jit/jit.hpp"

#include <concepts>
#include <cstring>

namespace zt9::core::jit {

namespace helper_detail {

template <class B>
uint64_t xip_gen_of(const B& bus) {
    if constexpr (HasXipGeneration<B>)
        return bus.xip_generation;
    else
        return 0;
}

}  // namespace helper_detail

// Whether the bus keeps compiled code out for now (its loads or stores would stop the run in a
// way the inline windows do not see).
template <class B>
bool held(const B& bus) {
    if constexpr (requires { { bus.jit_hold() } -> std::same_as<bool>; })
        return bus.jit_hold();
    else
        return false;
}

namespace helper_detail {

// The instruction at run position p executes at the cycle start + base + p.
template <ClockBus B>
inline void charge(JitCtx* x, uint32_t p) {
    B& bus = *static_cast<B*>(x->bus);
    const uint32_t t = p + x->base;
    if (t > x->charged) {
        bus.now() += t - x->charged;
        x->charged = t;
    }
    if (x->cpu->probe_pc != 0) x->cpu->probe_touched = true;
}

// After a bus access: whether the code must leave after this op. The budget let it run up to
// position `last` at one cycle per position; when the bus moved its clock on by more (a time
// jump) or brought its next event nearer, the rest of the budget may reach past the event, and
// the block loop must reckon it again.
template <ClockBus B>
inline void after(JitCtx* x) {
    B& bus = *static_cast<B*>(x->bus);
    const Cpu& c = *x->cpu;
    const uint64_t rest = x->last > x->charged ? x->last - x->charged : 1;
    if (bus.now() + rest >= bus.deadline() || bus.ram_generation() != x->ram_gen || xip_gen_of(bus) != x->xip_gen ||
        c.held_pair || c.redirects.size() != x->redirects || c.loop_end != x->loop_end || held(bus))
        x->stop = 1;
    x->irq_state = 2;
}

// Before a pair whose head runs at run position p: the clock charged up to the head, and whether
// the next event leaves no cycle for the second half. Then the code leaves before the pair, which
// the block loop runs from the instruction before it: the charge is taken back.
template <ClockBus B>
inline bool no_room_for_pair(JitCtx* x, uint32_t p) {
    B& bus = *static_cast<B*>(x->bus);
    const uint64_t clock = bus.now();
    const uint32_t charged = x->charged;
    charge<B>(x, p);
    if (bus.now() + 1 < bus.deadline()) return false;
    bus.now() = clock;
    x->charged = charged;
    return true;
}

}  // namespace helper_detail

// The profiling instances (P) count each call in the core's helper statistics.
template <bool P>
inline void count_call(JitCtx* x, size_t helper) {
    if constexpr (P) x->cpu->profile_helper_count(helper);
}

template <ClockBus B, bool P>
ZT9_JIT_BODY uint32_t read_body(JitCtx* x, uint32_t addr, uint32_t p, uint32_t width) {
    count_call<P>(x, Cpu::HELPER_READ);
    helper_detail::charge<B>(x, p);
    B& bus = *static_cast<B*>(x->bus);
    const uint32_t v = width == 1 ? uint32_t(bus.read8(addr)) : width == 2 ? uint32_t(bus.read16(addr)) : bus.read32(addr);
    helper_detail::after<B>(x);
    return v;
}

template <ClockBus B, bool P>
ZT9_JIT_BODY void write_body(JitCtx* x, uint32_t addr, uint32_t value, uint32_t p, uint32_t width) {
    count_call<P>(x, Cpu::HELPER_WRITE);
    helper_detail::charge<B>(x, p);
    store(*static_cast<B*>(x->bus), width, addr, value);
    helper_detail::after<B>(x);
}

// An operation run by the interpreter's own code. Bit 32 of the result: control goes on at the
// pc in the low half; 0: it falls through.
template <ClockBus B, bool P>
ZT9_JIT_BODY uint64_t op_body(JitCtx* x, const Fast* op, uint32_t p, uint32_t next, uint32_t pc) {
    if constexpr (P) x->cpu->profile_helper_count(op->kind);
    helper_detail::charge<B>(x, p);
    Cpu& c = *x->cpu;
    c.pc = pc;
    const Outcome o = dispatch_op(c, *static_cast<B*>(x->bus), *op, next);
    helper_detail::after<B>(x);
    return o.taken ? (uint64_t(1) << 32 | o.target) : 0;
}

template <ClockBus B, bool P>
ZT9_JIT_BODY uint64_t swap_body(JitCtx* x, uint32_t index, uint32_t p, uint32_t next, uint32_t pc) {
    count_call<P>(x, Cpu::HELPER_SWAP);
    B& bus = *static_cast<B*>(x->bus);
    Cpu& c = *x->cpu;
    // The careful tier runs both halves at once only with a cycle left before the next event;
    // otherwise the block loop takes the pair from here.
    if (helper_detail::no_room_for_pair<B>(x, p)) return uint64_t(1) << SWAP_REFUSED_BIT;
    c.pc = pc;
    const uint64_t executed = c.executed;  // the run counts its instructions itself
    const uint8_t res = exec_careful_op(c, bus, index, false, next, 2);
    c.executed = executed;
    const uint32_t done = res & CAREFUL_INSNS;
    if (done == 2) x->charged = p + x->base + 1;  // the second half ran a cycle later
    if (res & CAREFUL_LEAVE) {
        x->end_stretch = 1;
        x->stop = 1;
    }
    helper_detail::after<B>(x);
    if (done != 2) return uint64_t(1) << SWAP_HEAD_BIT | c.pc;
    return c.pc != next ? (uint64_t(1) << SWAP_TAKEN_BIT | c.pc) : 0;
}

template <ClockBus B>
ZT9_JIT_BODY uint32_t pair_begin_body(JitCtx* x, uint32_t p) {
    // As the careful tier: both halves at once only with a cycle left before the next event.
    if (helper_detail::no_room_for_pair<B>(x, p)) return 1;
    x->pair_before = x->cpu->r;
    return 0;
}

template <ClockBus B>
ZT9_JIT_BODY void pair_body(JitCtx* x) {
    const bool pending = bus_irq_pending(*static_cast<B*>(x->bus));
    x->irq_state = pending ? 1 : 0;
    if (pending) {
        x->end_stretch = 1;
        x->stop = 1;
    }
}

template <ClockBus B, bool P>
ZT9_JIT_BODY uint32_t ram_ok_body(JitCtx* x, void* g) {
    count_call<P>(x, Cpu::HELPER_RAM_OK);
    B& bus = *static_cast<B*>(x->bus);
    RamGuard& guard = *static_cast<RamGuard*>(g);
    const uint32_t size = bus.ram_size();
    const uint32_t off = guard.pc - RAM_BASE;
    if (guard.pc < RAM_BASE || off >= size || guard.bytes.size() > uint64_t(size) - off) return 0;
    if (std::memcmp(bus.ram_bytes() + off, guard.bytes.data(), guard.bytes.size()) != 0) return 0;
    guard.gen = bus.ram_generation();
    return 1;
}

// The entries that generated code calls. On Windows each is a small crossing into the body,
// which the compiler keeps out of line there.
template <ClockBus B, bool P>
ZT9_JIT_ABI uint32_t h_read(JitCtx* x, uint32_t addr, uint32_t p, uint32_t width) {
    return read_body<B, P>(x, addr, p, width);
}
template <ClockBus B, bool P>
ZT9_JIT_ABI void h_write(JitCtx* x, uint32_t addr, uint32_t value, uint32_t p, uint32_t width) {
    write_body<B, P>(x, addr, value, p, width);
}
template <ClockBus B, bool P>
ZT9_JIT_ABI uint64_t h_op(JitCtx* x, const Fast* op, uint32_t p, uint32_t next, uint32_t pc) {
    return op_body<B, P>(x, op, p, next, pc);
}
template <ClockBus B, bool P>
ZT9_JIT_ABI uint64_t h_swap(JitCtx* x, uint32_t index, uint32_t p, uint32_t next, uint32_t pc) {
    return swap_body<B, P>(x, index, p, next, pc);
}
template <ClockBus B>
ZT9_JIT_ABI uint32_t h_pair_begin(JitCtx* x, uint32_t p) {
    return pair_begin_body<B>(x, p);
}
template <ClockBus B>
ZT9_JIT_ABI void h_pair(JitCtx* x) {
    pair_body<B>(x);
}
template <ClockBus B, bool P>
ZT9_JIT_ABI uint32_t h_ram_ok(JitCtx* x, void* g) {
    return ram_ok_body<B, P>(x, g);
}

// The helpers of a bus; `profile`: the instances that count their calls.
template <ClockBus B>
const Helpers& helpers_of(bool profile = false) {
    static const Helpers plain{&h_read<B, false>, &h_write<B, false>, &h_op<B, false>, &h_ram_ok<B, false>,
                               &h_swap<B, false>, &h_pair_begin<B>, &h_pair<B>};
    static const Helpers counting{&h_read<B, true>, &h_write<B, true>, &h_op<B, true>, &h_ram_ok<B, true>,
                                  &h_swap<B, true>, &h_pair_begin<B>, &h_pair<B>};
    return profile ? counting : plain;
}

}  // namespace zt9::core::jit

#endif
