// Compiled operations against the interpreter's own code for the same operation, over the edge
// inputs of each: float conversions (NaN, infinities, out-of-range, rounding ties), the float
// unit's other operations, the one-operand integer operations, division (by zero, the most
// negative word by -1), add with carry, and the register lists, block moves and word pairs on
// a stack.
#include <gtest/gtest.h>

#include "jit/helpers.hpp"
#include "jit/jit.hpp"
#include "jit/run.hpp"
#include "jit/translate.hpp"
#include "zt9/core/fastloop.hpp"
#include "zt9/testkit/chip_bus.hpp"

#include <fmt/format.h>

#include <bit>
#include <random>
#include <span>
#include <string>
#include <vector>

using namespace zt9;
using namespace zt9::core;
using testkit::ChipBus;

namespace {

constexpr uint32_t FLASH = 0x2000000;
constexpr uint32_t NEXT = FLASH + 0x100;

// Inputs at the edges of every operation here.
const std::vector<uint32_t>& edges() {
    static const std::vector<uint32_t> e = {
        0,          1,          2,          0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x80000001, 0xFFFF,     0x8000,
        0xFFFF8000, 0xFFFF7FFF, 0x12345678, 31,         32,
        // floats: 0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 1, -1, 3e9, 5e9, -3e9, the largest below 2^31,
        // 2^31, -2^31, -(2^31 + ulp), the largest below 2^32, 2^32, infinities, NaNs of both
        // signs and both classes, a denormal of each sign, the smallest normal
        0x3F000000, 0x3FC00000, 0x40200000, 0xBF000000, 0xBFC00000, 0xC0200000, 0x3F800000, 0xBF800000,
        0x4F32D05E, 0x4F9502F9, 0xCF32D05E, 0x4EFFFFFF, 0x4F000000, 0xCF000000, 0xCF000001, 0x4F7FFFFF,
        0x4F800000, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7F800001, 0xFF800001, 0x7FBFFFFF,
        0x00000001, 0x807FFFFF, 0x00800000, 0x4B000001, 0xCB7FFFFF};
    return e;
}

struct Rig {
    ChipBus bus;
    Cpu c{FLASH};
    uint32_t next_block = 0;
    Rig() {
        c.jit = Jit::make(false);
        c.jit->hot_entries = 1;
    }
    // The code of a block of `ops` at FLASH (each op 4 bytes, a pair 8); the last falls through
    // to NEXT.
    uint64_t compile(std::vector<Fast> ops, bool falls_through = true) {
        std::vector<BOp> b;
        for (const Fast& f : ops) b.push_back(BOp{f, uint8_t(f.kind == Kind::Swap ? 8 : 4), f.kind == Kind::Swap, false, false});
        if (falls_through && !ends_block(ops.back().kind)) b.push_back(BOp{mk::go(NEXT), 4, false, false, false});
        const jit::BlockCode code = c.jit->entry(next_block++, 0, b, c.blocks.pairs, FLASH, jit::view_of(bus), true,
                                                 jit::helpers_of<ChipBus>());
        EXPECT_NE(code.state, 2) << debug(ops[0]);
        return code.entry;
    }
    uint32_t run(uint64_t entry, uint32_t budget) {
        c.pc = FLASH;
        return jit::run(entry, c, bus, jit::view_of(bus), 0, budget).count;
    }
};

// One op at FLASH on `ref` by the interpreter: the pc it goes on at.
template <class B>
uint32_t interpret(Cpu& ref, B& bus, const Fast& f) {
    ref.pc = FLASH;
    const Outcome o = exec_op(ref, bus, f, FLASH, FLASH + 4);
    return o.taken ? o.target : NEXT;
}

// Each op over every pair of edge inputs in r1, r2 and the flag words 0, C and all; r0 (the
// destination) starts as each input of r2 too, since the fused float forms accumulate into it.
void sweep(const std::vector<Fast>& ops) {
    Rig rig;
    for (const Fast& f : ops) {
        const uint64_t entry = rig.compile({f});
        for (uint32_t a : edges())
            for (uint32_t b : edges())
                for (uint32_t flags : {0u, PSR_C, 0xFu}) {
                    Cpu ref(FLASH);
                    ref.r[0] = b ^ 0x5A5A5A5A;
                    ref.r[1] = a;
                    ref.r[2] = b;
                    ref.flags = flags;
                    rig.c.r = ref.r;
                    rig.c.flags = flags;
                    const uint32_t pc = interpret(ref, rig.bus, f);
                    ASSERT_EQ(rig.run(entry, 10), 2u) << debug(f);
                    const std::string what = fmt::format("{} with r1 {:#010x}, r2 {:#010x}, flags {:#x}", debug(f), a, b, flags);
                    ASSERT_EQ(rig.c.r, ref.r) << what << fmt::format(": r0 compiled {:#010x}, interpreter {:#010x}",
                                                                    rig.c.r[0], ref.r[0]);
                    ASSERT_EQ(rig.c.flags, ref.flags) << what;
                    ASSERT_EQ(rig.c.pc, pc) << what;
                }
    }
}

}  // namespace

TEST(JitOps, EveryFloatOperationMatchesTheInterpreter) {
    std::vector<Fast> ops;
    for (uint32_t x = 0; x < 256; ++x) ops.push_back(mk::fop(0, 1, 2, uint8_t(x)));
    ops.push_back(mk::fop(1, 1, 1, 0x1F));  // source and destination one register
    sweep(ops);
}

TEST(JitOps, FloatEdgesGiveTheirFixedResults) {
    struct Case {
        uint8_t op;
        uint32_t a, b, want;
    };
    const Case cases[] = {
        {3, 0, 0, 0x7F800001},                   // 0 / 0: the one NaN pattern
        {3, 0x3F800000, 0, 0x7F800000},          // 1 / 0: infinity
        {0x1F, 0x4F32D05E, 0, 0x7FFFFFFF},       // 3e9 to signed: saturates
        {0x1F, 0x7FC00000, 0, 0x7FFFFFFF},       // NaN with a clear sign
        {0x1F, 0xFFC00000, 0, 0x80000000},       // NaN with the sign
        {0x1F, 0xCF000000, 0, 0x80000000},       // -2^31 itself
        {0x5F, 0xBFC00000, 0, 0},                // -1.5 to unsigned
        {0x5F, 0x4F9502F9, 0, 0xFFFFFFFF},       // 5e9 to unsigned
        {0x5F, 0x4F7FFFFF, 0, 0xFFFFFF00},       // the largest float below 2^32
        {0x5F, 0x7F800000, 0, 0xFFFFFFFF},       // +infinity
        {0x0F, 0x40200000, 0, 2},                // 2.5 to nearest: the even neighbour
        {0x0F, 0x3FC00000, 0, 2},                // 1.5 to nearest
        {0x2F, 0x3F000000, 0, 1},                // 0.5 up
        {0x3F, 0xBF000000, 0, 0xFFFFFFFF},       // -0.5 down
        {0x7F, 0xBF000000, 0, 0},                // -0.5 down to unsigned: below zero gives 0
        {0x80, 0xC0200000, 0, 0xC0000000},       // -2.5 to an integral float, nearest: -2
        {0xA0, 0xBF000000, 0, 0x80000000},       // -0.5 up: -0
        {0x90, 0x7F800001, 0, 0x7FC00000},       // an integral NaN is the quiet NaN of its sign
        {0x8F, 0xFFFFFFFF, 0, 0xBF800000},       // -1 to float
        {0x9F, 0xFFFFFFFF, 0, 0x4F800000},       // 2^32 - 1 unsigned to float: rounds to 2^32
    };
    Rig rig;
    for (const Case& k : cases) {
        const Fast f = mk::fop(0, 1, 2, k.op);
        const uint64_t entry = rig.compile({f});
        rig.c.r[1] = k.a;
        rig.c.r[2] = k.b;
        ASSERT_EQ(rig.run(entry, 10), 2u);
        EXPECT_EQ(rig.c.r[0], k.want) << fmt::format("op {:#x} of {:#010x}", k.op, k.a);
    }
}

TEST(JitOps, IntegerUnaryDivisionAndCarryMatchTheInterpreter) {
    std::vector<Fast> ops;
    for (uint8_t k = 0; k < 8; ++k) ops.push_back(mk::un(0, 1, k));
    for (uint8_t k = 0; k < 5; ++k) ops.push_back(mk::div(0, 1, 2, k));
    ops.push_back(mk::div(1, 1, 1, 0));  // x / x with one register
    ops.push_back(mk::div(2, 1, 2, 2));  // the divisor overwritten by the remainder
    for (bool sub : {false, true}) {
        ops.push_back(mk::addc(0, 1, 2, sub));
        ops.push_back(mk::addc(1, 1, 1, sub));
    }
    sweep(ops);
}

namespace {

// Shift counts at every edge of the register rule: the low byte alone counts, 32 and above
// shift every bit out, 0 keeps the value and C; the x86 shift's own count is five bits.
std::vector<uint32_t> shift_counts() {
    std::vector<uint32_t> n;
    for (uint32_t k = 0; k <= 300; ++k) n.push_back(k);
    for (uint32_t k : {0x3FFu, 0x400u, 0x105u, 0x11Fu, 0x120u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0x8000001Fu,
                       0x80000020u, 0xFFFFFF00u, 0xFFFFFF01u, 0xFFFFFF1Fu, 0xFFFFFF20u, 0xFFFFFFFFu})
        n.push_back(k);
    std::mt19937 g(7);
    for (int i = 0; i < 32; ++i) n.push_back(uint32_t(g()));
    return n;
}

const uint32_t SHIFTED[] = {0, 1, 2, 3, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x80000001, 0x40000000,
                            0xC0000001, 0xFFFF, 0x8000, 0x12345678, 0xFEDCBA98};

// `ops` compiled as one block and run from the state (r1 shifted, r2 the count, r3 .. r5 what the
// op after it reads) against the interpreter running them one by one.
void shift_case(Rig& rig, uint64_t entry, const std::vector<Fast>& ops, uint32_t value, uint32_t count) {
    for (uint32_t flags : {0u, PSR_C, PSR_V, 0xFu}) {
        Cpu ref(FLASH);
        ref.r[1] = value;
        ref.r[2] = count;
        ref.r[3] = 0x5A5A5A5A;
        ref.r[4] = 0x2222;
        ref.r[5] = 0x1111;
        ref.flags = flags;
        rig.c.r = ref.r;
        rig.c.flags = flags;
        for (const Fast& f : ops) (void)exec_op(ref, rig.bus, f, FLASH, FLASH + 4);
        ASSERT_EQ(rig.run(entry, 10), uint32_t(ops.size() + 1)) << debug(ops[0]);
        const std::string what =
            fmt::format("{}{} of {:#010x} by {:#x}, flags {:#x}", debug(ops[0]), ops.size() > 1 ? " (flags unused)" : "",
                        value, count, flags);
        ASSERT_EQ(rig.c.r, ref.r) << what << fmt::format(": compiled {:#010x}, interpreter {:#010x}", rig.c.r[0], ref.r[0]);
        ASSERT_EQ(rig.c.flags, ref.flags) << what;
    }
}

}  // namespace

TEST(JitOps, ShiftsByARegisterMatchTheInterpreterForEveryCount) {
    // Each form alone (its flags wanted at the exit) and followed by a subtraction that
    // overwrites every flag (its flags never computed).
    const Fast after = mk::alu3(5, 4, 5, Op::Sub);
    std::vector<Fast> forms;
    for (Op op : {Op::Shl, Op::Shr, Op::Sar}) {
        forms.push_back(mk::alu3(0, 1, 2, op));
        forms.push_back(mk::alu2(1, 2, op));
        forms.push_back(mk::a4(0, 1, op, OPND_REG, 2));
        forms.push_back(mk::a4(0, 1, op, OPND_BIT, 2));  // by 1 << (r2 & 31)
        forms.push_back(mk::alu3(0, 2, 2, op));          // the count shifts itself
    }
    Rig rig;
    const std::vector<uint32_t> counts = shift_counts();
    for (const Fast& f : forms)
        for (bool used : {true, false}) {
            const std::vector<Fast> ops = used ? std::vector<Fast>{f} : std::vector<Fast>{f, after};
            const uint64_t entry = rig.compile(ops);
            for (uint32_t v : SHIFTED)
                for (uint32_t n : counts) shift_case(rig, entry, ops, v, n);
        }
}

TEST(JitOps, ShiftsByAnImmediateMatchTheInterpreterForEveryCount) {
    const Fast after = mk::alu3(5, 4, 5, Op::Sub);
    std::vector<uint32_t> counts;
    for (uint32_t k = 0; k <= 70; ++k) counts.push_back(k);
    for (uint32_t k : {0xFFu, 0x100u, 0x105u, 0x120u, 0x80000000u, 0x8000001Fu, 0xFFFFFFFFu}) counts.push_back(k);
    Rig rig;
    for (uint32_t n : counts)
        for (Op op : {Op::Shl, Op::Shr, Op::Sar}) {
            std::vector<Fast> forms = {mk::alu3i(0, 1, n, op), mk::alu2i(1, n, op), mk::a4(0, 1, op, OPND_IMM, n)};
            if (n < 256 && op != Op::Shr) forms.push_back(mk::shift_i(op == Op::Shl ? Kind::ShlI : Kind::SarI, 0, 1, uint8_t(n)));
            for (const Fast& f : forms)
                for (bool used : {true, false}) {
                    const std::vector<Fast> ops = used ? std::vector<Fast>{f} : std::vector<Fast>{f, after};
                    const uint64_t entry = rig.compile(ops);
                    for (uint32_t v : SHIFTED) shift_case(rig, entry, ops, v, 0);
                }
        }
}

TEST(JitOps, DivisionAndCarryEdgesGiveTheirFixedResults) {
    struct Case {
        Fast op;
        uint32_t a, b, flags, want, want_flags;
    };
    const Case cases[] = {
        {mk::div(0, 1, 2, 0), 0x80000000, 0xFFFFFFFF, 0, 0x80000000, PSR_N},  // INT_MIN / -1
        {mk::div(0, 1, 2, 0), 7, 0, PSR_C | PSR_V, 0, PSR_Z | PSR_C | PSR_V},  // by zero keeps C, V
        {mk::div(0, 1, 2, 1), 7, 0, 0, 0, PSR_Z},
        {mk::div(0, 1, 2, 0), uint32_t(-7), 2, 0, uint32_t(-3), PSR_N},       // toward zero
        {mk::div(0, 1, 2, 2), 0x80000000, 0xFFFFFFFF, 0xF, 0, 0xF},          // remainders keep the flags
        {mk::div(0, 1, 2, 2), uint32_t(-7), 2, 0, uint32_t(-1), 0},
        {mk::div(0, 1, 2, 3), 7, 0, 0, 0, 0},
        {mk::addc(0, 1, 2, false), 0xFFFFFFFF, 0, PSR_C, 0, PSR_Z | PSR_C},     // the carry ripples out
        {mk::addc(0, 1, 2, false), 0x7FFFFFFF, 0, PSR_C, 0x80000000, PSR_N | PSR_V},
        {mk::addc(0, 1, 2, true), 5, 5, PSR_C, 0, PSR_Z | PSR_C},             // 5 - 5 with no borrow
        {mk::addc(0, 1, 2, true), 5, 5, 0, 0xFFFFFFFF, PSR_N},                // ... with a borrow
        {mk::un(0, 1, 2), 0x80000000, 0, 0, 0x7FFFFFFF, 0},                    // |INT_MIN| saturates
        {mk::un(0, 1, 4), 0, 0, 0, 32, 0},                                     // leading zeros of 0
        {mk::un(0, 1, 5), 0xFFFF0000, 0, 0, 0xFFFF8000, PSR_N},
    };
    Rig rig;
    for (const Case& k : cases) {
        const uint64_t entry = rig.compile({k.op});
        rig.c.r[1] = k.a;
        rig.c.r[2] = k.b;
        rig.c.flags = k.flags;
        ASSERT_EQ(rig.run(entry, 10), 2u);
        EXPECT_EQ(rig.c.r[0], k.want) << debug(k.op);
        EXPECT_EQ(rig.c.flags, k.want_flags) << debug(k.op);
    }
}

TEST(JitOps, RegisterListsBlockMovesAndWordPairsMatchTheInterpreter) {
    constexpr uint32_t SP = RAM_BASE + 0x800;
    std::vector<Fast> ops;
    for (uint32_t mask : {0x0u, 0x1u, 0x8001u, 0xFFFFu, 0x1234u})
        for (Kind k : {Kind::PushMask, Kind::PushRegs, Kind::PopRegs, Kind::PopMask}) ops.push_back(mk::mask_op(k, mask));
    for (uint16_t mask : {uint16_t(0x0), uint16_t(0x0006), uint16_t(0x0013), uint16_t(0xFFFF)})
        for (bool store : {false, true})
            for (bool post : {false, true})
                for (bool down : {false, true}) ops.push_back(mk::blockmove(4, mask, store, post, down));
    // Word pairs, the base inside the pair loaded over, and sp-based.
    for (Kind k : {Kind::LdPair, Kind::StPair})
        for (uint8_t p : {uint8_t(0), uint8_t(2), uint8_t(7)}) {
            ops.push_back(mk::pair_mem(k, p, 4, 8));
            ops.push_back(mk::pair_mem(k, p, BASE_SP, uint32_t(-16)));
        }
    Rig rig;
    ChipBus rbus;
    for (const Fast& f : ops) {
        const uint64_t entry = rig.compile({f});
        for (uint32_t i = 0; i < 0x100; i += 4) {
            rig.bus.write32(SP - 0x80 + i, 0x1000 * i + 0x2000001);
            rbus.write32(SP - 0x80 + i, 0x1000 * i + 0x2000001);
        }
        Cpu ref(FLASH);
        for (uint32_t i = 0; i < 16; ++i) ref.r[i] = 0x1110000 * i + 7;
        ref.r[4] = SP;
        ref.sp = SP;
        ref.rets = FLASH + 0x40;
        rig.c.r = ref.r;
        rig.c.sp = ref.sp;
        rig.c.rets = ref.rets;
        const uint32_t pc = interpret(ref, rbus, f);
        ASSERT_EQ(rig.run(entry, 10), ends_block(f.kind) ? 1u : 2u) << debug(f);
        EXPECT_EQ(rig.c.r, ref.r) << debug(f);
        EXPECT_EQ(rig.c.sp, ref.sp) << debug(f);
        EXPECT_EQ(rig.c.pc, pc) << debug(f);
        EXPECT_EQ(rig.bus.ram, rbus.ram) << debug(f);
    }
}

TEST(JitOps, InterruptsOffAndTheConfigurationReadMatchTheInterpreter) {
    Rig rig;
    const uint64_t entry = rig.compile({mk::setie(false), mk::icfgrd(3), mk::movi(4, 9)});
    rig.c.ie = true;
    rig.c.sr[SR_ICFG] = 0x12345678;
    Cpu ref(FLASH);
    ref.ie = true;
    ref.sr[SR_ICFG] = 0x12345678;
    ChipBus rbus;
    (void)interpret(ref, rbus, mk::setie(false));
    (void)interpret(ref, rbus, mk::icfgrd(3));
    rig.bus.cycles = 50;
    ASSERT_EQ(rig.run(entry, 10), 4u);
    EXPECT_FALSE(rig.c.ie);
    EXPECT_EQ(rig.c.r[3], ref.r[3]);
    EXPECT_EQ(rig.c.r[4], 9u);
    EXPECT_EQ(rig.bus.cycles, 50u + 3);
}

// Pair `i` of `pairs` heading a compiled block of `ops` and run once by compiled code, beside the
// careful tier running it on `ref` from the same registers, flags, rets and RAM word at `data`
// (r6 points at it).
struct PairRun {
    Rig rig;
    Cpu ref{FLASH};
    ChipBus rbus;
    uint8_t res = 0;
    jit::RunResult r;
    std::string what;
    PairRun(std::span<const PairRecord> pairs, size_t i, bool pending, std::vector<Fast> ops, bool falls_through,
            uint32_t data) {
        rig.c.blocks.pairs.assign(pairs.begin(), pairs.end());
        rig.bus.pending_irq = rbus.pending_irq = pending;
        const uint64_t entry = rig.compile(std::move(ops), falls_through);
        ref.blocks.pairs = rig.c.blocks.pairs;
        ref.blocks.ops.push_back(BOp{mk::swap(uint32_t(i)), 8, true, false, false});
        for (ChipBus* b : {&rig.bus, &rbus}) b->write32(data, 0x11223344);
        for (uint32_t k = 0; k < 16; ++k) ref.r[k] = 0x01020304u * (k + 1);
        ref.r[6] = data;
        ref.flags = PSR_C;
        ref.rets = FLASH + 0x80;
        rig.c.r = ref.r;
        rig.c.flags = ref.flags;
        rig.c.rets = ref.rets;
        ref.pc = FLASH;
        res = exec_careful_op(ref, rbus, 0, false, FLASH + 8, 3);
        rig.c.pc = FLASH;
        r = jit::run(entry, rig.c, rig.bus, jit::view_of(rig.bus), 0, 10);
        what = fmt::format("pair {} with{} an interrupt source pending", i, pending ? "" : "out");
    }
};

TEST(JitOps, PairsCompiledInlineEndAsTheCarefulTierEndsThem) {
    // Halves that meet: the second reads what the head overwrites, both write one register or
    // the flags, a half-register head over a full second half, a store after a load.
    constexpr uint32_t DATA = RAM_BASE + 0x400;
    const PairRecord pairs[] = {
        {mk::alu3(1, 1, 2, Op::Add), mk::alu3(3, 1, 2, Op::Sub), 4},   // second reads r1 before the head
        {mk::alu3(3, 1, 2, Op::Add), mk::movi(3, 77), 4},              // both write r3: the head's stays
        {mk::alu3(0, 1, 2, Op::Sub), mk::un(4, 1, 0), 4},              // flags: the second's N Z over the head's C V
        {mk::ext(3, 1, 0, false), mk::movi(3, 0xAABBCCDD), 4},         // a byte-lane head over a full write
        {mk::ld(5, 6, 0, 4, false), mk::st(5, 6, 4, 4), 4},            // the store sees r5 before the load
        {mk::div(7, 1, 2, 0), mk::addc(8, 7, 2, false), 4},
        // Halves through the op helper or the quiet helper.
        {mk::alu3(1, 1, 2, Op::Add), mk::icfgwr(1), 4},                 // the configuration gets r1 before the head
        {mk::icfgwr(2), mk::movi(2, 0x300), 4},                         // a helper head, its source overwritten
        {mk::icfgrd(3), mk::alu3(4, 3, 2, Op::Add), 4},                  // a quiet head: r4 from r3 before it
        {mk::ext(3, 1, 0, false), mk::icfgrd(3), 4},                    // a lane head over a quiet second half
        {mk::alu3(5, 1, 2, Op::Sub), mk::setie(true), 4},               // interrupts on in the second half
        {mk::setie(false), mk::alu3(5, 1, 2, Op::Add), 4},
    };
    constexpr size_t NATIVE_PAIRS = 6;
    for (bool pending : {false, true})
        for (size_t i = 0; i < std::size(pairs); ++i) {
            PairRun p(pairs, i, pending, {mk::swap(uint32_t(i)), mk::movi(9, 9)}, true, DATA);
            auto& [rig, ref, rbus, res, r, what] = p;
            ASSERT_EQ(res & CAREFUL_INSNS, 2u);
            // A pending source ends the stretch right after the pair, before the next op.
            EXPECT_EQ(bool(res & CAREFUL_LEAVE), pending) << what;
            EXPECT_EQ(r.end_stretch, pending) << what;
            // A second half that went through a helper while the head's results were held
            // leaves right after the pair too (the block loop goes on from there), as may a
            // helper half.
            const bool left = pending || ((i == 4 || i >= NATIVE_PAIRS) && r.count == 2);
            EXPECT_EQ(r.count, left ? 2u : 4u) << what;
            EXPECT_EQ(rig.c.pc, left ? FLASH + 8 : NEXT) << what;
            EXPECT_EQ(rig.c.r[9], left ? ref.r[9] : 9u) << what;
            ref.r[9] = rig.c.r[9];
            EXPECT_EQ(rig.c.r, ref.r) << what;
            EXPECT_EQ(rig.c.flags, ref.flags) << what;
            EXPECT_EQ(rig.bus.ram, rbus.ram) << what;
            EXPECT_EQ(rig.c.sr, ref.sr) << what;
            EXPECT_EQ(rig.bus.cycles, rbus.cycles + (r.count - 2)) << what;  // the second half a cycle after the head
            EXPECT_EQ(rig.c.ie, ref.ie) << what;
            EXPECT_FALSE(rig.c.held_pair) << what;
        }
}

TEST(JitOps, PairsWhoseSecondHalfEndsTheBlockEndAsTheCarefulTierEndsThem) {
    // The second half a branch, a countdown, a bit test, a call, a jump, a return or a jump
    // through a register or a table: the pair is merged and the interrupt state asked on each
    // way out, taken or not.
    constexpr uint32_t DATA = RAM_BASE + 0x400;
    constexpr uint32_t TARGET = FLASH + 0x40;
    const PairRecord pairs[] = {
        {mk::alu3(1, 1, 2, Op::Add), mk::bri(1, 0x01020304, Cond::Eq, TARGET), 4},  // the branch sees r1 before the head
        {mk::alu3(1, 1, 2, Op::Add), mk::bri(1, 0x7, Cond::Eq, TARGET), 4},
        {mk::alu2i(7, 1, Op::Sub), mk::decbr(7, Cond::Ne, 0, TARGET), 4},            // both write r7: the head's stays
        {mk::movi(3, 0), mk::brr(3, 4, Cond::LtU, TARGET), 4},
        {mk::ext(4, 1, 0, false), mk::brr(4, 3, Cond::GtU, TARGET), 4},             // a lane head: the careful tier's hold
        {mk::ld(5, 6, 0, 4, false), mk::bitbr(5, OPND_IMM, false, 0x44, TARGET), 4}, // a load head
        {mk::alu3(14, 1, 2, Op::Sub), mk::call(TARGET), 4},
        {mk::alu3(0, 1, 2, Op::Sub), mk::go(TARGET), 4},                            // flags of the head
        {mk::alu3(5, 1, 2, Op::Sub), mk::unit(Kind::Rts), 4},                       // through the table
        {mk::movi(3, TARGET), mk::callr(3), 4},                                     // to r3 before the head
        {mk::ext(9, 1, 0, false), mk::gotor(9), 4},
        {mk::movi(4, 6), mk::tb(4, false), 4},                                      // a table entry at r4 before the head
    };
    for (bool pending : {false, true})
        for (size_t i = 0; i < std::size(pairs); ++i) {
            PairRun p(pairs, i, pending, {mk::swap(uint32_t(i))}, false, DATA);
            auto& [rig, ref, rbus, res, r, what] = p;
            ASSERT_EQ(res & CAREFUL_INSNS, 2u);
            EXPECT_EQ(r.count, 2u) << what;
            EXPECT_EQ(bool(res & CAREFUL_LEAVE), pending) << what;
            EXPECT_EQ(r.end_stretch, pending) << what;
            EXPECT_EQ(rig.c.pc, ref.pc) << what;
            EXPECT_EQ(rig.c.r, ref.r) << what;
            EXPECT_EQ(rig.c.flags, ref.flags) << what;
            EXPECT_EQ(rig.c.rets, ref.rets) << what;
            EXPECT_EQ(rig.bus.cycles, rbus.cycles) << what;
            EXPECT_FALSE(rig.c.held_pair) << what;
        }
}

TEST(JitOps, EveryAnalysedOpWritesOnlyTheRegistersOfItsWriteSet) {
    // A pair head with native code is held by its write set alone, so no op may change a
    // register outside it.
    std::mt19937 rng(7);
    auto any = [&] { return uint32_t(rng()); };
    auto edge = [&] { return edges()[rng() % edges().size()]; };
    constexpr uint32_t DATA = RAM_BASE + 0x800;
    ChipBus bus;
    int analysed = 0;
    for (int k = 0; k <= int(Kind::StPostR); ++k) {
        const Kind kind = Kind(k);
        if (kind == Kind::Swap || kind == Kind::None) continue;
        for (int i = 0; i < 400; ++i) {
            Fast f{kind, uint8_t(any() % 16), uint8_t(any() % 18), uint8_t(any() % 18), uint8_t(any()), uint8_t(any() % 4),
                   uint8_t(any() % 40), uint8_t(any() % 2), any() % 3 ? uint32_t(any() % 64) : edge(), edge()};
            if (kind == Kind::FOp) f.x = uint8_t(any());
            const auto rw = regs_rw(f);
            if (!rw || ends_block(kind) || !jit::op_info(f).native) continue;
            ++analysed;
            Cpu c(FLASH);
            for (auto& r : c.r) r = any() % 2 ? DATA + 4 * (any() % 64) : edge();
            c.sp = DATA + 0x100;
            const auto before = c.r;
            (void)exec_op(c, bus, f, FLASH, FLASH + 4);
            for (uint32_t r = 0; r < 16; ++r) {
                if (!((rw->written >> r) & 1)) {
                    ASSERT_EQ(c.r[r], before[r]) << debug(f) << " changed r" << r;
                }
            }
        }
    }
    EXPECT_GT(analysed, 5000);
}
