// The block loop's hand-off to compiled code beyond plain stretches: probing stretches (the
// probe pc armed), careful stretches under a pending if-block redirect, and the helper counts of
// a profiling translator. Every case runs a compiled core and an interpreting one over the same
// hand-made blocks and wants the same state after the same instructions.
#include <gtest/gtest.h>

#include "jit/jit.hpp"
#include "zt9/core/fastloop.hpp"
#include "zt9/testkit/chip_bus.hpp"
#include "zt9/testkit/inject.hpp"

#include <string>
#include <utility>
#include <vector>

using namespace zt9;
using namespace zt9::core;
using testkit::ChipBus;

namespace {

constexpr uint32_t F = 0x2000000;

BOp op(const Fast& f, bool slow = false) { return BOp{f, 4, slow, false, false}; }

// Two cores over the same blocks: one compiling every block on its first entry, one
// interpreting.
struct Twin {
    ChipBus jbus, rbus;
    Cpu jit{F}, ref{F};
    explicit Twin(const std::vector<std::pair<uint32_t, std::vector<BOp>>>& blocks, bool profile = false) {
        for (Cpu* c : {&jit, &ref})
            for (const auto& [pc, ops] : blocks) testkit::inject_all(*c, pc, ops);
        jit.jit_on = true;
        jit.jit_profile = profile;
        jit.jit = Jit::make(profile);
        jit.jit->hot_entries = 1;
        ref.no_jit = true;
    }
    void set(auto&& f) {
        f(jit);
        f(ref);
    }
    // Both run a plain stretch of n; the two must agree.
    void both(uint32_t n) {
        auto a = run_fast(jit, jbus, n);
        auto b = run_fast(ref, rbus, n);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->count, b->count);
        same();
    }
    // The interpreter runs as many instructions as the compiled core did; the two must agree.
    void catch_up(uint32_t n) {
        auto r = run_fast(ref, rbus, n);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->count, n);
        same();
    }
    void same() {
        EXPECT_EQ(jit.pc, ref.pc);
        EXPECT_EQ(jit.r, ref.r);
        EXPECT_EQ(jit.flags, ref.flags);
        EXPECT_EQ(jit.sp, ref.sp);
        EXPECT_EQ(jit.executed, ref.executed);
        EXPECT_EQ(jit.redirects, ref.redirects);
        EXPECT_EQ(jbus.cycles, rbus.cycles);
        EXPECT_EQ(jbus.ram, rbus.ram);
    }
};

// A loop over three blocks: A (2 instructions), B (3), C (a countdown back to A); past it a
// block that spins on itself.
constexpr uint32_t A = F, B = F + 8, C = F + 20, HALT = F + 24;
std::vector<std::pair<uint32_t, std::vector<BOp>>> three_blocks() {
    return {{A, {op(mk::addri(0, 0, 1)), op(mk::go(B))}},
            {B, {op(mk::addri(1, 1, 1)), op(mk::addri(2, 2, 3)), op(mk::go(C))}},
            {C, {op(mk::decbr(7, Cond::Ne, 0, A))}},
            {HALT, {op(mk::go(HALT))}}};
}

}  // namespace

TEST(JitStretch, CompiledCodeRunsAProbingStretchOnToTheProbePc) {
    // The interpreter ends a probing stretch at the first block boundary where its stop count
    // falls; compiled blocks go on block after block until the probe pc starts a block.
    Twin shown(three_blocks());
    shown.ref.probe_pc = C;
    shown.ref.r[7] = 50;
    auto first = run_stretch(shown.ref, shown.rbus, 1000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->count, 2u);
    EXPECT_EQ(shown.ref.pc, B);

    Twin t(three_blocks());
    t.set([](Cpu& c) { c.r[7] = 50; });
    t.jit.probe_pc = C;
    for (int i = 0; i < 20; ++i) {
        auto r = run_stretch(t.jit, t.jbus, 1000);
        ASSERT_TRUE(r);
        EXPECT_EQ(t.jit.pc, C) << i;
        EXPECT_EQ(r->count, i == 0 ? 5u : 6u) << i;
        t.catch_up(r->count);
    }
    EXPECT_GT(t.jit.jit->compiled, 2u);
}

TEST(JitStretch, AProbeInsideACompiledBlockStopsExactlyThere) {
    struct Case {
        const char* name;
        uint32_t probe, count;
    };
    for (const Case& k : {Case{"second instruction of B", B + 4, 3}, Case{"its last", B + 8, 4},
                          Case{"start of A, where the stop count falls", A, 6}}) {
        Twin t(three_blocks());
        t.set([&](Cpu& c) {
            c.r[7] = 50;
            c.probe_pc = k.probe;
        });
        // A first stretch warms the blocks up (each compiles on its first entry).
        auto w = run_stretch(t.jit, t.jbus, 1000);
        ASSERT_TRUE(w) << k.name;
        t.catch_up(w->count);
        t.jit.pc = t.ref.pc = A;
        auto r = run_stretch(t.jit, t.jbus, 1000);
        ASSERT_TRUE(r) << k.name;
        EXPECT_EQ(t.jit.pc, k.probe) << k.name;
        EXPECT_EQ(r->count, k.count) << k.name;
        t.catch_up(r->count);
    }
}

TEST(JitStretch, ABlockRunsCompiledWhileAnIfBlockRedirectIsPending) {
    // X's if-block holds (r0 == 0): the then-part T1, T2 runs with the redirect to End pending
    // at its end; the else-part E never runs. T1 and T2 stop short of the redirect's trigger, so
    // their compiled code runs under it, and the redirect applies where T2 leaves.
    constexpr uint32_t X = F + 0x100, T1 = X + 8, T2 = T1 + 8, E = T2 + 8, END = E + 8, OUT = END + 4;
    const Fast ifb = mk::ifblk(0, OPND_IMM, 0, false, true, 0, uint16_t(E - T1), uint16_t(END - E));
    Twin t({{X, {op(mk::addri(3, 3, 1)), op(ifb, true)}},
            {T1, {op(mk::addri(1, 1, 1)), op(mk::go(T2))}},
            {T2, {op(mk::addri(2, 2, 1)), op(mk::go(E))}},
            {E, {op(mk::addri(4, 4, 1)), op(mk::go(END))}},
            {END, {op(mk::decbr(7, Cond::Ne, 0, X))}},
            {OUT, {op(mk::go(OUT))}}},
           true);
    t.set([](Cpu& c) {
        c.pc = X;
        c.r[7] = 100000;
    });
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        t.both(1 + uint32_t(i * 37) % 97);  // stretches that end anywhere in the loop
    }
    EXPECT_EQ(t.ref.r[4], 0u);
    EXPECT_GT(t.ref.r[2], 500u);
    // Per pass 6 instructions: the if-block interpreted, the rest compiled, T1 and T2 with the
    // redirect pending.
    const uint64_t passes = t.ref.r[2];
    EXPECT_GE(t.jit.jit_insns, 4 * (passes - 4));
}

TEST(JitStretch, AProfilingTranslatorCountsItsHelperCalls) {
    // A load through the memory helper (this bus gives compiled code no inline window) and a
    // pushed and popped system register through the op helper, 40 passes.
    constexpr uint32_t L = F + 0x200, OUT = L + 20;
    auto blocks = [&] {
        return std::vector<std::pair<uint32_t, std::vector<BOp>>>{
            {L,
             {op(mk::ld(5, 6, 0, 4, false)), op(mk::mask_op(Kind::PushSregs, 1u << 5)),
              op(mk::mask_op(Kind::PopSregs, 1u << 5)), op(mk::addri(0, 0, 1)), op(mk::decbr(7, Cond::Ne, 0, L))}},
            {OUT, {op(mk::go(OUT))}}};
    };
    for (bool profile : {false, true}) {
        Twin t(blocks(), profile);
        t.set([](Cpu& c) {
            c.pc = L;
            c.r[6] = RAM_BASE + 0x100;
            c.r[7] = 40;
            c.sp = RAM_BASE + 0x8000;
        });
        auto a = run_fast(t.jit, t.jbus, 200);
        ASSERT_TRUE(a);
        t.catch_up(a->count);
        EXPECT_EQ(t.jit.pc, OUT);
        const auto counts = t.jit.helper_counts();
        if (!profile) {
            EXPECT_TRUE(counts.empty());
            EXPECT_EQ(t.jit.jit_runs, 0u);
            continue;
        }
        // Every pass ran compiled (the block compiles on its first entry).
        const std::vector<std::pair<std::string, uint64_t>> want{
            {"h_op:PopSregs", 40}, {"h_op:PushSregs", 40}, {"h_read", 40}};
        EXPECT_EQ(counts, want);
        EXPECT_EQ(t.jit.jit_insns, 200u);
    }
}

namespace {

// A translator with loop-skip code: a probing stretch may go on block after block, the code
// watching the probe pc itself.
void loop_skip(Twin& t) { t.jit.jit->loop_skip = 1; }

void arm(Cpu& c, uint32_t probe) {
    c.probe_pc = probe;
    c.probe_touched = false;
    std::copy(c.r.begin(), c.r.end(), c.probe_snap.begin());
    c.probe_snap[16] = c.sp;
}

}  // namespace

TEST(JitLoopSkip, AProbingStretchEndsWhereTheStateRepeatsTheSnapshot) {
    // Two blocks that undo each other: back at W1 every register repeats the snapshot taken
    // there, and the stretch ends; a snapshot that never repeats runs to the budget's margin.
    constexpr uint32_t W1 = F + 0x300, W2 = W1 + 8;
    for (bool repeats : {true, false}) {
        Twin t({{W1, {op(mk::addri(1, 1, 1)), op(mk::go(W2))}}, {W2, {op(mk::addri(1, 1, uint32_t(-1))), op(mk::go(W1))}}},
               true);
        loop_skip(t);
        t.set([](Cpu& c) { c.pc = W1; });
        // The blocks compile on their first entries.
        ASSERT_TRUE(run_fast(t.jit, t.jbus, 4));
        t.catch_up(4);
        arm(t.jit, W1);
        if (!repeats) t.jit.probe_snap[1] = 99;
        auto r = run_stretch(t.jit, t.jbus, 1000);
        ASSERT_TRUE(r);
        EXPECT_EQ(t.jit.pc, W1) << repeats;
        if (repeats)
            EXPECT_EQ(r->count, 4u);
        else
            EXPECT_GE(r->count, 1000u - 64 - 4);
        EXPECT_LE(r->count, 1000u - 64 + 4);
        t.catch_up(r->count);
        EXPECT_EQ(t.jit.jit_insns, 4 + r->count) << "all of it compiled";
    }
}

TEST(JitLoopSkip, AWatchedPcInsideABlockIsReachedByResumingThere) {
    // The loop's block holds the watched pc at its last op, where the state repeats the
    // snapshot. A chained entry resumes there in the form that can, and leaves at it; a block
    // that cannot resume (an ordered pair) leaves at its start and is interpreted up to the pc.
    constexpr uint32_t R = F + 0x400;
    for (bool resumable : {true, false}) {
        BOp first = op(mk::addri(1, 1, 1));
        if (!resumable) first.paired = first.hash_tail = true;
        Twin t({{R, {first, op(mk::addri(3, 3, 0)), op(mk::addri(1, 1, uint32_t(-1))), op(mk::go(R))}}}, true);
        loop_skip(t);
        // From the loop's back edge (a block of its own at the watched pc); twice first, so that
        // the back edge's chain is linked.
        for (int i = 0; i < 3; ++i) {
            t.set([](Cpu& c) { c.pc = R + 12; });
            if (i == 2) break;
            ASSERT_TRUE(run_fast(t.jit, t.jbus, 5));
            t.catch_up(5);
        }
        const uint64_t before = t.jit.jit_insns;
        arm(t.jit, R + 12);
        auto r = run_stretch(t.jit, t.jbus, 1000);
        ASSERT_TRUE(r);
        EXPECT_EQ(t.jit.pc, R + 12) << resumable;
        EXPECT_EQ(r->count, 4u) << resumable;
        EXPECT_EQ(t.jit.jit_insns - before, resumable ? 4u : 1u) << resumable;
        t.catch_up(r->count);
    }
}

TEST(JitLoopSkip, AStopInsideABlockStillEndsTheStretchAtTheBlocksEnd) {
    // A store into a word marked as code stops the compiled run right after it; the stretch
    // goes on with the rest of the block and ends at its end, as the interpreter's does.
    constexpr uint32_t S = F + 0x500, T = S + 20;
    Twin t({{S,
             {op(mk::addri(0, 0, 1)), op(mk::st(1, 6, 0, 4)), op(mk::addri(2, 2, 1)), op(mk::addri(3, 3, 1)),
              op(mk::go(T))}},
            {T, {op(mk::go(S))}}},
           true);
    loop_skip(t);
    t.set([](Cpu& c) {
        c.pc = S;
        c.r[6] = RAM_BASE + 0x40;
    });
    for (ChipBus* b : {&t.jbus, &t.rbus}) b->mark_code(RAM_BASE + 0x40, 4);
    ASSERT_TRUE(run_fast(t.jit, t.jbus, 6));
    t.catch_up(6);
    arm(t.jit, F + 0x900);  // a pc the loop never reaches
    auto r = run_stretch(t.jit, t.jbus, 1000);
    ASSERT_TRUE(r);
    EXPECT_EQ(t.jit.pc, T);
    EXPECT_EQ(r->count, 5u);
    t.catch_up(r->count);
}

namespace {

// A loop whose block X ends in an if-block with an else part: its then-part T (`then_ops`, a
// straight run) and the else part E (one add) lie behind it, END counts the passes down. The
// then-part runs on passes where r3 becomes even.
constexpr uint32_t X = F + 0x600, T = X + 8;
struct IfLoop {
    std::vector<std::pair<uint32_t, std::vector<BOp>>> blocks;
    uint32_t then_end, end, out;
};
IfLoop if_loop(const std::vector<BOp>& then_ops) {
    IfLoop l;
    l.then_end = T + 4 * uint32_t(then_ops.size());
    l.end = l.then_end + 4;
    l.out = l.end + 4;
    const Fast ifb = mk::ifblk(3, OPND_IMM, FAM_BITTEST, false, true, 1, uint16_t(l.then_end - T), 4);
    std::vector<BOp> rest = then_ops;
    rest.push_back(op(mk::addri(6, 6, 1)));
    rest.push_back(op(mk::decbr(7, Cond::Ne, 0, X)));
    l.blocks = {{X, {op(mk::addri(3, 3, 1)), op(ifb, true)}}, {T, rest}, {l.out, {op(mk::go(l.out))}}};
    return l;
}

}  // namespace

TEST(JitThen, TheThenPartRunsCompiledBehindItsIfBlockOnBothPaths) {
    const IfLoop l = if_loop({op(mk::addri(4, 4, 1)), op(mk::alu3i(5, 5, 0x55, Op::Xor)), op(mk::addri(8, 8, 2))});
    Twin t(l.blocks, true);
    t.set([](Cpu& c) {
        c.pc = X;
        c.r[7] = 100000;
    });
    uint32_t slices = 0;
    for (int i = 0; i < 100; ++i, ++slices) {
        SCOPED_TRACE(i);
        t.both(1 + uint32_t(i * 37) % 97);  // stretches that end anywhere in the loop
    }
    EXPECT_GT(t.ref.r[4], 300u);
    EXPECT_GT(t.ref.r[6], 300u);
    // X's code covers the block and its then-part; its else path chains to E.
    const jit::BlockJit& rec = t.jit.jit->blocks.at(t.jit.blocks.slot_index[slot_of(X)] - 1);
    EXPECT_EQ(rec.full.insns, 2u + 3u);
    EXPECT_EQ(rec.pure.insns, 1u);
    // Only where a stretch's end cuts a pass short does the block loop interpret.
    EXPECT_GE(t.jit.jit_insns + 6 * slices, t.jit.executed);
}

TEST(JitThen, AStopInsideTheThenPartLeavesTheIfBlocksRedirectForTheCarefulTier) {
    // The then-part's first op makes the code leave right after it: the run records the redirect
    // the if-block leaves, so the careful tier runs the rest of the then-part and goes on past
    // the else part, exactly as the interpreter. An interrupt source pending as the then-part
    // ends ends the stretch there, as in the careful tier.
    constexpr uint32_t WORD = RAM_BASE + 0x40;
    enum class At { BlockStart, AfterFirst, PastElse };
    struct Case {
        const char* name;
        Fast first;
        bool pending;  // an interrupt source pending during the pass
        At at;         // where the pass's stretch of 6 ends
        uint32_t compiled;
    };
    for (const Case& k :
         {// X, the if-block and the store compiled; the rest of the then-part interpreted under
          // the redirect; END compiled.
          Case{"a store to a word holding code", mk::st(9, 8, 0, 4), false, At::BlockStart, 4},
          // Interrupts turned on with a source pending: the next event is due at once.
          Case{"interrupts on with a source pending", mk::setie(true), true, At::AfterFirst, 3},
          Case{"a source pending as the then-part ends", mk::addri(9, 9, 1), true, At::PastElse, 5}}) {
        const IfLoop l = if_loop({op(k.first), op(mk::addri(4, 4, 1)), op(mk::addri(5, 5, 1))});
        Twin t(l.blocks, true);
        for (ChipBus* b : {&t.jbus, &t.rbus}) b->mark_code(WORD, 4);
        t.set([&](Cpu& c) {
            c.pc = X;
            c.r[7] = 100000;
            c.r[8] = WORD;
        });
        SCOPED_TRACE(k.name);
        // Warm up: every block compiles on its first entry.
        for (int i = 0; i < 4; ++i) t.both(40);
        // One pass through the then-part, from X with r3 odd.
        t.set([](Cpu& c) {
            c.pc = X;
            c.r[3] = 1;
        });
        if (k.pending)
            for (ChipBus* b : {&t.jbus, &t.rbus}) b->pending_irq = true;
        const uint64_t before = t.jit.jit_insns;
        t.both(6);
        EXPECT_EQ(t.jit.jit_insns - before, k.compiled) << k.name;
        switch (k.at) {
        case At::BlockStart: EXPECT_EQ(t.jit.pc, X) << k.name; break;
        case At::AfterFirst:
            EXPECT_EQ(t.jit.pc, T + 4) << k.name;
            EXPECT_EQ(t.jit.redirects, (std::vector<Redirect>{{l.then_end, l.end, T}})) << k.name;
            break;
        case At::PastElse:
            EXPECT_EQ(t.jit.pc, l.end) << k.name;
            EXPECT_TRUE(t.jit.redirects.empty()) << k.name;
            break;
        }
        for (ChipBus* bus : {&t.jbus, &t.rbus}) {
            bus->pending_irq = false;
            bus->next_event = ~uint64_t{0};
        }
        // The careful tier finishes what the code left.
        for (int i = 0; i < 20; ++i) t.both(1 + uint32_t(i * 7) % 23);
    }
}

TEST(JitThen, CarefulStretchesTakeThePureVariantAndPlainOnesTheFull) {
    // While a repeat loop over the blocks is active every pass is careful: X's pure variant (the
    // add before the if-block) runs compiled and the if-block is interpreted. Once the loop ends,
    // the full variant runs the block with its then-part.
    const IfLoop l = if_loop({op(mk::addri(4, 4, 1))});
    Twin t(l.blocks, true);
    constexpr uint32_t LOOPS = 60, PASSES = 50;
    t.set([&](Cpu& c) {
        c.pc = X;
        c.r[7] = PASSES;
        c.loop_start = X;
        c.loop_end = l.end;
        c.loop_count = LOOPS;
    });
    uint64_t careful_compiled = 0;
    while (t.jit.pc != l.out) {
        const bool careful = t.jit.loop_end != 0;
        const uint64_t before = t.jit.jit_insns;
        t.both(5);
        if (careful) careful_compiled += t.jit.jit_insns - before;
        ASSERT_LT(t.jit.executed, 10000u);
    }
    const jit::BlockJit& rec = t.jit.jit->blocks.at(t.jit.blocks.slot_index[slot_of(X)] - 1);
    EXPECT_EQ(rec.pure.insns, 1u);
    EXPECT_EQ(rec.full.insns, 3u);
    // Each careful pass ran X's add compiled.
    EXPECT_GE(careful_compiled, LOOPS - 1);
    // The plain passes ran compiled whole, but where a stretch's end cut them.
    EXPECT_GE(t.jit.jit_insns, careful_compiled + 3 * (PASSES - 1));
}

TEST(JitThen, AStretchTooShortForTheThenPartRunsTheOpsBeforeTheIfBlock) {
    // X's full code needs room for the block and its then-part; with less left, plain and
    // probing stretches run its pure variant (the add before the if-block) and interpret on.
    const IfLoop l = if_loop({op(mk::addri(4, 4, 1)), op(mk::addri(5, 5, 1))});
    for (bool probing : {false, true}) {
        Twin t(l.blocks, true);
        t.set([](Cpu& c) {
            c.pc = X;
            c.r[7] = 1000;
        });
        auto warm = run_fast(t.jit, t.jbus, 40);
        ASSERT_TRUE(warm);
        t.catch_up(warm->count);
        t.set([](Cpu& c) {
            c.pc = X;
            c.r[3] = 1;
        });
        const uint64_t before = t.jit.jit_insns;
        uint32_t n = 0;
        if (probing) {
            // The probe's stop falls at X's end: two instructions.
            t.jit.probe_pc = F + 0x900;
            auto r = run_stretch(t.jit, t.jbus, 1000);
            ASSERT_TRUE(r);
            n = r->count;
            EXPECT_EQ(n, 2u);
        } else {
            auto r = run_fast(t.jit, t.jbus, 3);
            ASSERT_TRUE(r);
            n = r->count;
            EXPECT_EQ(n, 3u);
        }
        EXPECT_EQ(t.jit.jit_insns - before, 1u) << probing;
        t.catch_up(n);
    }
}

TEST(JitStretch, AStopBetweenTheTwoOfAnOrderedPairOwesNoBreakWhereTheStretchGoesOn) {
    // The pair's first stores to a word holding code, so the compiled code leaves right after it;
    // the stretch goes on into the second as the interpreter's does, and with an interrupt source
    // pending it does not end there for a break that is not owed.
    constexpr uint32_t P = F + 0x700, WORD = RAM_BASE + 0x40;
    BOp first = op(mk::st(9, 8, 0, 4));
    first.paired = first.hash_tail = true;
    Twin t({{P, {op(mk::addri(3, 3, 1)), first, op(mk::addri(1, 1, 1)), op(mk::decbr(7, Cond::Ne, 0, P))}},
            {P + 16, {op(mk::go(P + 16))}}},
           true);
    for (ChipBus* b : {&t.jbus, &t.rbus}) {
        b->mark_code(WORD, 4);
        b->pending_irq = true;
    }
    t.set([](Cpu& c) {
        c.pc = P;
        c.r[7] = 1000;
        c.r[8] = WORD;
    });
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        t.both(37);
        EXPECT_EQ(t.jit.brk_pending, t.ref.brk_pending);
    }
    EXPECT_GT(t.jit.jit_insns, 200u);
    // A probing stretch whose budget ends right after the first owes the break there, as the
    // interpreter's stretch stopping there does.
    t.set([](Cpu& c) { c.pc = P; });
    t.jit.probe_pc = F + 0x900;
    auto a = run_stretch(t.jit, t.jbus, 2);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->count, 2u);
    EXPECT_EQ(t.jit.brk_pending, 1u);
    t.catch_up(2);
    EXPECT_EQ(t.jit.brk_pending, t.ref.brk_pending);
}
