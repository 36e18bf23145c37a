// What compiled code, its runner and its run-time helpers share: the memory view a core hands
// to the translator, the context record of one run, the helper table of a bus, and the offsets
// of the core's fields that generated code addresses directly.
//
// Conventions of generated code (every block, kept across chained blocks):
//   called as uint32_t code(Cpu*, JitCtx*, ram host, flash host, budget, ram code-word map),
//   returning the guest instructions it completed;
//   rbx = Cpu, rbp = JitCtx, r12 = RAM host, r13 = flash host, r15 = code-word map,
//   r14d = instructions completed in this run before the current block, [rsp] = the budget;
//   rax, rcx, rdx, rsi, rdi, r8-r11, xmm0, xmm1 are scratch; rsp is 16-byte aligned at calls.
#pragma once

#include "zt9/core/cpu.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zt9::core::jit {

// The guest memory compiled code reaches without a helper. A window of size 0 is never hit.
// The RAM bytes and size are those of the whole main RAM (the guards of RAM blocks compare them);
// `ram_window` says whether code may load and store them inline.
struct MemView {
    uint8_t* ram = nullptr;          // host bytes of guest ram_base
    const uint8_t* code = nullptr;   // one byte per RAM word, non-zero when it holds code
    const uint8_t* flash = nullptr;  // host bytes of guest flash_base (loads only); null: no window
    uint32_t ram_base = 0x1C00000;
    uint32_t ram_size = 0;
    uint32_t flash_base = 0x2000000;
    uint32_t flash_size = 0;
    bool ram_window = false;
};

// One run of compiled code. The field order is part of the code's conventions.
struct JitCtx {
    Cpu* cpu = nullptr;
    void* bus = nullptr;
    uint32_t base = 0;       // 1 when the stretch ran instructions before this run
    uint32_t charged = 0;    // the last run position already charged to the clock
    uint32_t stop = 0;       // non-zero: leave at the next check
    uint32_t irq_state = 2;  // read together with stop as one 64-bit word
    uint64_t chain_cell = 0; // the still-empty chain cell the code left through
    uint64_t ram_gen = 0;    // the RAM code generation at the start of the run
    uint64_t xip_gen = 0;    // the flash view's generation at the start of the run
    uint32_t end_stretch = 0;  // an interrupt source is pending after a pair: the stretch ends
    // The careful state at the start (a repeat loop may be active): helpers stop the code when
    // an op changes it.
    uint32_t loop_end = 0;
    uint32_t redirects = 0;
    // The if-block redirect recorded by code that left inside a then-part it compiled behind
    // the block: trigger (0 = none), target, start; the run adds it to the core's list.
    std::array<uint32_t, 3> redirect{};
    // The registers as they stood before the head of a pair compiled inline.
    std::array<uint32_t, 16> pair_before{};
    // The run position of the last instruction the budget allows (as `charged` counts them):
    // the code may run up to it unless a helper stops it.
    uint32_t last = 0;
};
static_assert(offsetof(JitCtx, stop) + 4 == offsetof(JitCtx, irq_state));

inline constexpr int32_t CTX_STOP = int32_t(offsetof(JitCtx, stop));
inline constexpr int32_t CTX_CHAIN_CELL = int32_t(offsetof(JitCtx, chain_cell));
inline constexpr int32_t CTX_RAM_GEN = int32_t(offsetof(JitCtx, ram_gen));
inline constexpr int32_t CTX_IRQ_STATE = int32_t(offsetof(JitCtx, irq_state));
inline constexpr int32_t CTX_PAIR_BEFORE = int32_t(offsetof(JitCtx, pair_before));
inline constexpr int32_t CTX_REDIRECT = int32_t(offsetof(JitCtx, redirect));

// Generated code follows the System V calling convention on every platform: the code cache's
// entry and every helper it calls are declared with it (on Windows the compiler then saves what
// the Windows convention keeps and the other does not, around each crossing).
#if defined(_WIN32)
#define ZT9_JIT_ABI __attribute__((sysv_abi))
#define ZT9_JIT_BODY [[gnu::noinline]]
#else
#define ZT9_JIT_ABI
#define ZT9_JIT_BODY
#endif

// The run-time helpers of one bus type (their addresses are immediates in generated code).
struct Helpers {
    uint32_t (ZT9_JIT_ABI *read)(JitCtx*, uint32_t addr, uint32_t pos, uint32_t width);
    void (ZT9_JIT_ABI *write)(JitCtx*, uint32_t addr, uint32_t value, uint32_t pos, uint32_t width);
    uint64_t (ZT9_JIT_ABI *op)(JitCtx*, const Fast* op, uint32_t pos, uint32_t next, uint32_t pc);
    uint32_t (ZT9_JIT_ABI *ram_ok)(JitCtx*, void* guard);
    // A pair (the Swap op at this index of the block store) run by the careful tier's own code.
    // Bit 32: go on at the low pc; bit 33: not run (no room for both halves before the next
    // event), leave before it; bit 34: only the head ran, leave at the low pc; 0: falls through.
    uint64_t (ZT9_JIT_ABI *swap)(JitCtx*, uint32_t index, uint32_t pos, uint32_t next, uint32_t pc);
    // Before a pair compiled inline, at its head's run position: 1 when no cycle is left before
    // the next event for the second half (the code leaves before the pair); else 0, with the
    // registers noted for the head's hold.
    uint32_t (ZT9_JIT_ABI *pair_begin)(JitCtx*, uint32_t pos);
    // After it, when stop or the interrupt state asks: an interrupt source pending ends the
    // stretch (stop is set); the interrupt state is then known.
    void (ZT9_JIT_ABI *pair)(JitCtx*);
};
inline constexpr uint32_t SWAP_TAKEN_BIT = 32, SWAP_REFUSED_BIT = 33, SWAP_HEAD_BIT = 34;

// Bus-independent helpers: the interpreter's ALU (value and flags), for ALU ops the decoder never
// makes.
ZT9_JIT_ABI uint32_t h_alu(Cpu* c, uint32_t op, uint32_t a, uint32_t b);
// The float unit's result for `op` (with the comparison flags of the minimum and maximum),
// `acc` the old destination.
ZT9_JIT_ABI uint32_t h_fpu(Cpu* c, uint32_t op, uint32_t a, uint32_t b, uint32_t acc);
// The operations that touch no device (interrupts off, reading the interrupt configuration):
// the core alone, no clock, no stop. Always 0 (control falls through).
ZT9_JIT_ABI uint64_t h_op_quiet(JitCtx* x, const Fast* op);
// The halves of a pair compiled inline: after the head, its register results are held and the
// registers go back to what they were before it; after the second half, the held lanes are
// merged over its results (the careful tier's own hold and merge).
ZT9_JIT_ABI void h_pair_hold(JitCtx* x, const Fast* head);
ZT9_JIT_ABI void h_pair_commit(Cpu* c);

// Offsets of the core's fields in the Cpu record.
struct CpuFields {
    int32_t r, pc, sp, flags, rets, brk_pending;
    // The probe of a probing stretch: the watched pc, the touched flag (a byte), the resume
    // count, and the snapshot of r0..r15 and sp.
    int32_t probe_pc, probe_touched, probe_rest, probe_snap;
};
const CpuFields& cpu_fields();

}  // namespace zt9::core::jit
