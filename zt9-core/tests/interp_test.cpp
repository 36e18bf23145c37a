// The single-step interpreter: fetch caches, operation semantics, routes, costs.
#include <gtest/gtest.h>

#include "zt9/core/interp.hpp"
#include "zt9/testkit/assembler.hpp"
#include "zt9/testkit/encode.hpp"
#include "zt9/testkit/flat_bus.hpp"

using namespace zt9;
using namespace zt9::core;

namespace {
// The base for code that runs from RAM. The flash tests use 0x2000000, because fetch checks the
// two ranges in different ways.
constexpr uint32_t RAM = 0x1C00000;

// A program in memory and a Cpu ready to run it: the lines are assembled for `base` and loaded
// there, and the Cpu starts at the first one. The stack starts in the middle of the 1 MiB, far
// above the code. sp and ssp start equal, so the program begins on the supervisor stack.
struct Rig {
    testkit::FlatBus bus{RAM, 1u << 20};
    Cpu cpu{RAM};
    explicit Rig(const std::vector<std::string>& lines, uint32_t base = RAM) : bus(base, 1u << 20), cpu(base) {
        bus.load(base, testkit::assemble(base, lines));
        cpu.sp = cpu.ssp = base + 0x80000;
    }
    // Stops at the first failing step. ASSERT_TRUE leaves only this helper, so the calling test
    // still goes on to its own checks.
    void steps(int n) {
        for (int i = 0; i < n; ++i) {
            auto r = step_one(cpu, bus);
            ASSERT_TRUE(r) << r.error().debug();
        }
    }
};

// Executes one pre-decoded operation without a fetch. Registers and flags come back through `c`;
// the bus lives only for this call, so memory writes are lost.
Outcome run(Cpu& c, const Fast& op) {
    testkit::FlatBus bus(RAM, 1u << 16);
    return exec_op(c, bus, op, c.pc, c.pc + 4);
}
}  // namespace

TEST(Interp, StraightLineArithmeticAndBranches) {
    Rig g({"r0 = 10", "r1 = 0", "loop:", "r1 = r1 + r0", "r0 = r0 + -1", "if (r0 != 0) goto loop", "r2 = r1"});
    // Two set-up instructions, ten passes of three and the final copy make 33 steps. The sum is 10
    // + 9 + ... + 1 = 55.
    g.steps(2 + 3 * 10 + 1);
    EXPECT_EQ(g.cpu.r[1], 55u);
    EXPECT_EQ(g.cpu.r[2], 55u);
    EXPECT_EQ(g.cpu.executed, 33u);
}

TEST(Interp, CallReturnAndStackLists) {
    Rig g({"r4 = 7", "call f", "r2 = r4", "f:", "[--sp] = {rets, r4}", "r4 = 1", "{rets, r4} = [sp++]", "rts"});
    uint32_t sp0 = g.cpu.sp;
    // The order is r4 = 7, call, push, r4 = 1, pop, rts, r2 = r4. r2 is 7 only if the pop undoes
    // the 1 written inside f. The count must be exact, as an eighth step would run into f again.
    g.steps(7);
    EXPECT_EQ(g.cpu.r[2], 7u);
    EXPECT_EQ(g.cpu.sp, sp0);
}

TEST(Interp, RepeatLoopRunsItsBodyCountTimes) {
    Rig g({"r0 = 3", "r1 = 0", "rep 2 r0 {", "r1 += 5", "r2 = r1"});
    // Three instructions up to and including rep, three passes of the body, then the copy. Going
    // back to the start of the body is not a step of its own.
    g.steps(3 + 3 + 1);
    EXPECT_EQ(g.cpu.r[1], 15u);
    EXPECT_EQ(g.cpu.r[2], 15u);
    EXPECT_EQ(g.cpu.r[0], 0u);  // the register gives its count to the loop
    EXPECT_EQ(g.cpu.loop_end, 0u);
}

TEST(Interp, IfBlockWithElseSkipsTheOtherArm) {
    const isa::IsaEntry* head = isa::find_row("if_r_eq_r");
    ASSERT_NE(head, nullptr);
    for (uint32_t a : {5u, 6u}) {
        // if (r0 == r1) { r2 = 1 } else { r2 = 2 }; r3 = 9
        std::vector<int64_t> vals{0, 1};
        auto w = testkit::encode(*head, vals);
        ASSERT_TRUE(w);
        // Each arm is one instruction long, and both block slots get 1. The second call starts
        // from the word the first one returned, so `win` ends up with both fields.
        uint64_t win = *testkit::encode_slot(head->block[0], 1, *w);
        win = *testkit::encode_slot(head->block[1], 1, win);
        testkit::Assembler tail(RAM + 4);
        tail.line("r2 = 1");
        tail.line("r2 = 2");
        tail.line("r3 = 9");
        auto img = tail.assemble();
        Rig g({});
        uint8_t b[4];
        // Lowest byte first. The head fills the 4 bytes at RAM, and the tail, assembled for RAM +
        // 4, follows it directly.
        for (int i = 0; i < 4; ++i) b[i] = uint8_t(win >> (8 * i));
        g.bus.load(RAM, b);
        g.bus.load(RAM + 4, img);
        g.cpu.r[0] = 5;
        g.cpu.r[1] = a;
        // Head, one arm, then r3 = 9. With a = 5, falling from the first arm into the second would
        // leave r2 at 2 and r3 not yet written.
        g.steps(3);
        EXPECT_EQ(g.cpu.r[2], a == 5 ? 1u : 2u) << a;
        EXPECT_EQ(g.cpu.r[3], 9u) << a;
        EXPECT_TRUE(g.cpu.redirects.empty());
    }
}

TEST(Interp, OperationEdgeValues) {
    // `a` goes to r1 and `b` to r2; the result is read from r0. Starting with C and V set tells
    // kept flags from written ones. C after a subtraction means no borrow: 5 - 5 sets it, 4 - 5
    // clears it, and both clear V. The remainder rows give 0 without setting Z, while the quotient
    // rows do write N and Z.
    struct Case {
        const char* what;
        Fast op;
        uint32_t a, b;
        uint32_t want;
        uint32_t want_flags;
    } cases[] = {
        // Flags before: C and V set (the forms that keep them show them again).
        {"abs saturates", mk::un(0, 1, 2), 0x80000000u, 0, 0x7FFFFFFFu, PSR_C | PSR_V},
        {"clz of 0", mk::un(0, 1, 4), 0, 0, 32, PSR_C | PSR_V},
        {"signed divide by 0", mk::div(0, 1, 2, 0), 7, 0, 0, PSR_Z | PSR_C | PSR_V},
        {"unsigned remainder by 0", mk::div(0, 1, 2, 3), 7, 0, 0, PSR_C | PSR_V},
        {"most negative / -1", mk::div(0, 1, 2, 0), 0x80000000u, 0xFFFFFFFFu, 0x80000000u, PSR_N | PSR_C | PSR_V},
        {"remainder by -1", mk::div(0, 1, 2, 2), 0x80000000u, 0xFFFFFFFFu, 0, PSR_C | PSR_V},
        {"shift left by 32", mk::alu3(0, 1, 2, Op::Shl), 0x80000001u, 32, 0, PSR_Z | PSR_C | PSR_V},
        {"logical right by 40", mk::alu3(0, 1, 2, Op::Shr), 0x80000000u, 40, 0, PSR_Z | PSR_C | PSR_V},
        {"arithmetic right by 40", mk::alu3(0, 1, 2, Op::Sar), 0x80000000u, 40, 0xFFFFFFFFu, PSR_N | PSR_C | PSR_V},
        {"add carry and overflow", mk::alu3(0, 1, 2, Op::Add), 0x80000000u, 0x80000000u, 0, PSR_Z | PSR_C | PSR_V},
        {"subtract without borrow", mk::alu3(0, 1, 2, Op::Sub), 5, 5, 0, PSR_Z | PSR_C},
        {"subtract with borrow", mk::alu3(0, 1, 2, Op::Sub), 4, 5, 0xFFFFFFFFu, PSR_N},
        {"logic keeps C and V", mk::alu3(0, 1, 2, Op::And), 0xF0, 0x0F, 0, PSR_Z | PSR_C | PSR_V},
        {"add with carry in", mk::addc(0, 1, 2, false), 0xFFFFFFFFu, 0, 0, PSR_Z | PSR_C},
        {"16-bit signed saturation", mk::un(0, 1, 5), 0x12345, 0, 0x7FFF, PSR_C | PSR_V},
    };
    // Division by zero, the most negative value over -1 and shifts by 32 or more are undefined as
    // plain C++ expressions, so the interpreter has to produce these results itself.
    for (const Case& c : cases) {
        Cpu cpu(RAM);
        cpu.flags = PSR_C | PSR_V;
        cpu.r[1] = c.a;
        cpu.r[2] = c.b;
        run(cpu, c.op);
        EXPECT_EQ(cpu.r[0], c.want) << c.what;
        // 0x80000000 + 0x80000000 is 2^32: r0 becomes 0, with a carry out and a signed overflow.
        // With carry in, 0xFFFFFFFF + 0 + 1 also wraps to 0 and carries, but has no signed
        // overflow, so V goes away.
        EXPECT_EQ(cpu.flags & 0xF, c.want_flags) << c.what;
    }
}

TEST(Interp, SystemRegisterListsAndReturnFromInterrupt) {
    testkit::FlatBus bus(RAM, 1u << 20);
    Cpu c(RAM);
    c.sp = RAM + 0x1000;
    c.flags = 0xB;
    c.rets = 0x100;
    // psr (bit 3) then rets (bit 5): psr at the higher address; the flags are 0 afterwards.
    exec_op(c, bus, mk::mask_op(Kind::PushSregs, (1u << 3) | (1u << 5)), RAM, RAM + 2);
    // Two words: psr at RAM + 0xFFC and rets below it at RAM + 0xFF8.
    EXPECT_EQ(c.sp, RAM + 0x1000 - 8);
    EXPECT_EQ(bus.read32(RAM + 0x1000 - 4) & 0xF, 0xBu);
    EXPECT_EQ(bus.read32(RAM + 0x1000 - 8), 0x100u);
    EXPECT_EQ(c.flags, 0u);
    // Cleared so that the pop has to bring 0x100 back. The push has already cleared the flags.
    c.rets = 0;
    exec_op(c, bus, mk::mask_op(Kind::PopSregs, (1u << 3) | (1u << 5)), RAM, RAM + 2);
    EXPECT_EQ(c.flags, 0xBu);
    EXPECT_EQ(c.rets, 0x100u);
    EXPECT_EQ(c.sp, RAM + 0x1000);
    // reti in a list sets and clears the nesting permission.
    exec_op(c, bus, mk::mask_op(Kind::PushSregs, 1u << 8), RAM, RAM + 2);
    EXPECT_TRUE(c.nest_ok);
    exec_op(c, bus, mk::mask_op(Kind::PopSregs, 1u << 8), RAM, RAM + 2);
    EXPECT_FALSE(c.nest_ok);
    // An interrupt from supervisor code returns on the same stack, to reti, and stops the run.
    c.pc = RAM + 0x40;
    c.interrupt(RAM + 0x200, 3);
    // Read after the interrupt, so the check below covers the return alone. The last check expects
    // the same value in ssp, once the stacks have switched.
    uint32_t sp = c.sp;
    Outcome o = exec_op(c, bus, mk::unit(Kind::Rti), c.pc, c.pc + 2);
    EXPECT_TRUE(o.taken);
    EXPECT_EQ(o.target, RAM + 0x40);
    EXPECT_EQ(c.sp, sp);
    EXPECT_FALSE(c.nest_ok);
    EXPECT_EQ(bus.stop_runs, 1u);
    // With nothing being serviced, return from interrupt moves to the user stack.
    c.usp = RAM + 0x5000;
    exec_op(c, bus, mk::unit(Kind::Rti), c.pc, c.pc + 2);
    EXPECT_TRUE(c.user_stack);
    EXPECT_EQ(c.sp, RAM + 0x5000);
    EXPECT_EQ(c.ssp, sp);
}

TEST(Interp, FetchCacheSlotsAndRevalidation) {
    testkit::FlatBus flash(0x2000000, 1u << 20);
    testkit::Assembler a(0x2000000);
    a.line("r0 = 1");
    auto img = a.assemble();
    flash.load(0x2000000, img);
    // The same code 0x80000 higher falls into the same slot, so the second fetch replaces the
    // first entry.
    flash.load(0x2080000, img);
    Cpu c(0x2000000);
    ASSERT_TRUE(fetch_at(c, flash, 0x2000000));
    ASSERT_TRUE(fetch_at(c, flash, 0x2080000));
    EXPECT_EQ(c.decodes, 2u);  // both share slot 0
    ASSERT_TRUE(fetch_at(c, flash, 0x2080000));
    EXPECT_EQ(c.decodes, 2u);
    // Code in the flash window is trusted by its tag.
    uint8_t nop2[2] = {0, 0};
    // The cached decode no longer matches memory, yet the count must stay at 2.
    // FlashCodeIsDecodedAgainWhenTheViewChanges shows what makes such an entry stale.
    flash.load(0x2080000, nop2);
    ASSERT_TRUE(fetch_at(c, flash, 0x2080000));
    EXPECT_EQ(c.decodes, 2u);
    // Code in RAM is checked against its bytes, but only within its length.
    Rig g({"r0 = 1", "r1 = 2"});
    ASSERT_TRUE(fetch_at(g.cpu, g.bus, RAM));
    uint64_t d0 = g.cpu.decodes;
    uint8_t other[2] = {0x41, 0x20};  // the next instruction's bytes change
    g.bus.load(RAM + 2, other);
    ASSERT_TRUE(fetch_at(g.cpu, g.bus, RAM));
    EXPECT_EQ(g.cpu.decodes, d0);
    // Now the bytes change under the cached instruction itself, which costs exactly one new
    // decode.
    g.bus.load(RAM, other);
    ASSERT_TRUE(fetch_at(g.cpu, g.bus, RAM));
    EXPECT_EQ(g.cpu.decodes, d0 + 1);
}

TEST(Interp, FlagLookAhead) {
    // Nothing is executed: the fetch alone decides flags_live by looking at the instructions that
    // follow. The check is EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that
    // returns a value.
    auto live = [](std::vector<std::string> prog) {
        Rig g(prog);
        auto s = fetch_at(g.cpu, g.bus, RAM);
        EXPECT_TRUE(s);
        return g.cpu.hot_ops[*s].flags_live;
    };
    // The copy leaves the flags alone, so ifeq reads those of the first addition. In the next
    // program the second addition overwrites them before ifeq.
    EXPECT_TRUE(live({"r0 = r0 + r1", "r2 = r3", "ifeq goto 0"}));
    EXPECT_FALSE(live({"r0 = r0 + r1", "r2 = r2 + r3", "ifeq goto 0"}));
    // A return carries the flags to code the look-ahead cannot see.
    EXPECT_TRUE(live({"r0 = r0 + r1", "rts"}));
}

TEST(Interp, CoreNumberReadsAsAConstant) {
    const isa::IsaEntry* row = nullptr;
    for (const isa::IsaEntry& e : isa::table())
        if (e.canon == "R = cnum" && e.length == 4) row = &e;
    ASSERT_NE(row, nullptr);
    std::vector<int64_t> v{5};
    auto w = testkit::encode(*row, v);
    ASSERT_TRUE(w);
    for (uint32_t core : {0u, 1u}) {
        testkit::FlatBus bus(RAM, 1u << 16);
        uint8_t b[4];
        for (int i = 0; i < 4; ++i) b[i] = uint8_t(*w >> (8 * i));
        bus.load(RAM, b);
        Cpu c(RAM);
        // Must be set before the fetch, since decoding folds the number into the operation: a
        // plain move of 0 or 1 into r5.
        c.cnum = core;
        auto s = fetch_at(c, bus, RAM);
        ASSERT_TRUE(s);
        EXPECT_EQ(c.hot_ops[*s].op, mk::movi(5, core));
    }
}

TEST(Interp, CostsOfPreDecodedOperations) {
    // This branch costs 7 when not taken, and 38 or 52 when taken, depending on the last argument.
    // For pushrets, raising the argument from 3 to 5 adds 16, which is 8 for each unit.
    EXPECT_EQ(op_cost8(mk::bri(0, 0, Cond::LtU, 0), 4, false, false), 7u);
    EXPECT_EQ(op_cost8(mk::bri(0, 0, Cond::LtU, 0), 4, true, true), 38u);
    EXPECT_EQ(op_cost8(mk::bri(0, 0, Cond::LtU, 0), 4, true, false), 52u);
    EXPECT_EQ(op_cost8(mk::pushrets(3), 2, false, false), 18u);
    EXPECT_EQ(op_cost8(mk::pushrets(5), 2, false, false), 34u);
    EXPECT_EQ(op_cost8(mk::movi(0, 1), 6, false, false), 9u);
    EXPECT_EQ(named_cost8("sp_mov_rets_r_1", 0x475, false), 10u + 8 * 3);
    EXPECT_EQ(named_cost8("lockset", 0, true), 42u);
    // Through step with timing on: the cost minus one is charged.
    Rig g({"r0 = 1", "r1 = 2", "if (r0 == r1) goto 0"});
    g.cpu.timing = true;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(step(g.cpu, g.bus));
    // r0 and r1 differ, so the branch is not taken and charges 7 - 1 = 6. Each move charges 4.
    EXPECT_EQ(g.bus.charged, uint64_t(4 + 4 + 6));
}

TEST(Interp, UnknownFormsReportUnsupportedAndStay) {
    const isa::IsaEntry* row = nullptr;
    for (const isa::IsaEntry& e : isa::table())
        if (e.hw == isa::HW_UNPREDICTABLE && e.ref_id != "") row = &e;
    ASSERT_NE(row, nullptr);
    testkit::FlatBus bus(RAM, 1u << 16);
    uint8_t b[8];
    // The row's fixed bits go in as they are, with no operands encoded.
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(row->value >> (8 * i));
    bus.load(RAM, b);
    Cpu c(RAM);
    auto r = step_one(c, bus);
    ASSERT_FALSE(r);
    auto* u = r.error().get_if<CoreError::Unsupported>();
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->name, row->name);
    EXPECT_EQ(u->pc, RAM);
    // A failed step leaves pc and the count alone, so the caller finds the Cpu still at the
    // instruction it could not run.
    EXPECT_EQ(c.pc, RAM);
    EXPECT_EQ(c.executed, 0u);
}

TEST(Interp, PairedHalvesReadTheRegistersAsTheyWereBeforeTheHead) {
    // Head writes r0; the second half reads r0 (old value) and writes r1.
    Rig a({"r0 = r0 + r2  #", "r1 = r0", "r3 = r0"});
    a.cpu.r[0] = 5;
    a.cpu.r[2] = 10;
    // The head puts 5 + 10 = 15 into r0, the second half still reads 5, and the third instruction,
    // outside the pair, reads 15.
    a.steps(3);
    EXPECT_EQ(a.cpu.r[0], 15u);
    EXPECT_EQ(a.cpu.r[1], 5u);
    EXPECT_EQ(a.cpu.r[3], 15u);
    EXPECT_FALSE(a.cpu.held_pair);
    // Both write r0: the head's value stays.
    Rig b({"r0 = r0 + r2  #", "r0 = r2"});
    b.cpu.r[0] = 5;
    b.cpu.r[2] = 10;
    b.steps(2);
    EXPECT_EQ(b.cpu.r[0], 15u);
    // A store in the second half stores the old value.
    Rig s({"r0 = r0 + r2  #", "[r3+0] = r0"});
    s.cpu.r[0] = 5;
    s.cpu.r[2] = 10;
    s.cpu.r[3] = RAM + 0x1000;
    s.steps(2);
    EXPECT_EQ(s.bus.read32(RAM + 0x1000), 5u);
    EXPECT_EQ(s.cpu.r[0], 15u);
}

TEST(Interp, PairHeadWritingHalfARegisterKeepsTheOtherHalfOfTheSecond) {
    Rig g({"r0.h = r1.l  #", "r0 = r2"});
    g.cpu.r[0] = 0x11112222;
    g.cpu.r[1] = 0x3333ABCD;
    g.cpu.r[2] = 0x55556666;
    // The head owns only the upper half, 0xABCD from r1.l. The lower half comes from the second
    // instruction, 0x6666 from r2, and not from the old 0x2222.
    g.steps(2);
    EXPECT_EQ(g.cpu.r[0], 0xABCD6666u);
}

TEST(Interp, FlashCodeIsDecodedAgainWhenTheViewChanges) {
    // A data member cannot be overridden, so the core sees this counter only when it is called
    // with ViewBus itself and not through a FlatBus reference.
    struct ViewBus : testkit::FlatBus {
        using FlatBus::FlatBus;
        uint64_t xip_generation = 0;
    } bus(0x2000000, 1u << 16);
    testkit::Assembler a(0x2000000);
    a.line("r0 = 1");
    auto img = a.assemble();
    bus.load(0x2000000, img);
    Cpu c(0x2000000);
    ASSERT_TRUE(step_one(c, bus));
    EXPECT_EQ(c.r[0], 1u);
    testkit::Assembler b(0x2000000);
    b.line("r0 = 2");
    auto img2 = b.assemble();
    bus.load(0x2000000, img2);
    // The step moved pc on; going back fetches the same address again, with the same tag.
    c.pc = 0x2000000;
    ASSERT_TRUE(step_one(c, bus));
    EXPECT_EQ(c.r[0], 1u);  // trusted by its tag
    ++bus.xip_generation;
    c.pc = 0x2000000;
    ASSERT_TRUE(step_one(c, bus));
    EXPECT_EQ(c.r[0], 2u);
}

TEST(Interp, AFormThatResetsTheChipCompletesWithAResetRequest) {
    const isa::IsaEntry* row = nullptr;
    for (const isa::IsaEntry& e : isa::table())
        if (e.hw == isa::HW_RESETS) row = &e;
    ASSERT_NE(row, nullptr);
    struct ResetBus : testkit::FlatBus {
        using FlatBus::FlatBus;
        int resets = 0;
        void reset_by_instruction() { ++resets; }
    } bus(RAM, 1u << 20);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(row->value >> (8 * i));
    bus.load(RAM, b);
    Cpu c(RAM);
    // Whichever registers the form reads, they hold an address inside the bus's memory.
    for (size_t i = 0; i < 16; ++i) c.r[i] = RAM + 0x40000;
    ASSERT_TRUE(step_one(c, bus)) << row->name;
    EXPECT_EQ(bus.resets, 1);
    // Unlike an unsupported form, this one counts as executed.
    EXPECT_EQ(c.executed, 1u);
    // Without a way to reset, the bus's core reports the form.
    testkit::FlatBus plain(RAM, 1u << 20);
    plain.load(RAM, b);
    Cpu d(RAM);
    for (size_t i = 0; i < 16; ++i) d.r[i] = RAM + 0x40000;
    EXPECT_FALSE(step_one(d, plain));
}
