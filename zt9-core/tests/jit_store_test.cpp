// The translator's store: hotness, the blocks it never compiles, the indirect-branch table,
// a full code region, reset, RAM code checks, chaining and the clock.
#include <gtest/gtest.h>

#include "jit/jit.hpp"
#include "jit/helpers.hpp"
#include "jit/run.hpp"
#include "zt9/core/fastloop.hpp"
#include "zt9/testkit/assembler.hpp"
#include "zt9/testkit/chip_bus.hpp"
#include "zt9/testkit/inject.hpp"

#include <string>
#include <vector>

using namespace zt9;
using namespace zt9::core;
using testkit::ChipBus;

namespace {

constexpr uint32_t FLASH = 0x2000000;
constexpr uint32_t RAMCODE = RAM_BASE + 0x1000;

std::vector<uint8_t> assemble(uint32_t base, const std::vector<std::string>& lines) {
    testkit::Assembler a(base);
    a.program(lines);
    auto b = a.assemble();
    b.resize(b.size() + 64, 0);
    return b;
}

struct Fixture {
    ChipBus bus;
    Cpu c{FLASH};
    explicit Fixture(uint32_t base, const std::vector<std::string>& lines) {
        bus.load(base, assemble(base, lines));
        c.pc = base;
        c.jit_on = true;
        c.jit_profile = true;
    }
    // The block at pc and the store's answer for one entry of it.
    jit::BlockCode enter(uint32_t pc, bool ram_itab = true) {
        auto b = block_at(c, bus, pc);
        EXPECT_TRUE(b && b->block);
        if (!c.jit) c.jit = Jit::make(c.jit_profile);
        jit::MemView v = jit::view_of(bus);
        return c.jit->entry(*b->block, b->first, std::span<const BOp>(c.blocks.ops.data() + b->first, b->ops), c.blocks.pairs,
                            pc, v, ram_itab, jit::helpers_of<ChipBus>(c.jit->profile));
    }
};

// A compiling core and an interpreting one run n instructions over their buses and end alike.
void run_alike(Cpu& c, ChipBus& bus, Cpu& ref, ChipBus& rbus, uint32_t n) {
    auto a = run_fast(c, bus, n);
    auto b = run_fast(ref, rbus, n);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->count, b->count);
    ASSERT_EQ(c.r, ref.r);
    ASSERT_EQ(c.pc, ref.pc);
    ASSERT_EQ(c.flags, ref.flags);
    ASSERT_EQ(bus.cycles, rbus.cycles);
}

const std::vector<std::string> LOOP = {"loop:", "r0 = r0 + 1", "r1 = r1 ^ r0", "if (--r7 != 0) goto loop", "r2 = 5",
                                       "stop:", "goto stop"};

}  // namespace

TEST(JitStore, TheThirtySecondEntryCompilesAndTheNextOnesReuseIt) {
    Fixture f(FLASH, LOOP);
    for (int i = 0; i < 31; ++i) EXPECT_EQ(f.enter(FLASH).state, 2) << i;
    EXPECT_EQ(f.c.jit->compiled, 0u);
    const jit::BlockCode code = f.enter(FLASH);
    ASSERT_NE(code.state, 2);
    EXPECT_EQ(code.state, 1);  // the whole block
    EXPECT_EQ(code.insns, 3u);
    EXPECT_GT(code.body, code.entry);
    EXPECT_EQ(f.c.jit->compiled, 1u);
    const jit::BlockCode again = f.enter(FLASH);
    EXPECT_EQ(again.entry, code.entry);
    EXPECT_EQ(f.c.jit->compiled, 1u);
    // A flash block is in the indirect-branch table from its compile on.
    EXPECT_TRUE(f.c.jit->itab_hit(FLASH));
}

TEST(JitStore, ABlockThatStartsWithACarefulOpIsNeverCompiled) {
    // The head of a pair whose second half may not run first (a register list) is held by the
    // careful tier.
    Fixture f(FLASH, {"r4 = r2  #", "[--sp] = {r4}", "goto 0"});
    auto b = block_at(f.c, f.bus, FLASH);
    ASSERT_TRUE(b && b->block);
    const BOp& first = f.c.blocks.ops[b->first];
    ASSERT_TRUE(first.slow && first.hash_tail && first.op.kind != Kind::Swap) << debug(first.op);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(f.enter(FLASH).state, 2);
    EXPECT_EQ(f.c.jit->blocks[*b->block].state, jit::BlockState::Never);
    EXPECT_EQ(f.c.jit->compiled, 0u);
}

TEST(JitStore, RamBlocksEnterTheTableOnlyWhenAsked) {
    for (bool ram_itab : {false, true}) {
        Fixture f(RAMCODE, LOOP);
        jit::BlockCode code;
        for (int i = 0; i < 32; ++i) code = f.enter(RAMCODE, ram_itab);
        ASSERT_NE(code.state, 2);
        EXPECT_EQ(f.c.jit->itab_hit(RAMCODE), ram_itab);
        EXPECT_EQ(f.c.jit->guards.size(), 1u);
    }
}

TEST(JitStore, AFullRegionMarksNewBlocksNeverWhileEarlierOnesKeepRunning) {
    Fixture f(FLASH, LOOP);
    for (int i = 0; i < 32; ++i) f.enter(FLASH);
    ASSERT_EQ(f.c.jit->compiled, 1u);
    f.c.jit->cache.limit_for_tests(f.c.jit->cache.used() + 8);
    const uint32_t stop = FLASH + f.c.blocks.records[0].bytes;  // "r2 = 5" begins the second block
    auto b2 = block_at(f.c, f.bus, stop);
    ASSERT_TRUE(b2 && b2->block);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(f.enter(stop).state, 2);
    EXPECT_EQ(f.c.jit->blocks[*b2->block].state, jit::BlockState::Never);
    // The first block still runs compiled.
    f.c.r[7] = 100;
    f.c.pc = FLASH;
    auto r = run_fast(f.c, f.bus, 50);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->count, 50u);
    EXPECT_GT(f.c.jit_insns, 40u);
}

TEST(JitStore, ResetEmptiesTheTableAndEveryBlockCountsAgain) {
    Fixture f(FLASH, LOOP);
    for (int i = 0; i < 32; ++i) f.enter(FLASH);
    ASSERT_TRUE(f.c.jit->itab_hit(FLASH));
    f.c.jit->reset();
    for (uint32_t i = 0; i < jit::ITAB_SIZE; ++i) {
        const jit::ITab& e = (*f.c.jit->itab)[i];
        ASSERT_EQ(e.pc, (2 * i) ^ 2);
        ASSERT_EQ(jit::itab_index(e.pc), i ^ 1);
        ASSERT_EQ(e.body, 0u);
    }
    EXPECT_EQ(f.c.jit->cache.used(), 0u);
    EXPECT_TRUE(f.c.jit->guards.empty());
    for (int i = 0; i < 31; ++i) EXPECT_EQ(f.enter(FLASH).state, 2);
    EXPECT_NE(f.enter(FLASH).state, 2);
}

TEST(JitStore, FlushingTheBlockStoreResetsTheTranslator) {
    Fixture f(FLASH, LOOP);
    for (int i = 0; i < 32; ++i) f.enter(FLASH);
    const uint64_t resets = f.c.jit->resets;
    flush_blocks(f.c);
    EXPECT_EQ(f.c.jit->resets, resets + 1);
    EXPECT_FALSE(f.c.jit->itab_hit(FLASH));
}

TEST(JitStore, CompiledRamCodeLeavesWhenItsBytesChange) {
    // The loop in RAM runs compiled, then its add becomes a subtract under it.
    Fixture f(RAMCODE, LOOP);
    Cpu ref(RAMCODE);
    ChipBus rbus = f.bus;
    f.c.r[7] = 0;  // 2^32 passes: never falls out
    ref.r[7] = 0;
    auto step = [&](uint32_t n) { run_alike(f.c, f.bus, ref, rbus, n); };
    step(1000);
    ASSERT_GT(f.c.jit_insns, 500u);
    const auto sub = assemble(RAMCODE, {"loop:", "r0 = r0 - 1"});
    for (ChipBus* b : {&f.bus, &rbus}) b->load(RAMCODE, std::span<const uint8_t>(sub.data(), 2));
    const uint64_t before = f.c.jit_insns;
    step(1000);
    step(1000);
    EXPECT_GT(f.c.jit_insns, before);  // the new code compiled in turn
}

TEST(JitRun, TheClockStandsAtTheLastInstructionAndABudgetOfZeroRunsNothing) {
    Fixture f(FLASH, LOOP);
    for (int i = 0; i < 32; ++i) f.enter(FLASH);
    const jit::BlockCode code = f.enter(FLASH);
    const jit::MemView v = jit::view_of(f.bus);
    f.c.r[7] = 1000;
    f.c.pc = FLASH;
    // The loop's back edge chains through a cell nobody has linked yet: the code leaves there.
    f.bus.cycles = 100;
    auto r0 = jit::run(code.entry, f.c, f.bus, v, 0, 10);
    EXPECT_EQ(r0.count, 3u);
    ASSERT_NE(r0.chain_cell, 0u);
    EXPECT_EQ(f.c.pc, FLASH);
    EXPECT_EQ(f.bus.cycles, 100u + 2);  // base 0: the clock moves by count - 1
    // Linked, the same exit goes straight on: three passes of three fit in ten.
    *reinterpret_cast<uint64_t*>(r0.chain_cell) = code.body;
    f.bus.cycles = 100;
    auto r = jit::run(code.entry, f.c, f.bus, v, 0, 10);
    EXPECT_EQ(r.count, 9u);
    EXPECT_EQ(r.chain_cell, 0u);
    EXPECT_EQ(f.bus.cycles, 100u + 8);
    EXPECT_EQ(f.c.pc, FLASH);
    // base 1 and the next event five cycles ahead: four instructions may run, so one pass.
    f.bus.next_event = f.bus.cycles + 5;
    auto r2 = jit::run(code.entry, f.c, f.bus, v, 1, 100);
    EXPECT_EQ(r2.count, 3u);
    EXPECT_EQ(f.bus.cycles, 108u + 3);
    // Deadline reached: nothing runs and the clock stays.
    f.bus.next_event = f.bus.cycles;
    auto r3 = jit::run(code.entry, f.c, f.bus, v, 1, 100);
    EXPECT_EQ(r3.count, 0u);
    EXPECT_EQ(f.bus.cycles, 111u);
}

TEST(JitRun, AnEmptyChainCellIsLeftThroughAndLinkedAfterwards) {
    Fixture f(FLASH, {"a:", "r0 = r0 + 1", "goto b", "b:", "r1 = r1 + 1", "goto a"});
    f.c.jit = Jit::make(f.c.jit_profile);
    f.c.jit->hot_entries = 1;
    auto r = run_fast(f.c, f.bus, 4);  // both blocks compile on their first entry
    ASSERT_TRUE(r);
    const uint64_t runs = f.c.jit_runs;
    auto r2 = run_fast(f.c, f.bus, 1000);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->count, 1000u);
    EXPECT_EQ(f.c.r[0] + f.c.r[1], 502u);  // one add in each block of two
    // Linked: one run covers the whole stretch.
    EXPECT_LE(f.c.jit_runs - runs, 2u);
}

namespace {

BOp bop(const Fast& f, bool slow = false) { return BOp{f, 4, slow, false, false}; }

}  // namespace

TEST(JitStore, AFinalIfBlockWithAnElsePartCompilesWithItsThenPartBehindIt) {
    // The block: two adds and an if-block with an else part, its then-part behind it. The full
    // variant covers all of it and is entered through the table; the pure one stops before the
    // if-block, or is empty when what comes before is not pure.
    const Fast ifb = mk::ifblk(3, OPND_IMM, FAM_BITTEST, false, true, 1, 8, 4);
    const std::vector<BOp> two_adds{bop(mk::addri(4, 4, 1)), bop(mk::addri(5, 5, 1))};
    struct Case {
        const char* name;
        std::vector<BOp> ops;
        std::optional<std::vector<BOp>> tail;
        uint32_t full_insns;
        uint8_t full_pure;
        uint32_t pure_insns;  // 0: no pure variant
        bool pure_is_full;
    };
    BOp head = bop(ifb, true);
    head.hash_tail = true;
    BOp ordered = bop(mk::addri(1, 1, 1));
    ordered.paired = ordered.hash_tail = true;
    const std::vector<Case> cases{
        {"then-part of two", {bop(mk::addri(1, 1, 1)), bop(mk::addri(2, 2, 1)), bop(ifb, true)}, two_adds, 5, 0, 2, false},
        {"empty then-part", {bop(mk::addri(1, 1, 1)), bop(mk::addri(2, 2, 1)), bop(ifb, true)}, std::vector<BOp>{}, 3, 0, 2,
         false},
        {"no then-part given", {bop(mk::addri(1, 1, 1)), bop(mk::addri(2, 2, 1)), bop(ifb, true)}, std::nullopt, 2, 1, 2,
         true},
        {"the if-block heads a pair", {bop(mk::addri(1, 1, 1)), bop(mk::addri(2, 2, 1)), head}, two_adds, 2, 1, 2, true},
        {"an ordered pair before it", {ordered, bop(mk::addri(2, 2, 1)), bop(ifb, true)}, two_adds, 5, 0, 0, false},
    };
    for (const Case& k : cases) {
        ChipBus bus;
        Cpu c(FLASH);
        c.jit = Jit::make(false);
        c.jit->hot_entries = 1;
        const uint32_t b = testkit::inject(c, FLASH, k.ops);
        const Block& rec = c.blocks.records[b];
        std::optional<std::span<const BOp>> tail;
        if (k.tail) tail = std::span<const BOp>(*k.tail);
        auto enter = [&](bool want_pure) {
            return c.jit->entry(b, rec.first, std::span<const BOp>(c.blocks.ops.data() + rec.first, rec.ops), c.blocks.pairs,
                                FLASH, jit::view_of(bus), true, jit::helpers_of<ChipBus>(), tail, want_pure);
        };
        const jit::BlockCode full = enter(false);
        ASSERT_NE(full.state, 2) << k.name;
        EXPECT_EQ(full.insns, k.full_insns) << k.name;
        EXPECT_EQ(full.state, 0) << k.name;
        EXPECT_EQ(full.pure, k.full_pure) << k.name;
        EXPECT_EQ(full.end_pc, FLASH + (k.full_insns == 2 ? 8u : 12u)) << k.name;
        const jit::BlockCode pure = enter(true);
        EXPECT_EQ(enter(false).entry, full.entry) << k.name;
        EXPECT_EQ(c.jit->compiled, 1u) << k.name;
        // The table holds the full variant only.
        EXPECT_EQ((*c.jit->itab)[jit::itab_index(FLASH)].body, full.body) << k.name;
        if (k.pure_insns == 0) {
            EXPECT_EQ(pure.state, 2) << k.name;
            continue;
        }
        ASSERT_NE(pure.state, 2) << k.name;
        EXPECT_EQ(pure.insns, k.pure_insns) << k.name;
        EXPECT_EQ(pure.pure, 1) << k.name;
        EXPECT_EQ(pure.end_pc, FLASH + 8) << k.name;
        EXPECT_EQ(pure.entry == full.entry, k.pure_is_full) << k.name;
    }
}

TEST(JitStore, AThenPartWhoseFetchEmptiedTheStoreIsDroppedAndThePassStartsAgain) {
    // Finding the then-part builds the next block; the flash view moved meanwhile, so the store
    // is emptied: nothing runs, the pass starts again at the same pc, and the blocks then build,
    // compile and run as the interpreter's.
    const std::vector<std::string> code = {"loop:",       "r3 = r3 + 1", "r0 = r3 & 1", "if (r0 == r1) {", "r4 = r4 + 1",
                                           "r5 = r5 ^ r3", "} else {",    "r6 = r6 + 1", "}",
                                           "if (--r7 != 0) goto loop",    "stop:",       "goto stop"};
    Fixture f(FLASH, code);
    Cpu ref(FLASH);
    ChipBus rbus = f.bus;
    f.c.jit = Jit::make(true);
    f.c.jit->hot_entries = 1;
    ref.no_jit = true;
    for (Cpu* c : {&f.c, &ref}) c->r[7] = 200;
    auto b = block_at(f.c, f.bus, FLASH);
    ASSERT_TRUE(b && b->block);
    ASSERT_EQ(f.c.blocks.ops[b->first + b->ops - 1].op.kind, Kind::IfBlk);
    ++f.bus.xip_generation;
    ++rbus.xip_generation;
    jit::BlockAsk ask;
    ask.room = 100;
    const jit::BlockRun r = jit::run_block(f.c, f.bus, *b->block, b->first, b->ops, ask);
    EXPECT_TRUE(r.again);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(f.c.pc, FLASH);
    EXPECT_EQ(f.c.executed, 0u);
    EXPECT_EQ(f.c.blocks.flushes, 1u);
    EXPECT_EQ(f.c.jit->compiled, 0u);
    run_alike(f.c, f.bus, ref, rbus, 2000);
    // Both paths ran, and the block with its then-part compiled.
    EXPECT_EQ(f.c.r[4], 100u);
    EXPECT_EQ(f.c.r[6], 100u);
    auto again = block_at(f.c, f.bus, FLASH);
    ASSERT_TRUE(again && again->block);
    const jit::BlockJit& rec = f.c.jit->blocks.at(*again->block);
    EXPECT_EQ(rec.state, jit::BlockState::Compiled);
    EXPECT_EQ(rec.full.insns, 3u + 2u);
    EXPECT_GT(f.c.jit_insns, 900u);
}

namespace {

// A bus with a device that moves time: a load of JUMP_AT skips the clock on to `gap` cycles
// before the next event (as an idle skip does, short of the event) and answers the clock; every
// eighth store to NEARER brings the next event to `near` cycles from now. Neither says that an
// event is due.
struct TimeBus : ChipBus {
    static constexpr uint32_t JUMP_AT = 0x10400, NEARER = 0x10404;
    uint64_t gap = 0, near = 0, stores = 0;
    uint32_t read32(uint32_t a) {
        if (a != JUMP_AT) return ChipBus::read32(a);
        if (gap != 0 && next_event > cycles + gap) cycles = next_event - gap;
        return uint32_t(cycles);
    }
    void write32(uint32_t a, uint32_t v) {
        if (a != NEARER) return ChipBus::write32(a, v);
        if (near != 0 && ++stores % 8 == 0) next_event = std::min(next_event, cycles + near);
    }
};

}  // namespace

TEST(JitRun, ATimeJumpOrANearerEventInABusAccessEndsTheRunWhereTheInterpreterStops) {
    // The loop's budget is reckoned when the code is entered; the device access inside it moves
    // the clock or the next event under it.
    struct Case {
        const char* what;
        uint64_t gap, near;
    };
    const Case cases[] = {{"time jump", 6, 0}, {"nearer event", 0, 9}, {"both", 30, 25}};
    const std::vector<std::string> prog = {"r9 = 0x10400", "loop:", "r1 = [r9+0]", "r2 = r2 + r1", "r3 = r3 + 1",
                                           "r4 = r4 ^ r2", "r5 = r5 + r4", "r6 = r6 - r3", "[r9+4] = r3",
                                           "r0 = r0 + 1", "r2 = r2 + r6", "r4 = r4 + 3", "if (--r7 != 0) goto loop",
                                           "stop:", "goto stop"};
    auto run_case = [&](const Case& k) {
        SCOPED_TRACE(k.what);
        TimeBus jbus, rbus;
        for (TimeBus* b : {&jbus, &rbus}) {
            b->load(FLASH, assemble(FLASH, prog));
            b->gap = k.gap;
            b->near = k.near;
            b->next_event = 5000;
        }
        Cpu c(FLASH), ref(FLASH);
        c.jit_on = true;
        c.jit_profile = true;
        c.jit = Jit::make(true);
        c.jit->hot_entries = 1;
        for (int i = 0; i < 60; ++i) {
            auto a = run_fast(c, jbus, 4000);
            auto b = run_fast(ref, rbus, 4000);
            ASSERT_TRUE(a && b);
            ASSERT_EQ(a->count, b->count) << "stretch " << i;
            ASSERT_EQ(a->event_due, b->event_due) << "stretch " << i;
            ASSERT_EQ(jbus.cycles, rbus.cycles) << "stretch " << i;
            ASSERT_EQ(c.r, ref.r) << "stretch " << i;
            ASSERT_EQ(c.pc, ref.pc) << "stretch " << i;
            // Between stretches the devices move on a cycle, and a due event makes the next.
            for (TimeBus* t : {&jbus, &rbus}) {
                ++t->cycles;
                if (t->cycles >= t->next_event) t->next_event = t->cycles + 3000 + 37 * uint64_t(i);
            }
        }
        EXPECT_GT(c.jit_insns, 300u);
        EXPECT_GT(ref.r[0], 50u);
    };
    for (const Case& k : cases) run_case(k);
}

namespace {

// A bus whose next event at `event` shows only once the clock stands a cycle before it (a device
// that tells of its event late): the compiled run was reckoned without it.
struct LateBus : ChipBus {
    uint64_t event = ~uint64_t(0);
    uint64_t deadline() const { return cycles + 1 >= event ? event : next_event; }
};

}  // namespace

TEST(JitRun, APairWithNoCycleLeftForItsSecondHalfIsLeftToTheBlockLoop) {
    // The event falls on the second half's cycle: the careful tier runs the head alone and stops;
    // the compiled code must leave before the pair with the clock at the instruction before it.
    struct Case {
        const char* what;
        std::vector<std::string> pair;  // halves that meet, the head marked
    };
    const Case cases[] = {
        {"native halves", {"r3 = r4  #", "r4 = r3"}},
        {"a half through the op helper", {"r1 = r2  #", "icfg = r1"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> prog = {"r0 = 1", "r5 = r5 + 1", "r6 = r6 + 2"};
        prog.insert(prog.end(), k.pair.begin(), k.pair.end());
        for (const char* s : {"r7 = r7 + 1", "stop:", "goto stop"}) prog.push_back(s);
        LateBus jbus, rbus;
        for (LateBus* b : {&jbus, &rbus}) {
            b->load(FLASH, assemble(FLASH, prog));
            b->cycles = 100;
            b->event = 100 + 3 + 1;  // the head runs at cycle 103 (the first instruction at 100)
        }
        Cpu c(FLASH), ref(FLASH);
        for (Cpu* x : {&c, &ref}) {
            x->r[2] = 0x300;
            x->r[3] = 3;
            x->r[4] = 4;
        }
        c.jit_on = true;
        c.jit_profile = true;
        c.jit = Jit::make(true);
        c.jit->hot_entries = 1;
        auto a = run_fast(c, jbus, 100);
        auto b = run_fast(ref, rbus, 100);
        ASSERT_TRUE(a && b);
        const BOp& pair = c.blocks.ops[3];
        ASSERT_EQ(pair.op.kind, Kind::Swap) << debug(pair.op);
        EXPECT_EQ(c.jit_insns, 3u) << "the compiled code left before the pair";
        EXPECT_EQ(a->count, b->count);
        EXPECT_EQ(a->event_due, b->event_due);
        EXPECT_TRUE(b->event_due);
        EXPECT_EQ(jbus.cycles, rbus.cycles);
        EXPECT_EQ(c.r, ref.r);
        EXPECT_EQ(c.pc, ref.pc);
        EXPECT_EQ(c.sr, ref.sr);
        EXPECT_EQ(bool(c.held_pair), bool(ref.held_pair));
        EXPECT_TRUE(ref.held_pair) << "the head ran alone";
        EXPECT_EQ(c.executed, ref.executed);
        // Once the event is past, both run on alike.
        for (LateBus* t : {&jbus, &rbus}) {
            ++t->cycles;
            t->event = ~uint64_t(0);
        }
        a = run_fast(c, jbus, 100);
        b = run_fast(ref, rbus, 100);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->count, b->count);
        EXPECT_EQ(jbus.cycles, rbus.cycles);
        EXPECT_EQ(c.r, ref.r);
        EXPECT_EQ(c.pc, ref.pc);
    }
}
