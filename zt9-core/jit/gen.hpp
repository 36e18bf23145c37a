// The code generator: the sequences block translation is made of, over the byte emitter.
// Guest registers, sp, pc and flags stay in the Cpu record (rbx); eax and ecx carry operands
// and results between sequences; loads and stores hit the RAM and flash windows inline and call
// the bus's helpers for everything else; exits leave through the shared epilogue, chain through
// cells the block loop links later, or look indirect targets up in the indirect-branch table.
#pragma once

#include "jit/ctx.hpp"
#include "jit/jit.hpp"
#include "jit/x64_asm.hpp"
#include "zt9/core/helpers.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace zt9::core::jit {

class Gen {
public:
    Gen(const MemView& mem, Kept& kept, const Helpers& h, const ITab* itab);

    x64::Asm a;
    const MemView& view;
    Kept& kept;
    const Helpers& h;
    const ITab* itab;
    x64::Asm::Label epilogue;
    const CpuFields& f;

    // Guest state.
    void ld_reg(uint8_t r, uint8_t g) { a.ld(r, x64::mem(x64::RBX, f.r + 4 * (g & 15))); }
    void st_reg(uint8_t r, uint8_t g) { a.st(x64::mem(x64::RBX, f.r + 4 * (g & 15)), r); }
    void st_reg_imm(uint8_t g, uint32_t v) { a.st_imm(x64::mem(x64::RBX, f.r + 4 * (g & 15)), v); }
    void ld_sp(uint8_t r) { a.ld(r, x64::mem(x64::RBX, f.sp)); }
    void st_sp(uint8_t r) { a.st(x64::mem(x64::RBX, f.sp), r); }
    void add_imm(uint8_t r, uint32_t v) {
        if (v != 0) a.alu_ri(x64::ADD, r, v);
    }
    // lea r32, [r14 + n]: the run position n instructions into the block.
    void idx(uint8_t r, uint32_t n) { a.lea(r, x64::mem(x64::R14, int32_t(n))); }
    // Calls a helper. Only a function of the code's own convention is taken: on Windows the
    // convention is part of the pointer's type, so a helper declared without ZT9_JIT_ABI does
    // not compile there.
    template <class R, class... A>
    void call(R(ZT9_JIT_ABI* fn)(A...)) {
        a.mov_ri64(x64::R11, uint64_t(reinterpret_cast<uintptr_t>(fn)));
        a.call_r(x64::R11);
    }

    // Memory: address in eax; loads give eax, stores take ecx. `n` is the op's index.
    void load(unsigned width, bool sgn, uint32_t n);
    void store(unsigned width, uint32_t n);

    // Flags of the last operation: add-style (all four, carry as `carry_cc`) and NZ (C, V kept).
    // zero_scratch before the operation whose x86 flags flags_full reads.
    void zero_scratch();
    void flags_full(uint8_t carry_cc);
    void flags_nz();
    // After an x86 shift by 1..31 (zero_scratch before it): N, Z, C from the shift, V kept.
    void flags_shift();

    // Jumps to `l` when the condition holds between eax (left) and ecx (right).
    void branch(Cond cond, x64::Asm::Label l);

    // Exits.
    void exit_imm(uint32_t pc, uint32_t n);
    void chain(uint32_t pc, uint32_t n);
    // Emitted at the start of every chain exit while set (the exit's pc and count): a pair whose
    // second half ends the block finishes the pair there.
    std::function<void(uint32_t pc, uint32_t n)> before_chain;
    // Emitted at the start of every indirect exit while set (the target in eax, which it must
    // keep); such an exit then also leaves when stop is set.
    std::function<void()> before_ind;
    // Target pc in eax; with `check`, a set stop leaves at it.
    void ind_brk(uint32_t n, bool check);
    // After an op that may have set stop: leave at np with n instructions counted (and, in
    // loop-skip code, the block's `left` instructions after np as the resume count).
    void check_stop(uint32_t np, uint32_t n, bool mark, uint32_t left = 0);
    // Inside a then-part compiled behind its if-block: after an op that may have set stop,
    // leave at pc with n instructions counted and the if-block's redirect (trigger, target,
    // start) recorded for the run to add to the core's list.
    void check_brk_pred(uint32_t pc, uint32_t n, uint32_t trigger, uint32_t target, uint32_t start,
                        uint32_t left = 0);
    // Where a careful construct ends (after a pair, at the end of a then-part): when stop is set
    // or the interrupt state is unknown, the pair helper asks the bus for a pending interrupt
    // source, which ends the stretch (it sets stop). The caller's stop check follows.
    void ask_pair();

    // Loop-skip code: the translation watches the probe pc of a probing stretch itself.
    // `probe_total`: the block's instruction count, in the resumable form's second emission.
    bool loop_skip = false;
    std::optional<uint32_t> probe_total;
    // At an exit with `left` instructions of the block after it: the resume count, so that the
    // stretch stops where the interpreter would (at the watched op, or the block's end).
    void rest(uint32_t left);
    // Before op j (j >= 1) of the second emission, at `pc`: when the stretch resumed here, leave
    // if the registers repeat the probe's snapshot, the probe was touched, or fewer than 64
    // instructions of budget would remain.
    void probe_point(uint32_t pc, uint32_t j);
    // Compares r0..r15 and sp with the probe's snapshot: jumps to `differ` at the first
    // difference, falls through when all are equal.
    void cmp_snapshot(x64::Asm::Label differ);

    // Frame scratch words.
    static constexpr int32_t ADDR_SLOT = 8;
    static constexpr int32_t VALUE_SLOT = 0x10;
    static constexpr int32_t RESUME_SLOT = 0x18;
};

}  // namespace zt9::core::jit
