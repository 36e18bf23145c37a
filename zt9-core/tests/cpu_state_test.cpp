/*
 * Exercises the parts of a core that can be checked without running an instruction: creation,
 * system registers, operand slots, interrupt entry, state snapshots, error text and the bus layer.
 * Most tests walk a table and build a fresh Cpu for each row, so nothing a row writes can reach
 * the next. Register values go in through set_sreg_named, set_sreg or interrupt, and come back
 * through sregs, sreg_get_named or the fields themselves. Snapshot tests change a core and then
 * look at plain_state, which is empty in the middle of a construct. The one state shared across
 * tests is the process environment, which the creation test clears again.
 */
#include "zt9/core/cpu.hpp"

#include "zt9/testkit/flat_bus.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace zt9::core {
namespace {

using testkit::FlatBus;

constexpr uint32_t START = 0x2000000;

// ---------------------------------------------------------------- construction

static_assert(!std::is_copy_constructible_v<Cpu> && !std::is_copy_assignable_v<Cpu>);
// A core can be handed over but not duplicated. Since the moves cannot throw, no failure can leave
// a core half moved.
static_assert(std::is_nothrow_move_constructible_v<Cpu> && std::is_nothrow_move_assignable_v<Cpu>);

// PlainState names only pc here, so the comparison also requires its other fields to have their
// defaults. It does not look at counters, caches or the core number, which is why those get checks
// of their own below.
TEST(CpuNew, OnlyPcIsSet) {
    Cpu cpu(0x2000120);
    ASSERT_TRUE(cpu.plain_state().has_value());
    EXPECT_EQ(*cpu.plain_state(), PlainState{.pc = 0x2000120});
    EXPECT_EQ(cpu.cnum, 0u);
    EXPECT_EQ(cpu.executed, 0u);
    EXPECT_EQ(cpu.loop_end, 0u);
    EXPECT_EQ(cpu.jit, nullptr);
    EXPECT_FALSE(cpu.pc_windows.has_value());
    EXPECT_TRUE(cpu.hot_ops.empty() && cpu.lines.empty() && cpu.blocks.ops.empty() && cpu.profile.empty());
}

// What counts is that the variable exists, not what it holds: the empty string and "0" turn
// ram_blocks off just as "1" does, and only an unset variable leaves it on.
TEST(CpuNew, RamBlocksFollowEnvironmentAtCreation) {
    struct Case {
        const char* value;  // null: variable unset
        bool ram_blocks;
    };
    const Case cases[] = {{nullptr, true}, {"", false}, {"0", false}, {"1", false}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("ZT9_NO_RAM_BLOCKS", c.value, 1);
        else
            unsetenv("ZT9_NO_RAM_BLOCKS");
        Cpu cpu(START);
        // Cleared straight after construction, so the check below sees the value the core stored
        // and not a fresh look at the environment.
        unsetenv("ZT9_NO_RAM_BLOCKS");
        EXPECT_EQ(cpu.ram_blocks, c.ram_blocks) << (c.value ? c.value : "(unset)");
        // Read when the core is made, not later.
        setenv("ZT9_NO_RAM_BLOCKS", "1", 1);
        // The variable is set at this point, so in the unset row a move that read the environment
        // again would give false. The moved core must carry over the true it got at creation.
        Cpu moved = std::move(cpu);
        unsetenv("ZT9_NO_RAM_BLOCKS");
        EXPECT_EQ(moved.ram_blocks, c.ram_blocks);
    }
}

// Both cores are alive at once and start from the same pc, so the seed cannot be a constant or
// come from the start address alone.
TEST(CpuNew, EachProfileMapHasItsOwnSeed) {
    Cpu a(START), b(START);
    EXPECT_NE(a.profile.hash_function().seed, b.profile.hash_function().seed);
    // Equal keys still find their entries in maps of different seeds.
    a.profile[0x2000040].count = 3;
    b.profile[0x2000040].count = 5;
    EXPECT_EQ(a.profile.at(0x2000040).count, 3u);
    EXPECT_EQ(b.profile.at(0x2000040).count, 5u);
}

// ---------------------------------------------------------------- system registers

TEST(Sregs, WritesAndReadsByName) {
    // Named goes through set_sreg_named and sreg_get_named, which treat rets, the stack pointers
    // and cnum apart from the slots. Direct goes through set_sreg and sregs, where those names
    // have no slot of their own and fall into slot 5.
    enum How { Named, Direct };
    struct Case {
        How write_how;
        const char* write;
        uint32_t value;
        How read_how;
        const char* read;
        uint32_t expect;
    };
    // A named rets write keeps bits 26..1: 0xFFFFFFFF becomes 0x07FFFFFE, and 0x08000001 has only
    // bits 27 and 0 set, so it becomes 0. A write under a name that merely falls into slot 5 does
    // not touch the flags. That is why cnum = 0x95 reads back through psr as 0x90: the upper bits
    // come from the slot, the low four from flags, which are still zero.
    const Case cases[] = {
        {Named, "psr", 0x1234, Named, "psr", 0x1234},
        {Named, "rets", 0xFFFFFFFF, Named, "rets", 0x07FFFFFE},
        {Named, "rets", 0x08000001, Named, "rets", 0},
        {Named, "sp", 0x1C01000, Named, "sp", 0x1C01000},
        {Named, "ssp", 0x1C02000, Named, "ssp", 0x1C02000},
        {Named, "usp", 0x1C03000, Named, "usp", 0x1C03000},
        // Stack names reaching the slot operations share slot 5 with psr.
        {Direct, "sp", 0x1C01000, Named, "sp", 0},
        {Direct, "sp", 0x1C01005, Direct, "sp", 0x1C01005},
        {Direct, "usp", 0xABC0, Named, "psr", 0xABC0},
        // rets reaching set_sreg is not masked and lands in slot 5.
        {Direct, "rets", 0xFFFFFFFF, Named, "rets", 0},
        {Direct, "rets", 0xFFFFFFFF, Direct, "icfgs", 0xFFFFFFFF},
        // cnum is read-only through its name: the write goes to slot 5.
        {Named, "cnum", 0x95, Named, "cnum", 0},
        {Named, "cnum", 0x95, Named, "psr", 0x90},
        // Any other name, including an upper-case one, is slot 5.
        {Named, "icfgs", 0x5A5A5A50, Named, "uspn", 0x5A5A5A50},
        {Named, "ICFG", 0x200, Named, "icfg", 0},
        {Named, "ICFG", 0x200, Named, "psr", 0x200},
        {Named, "sr4", 0xDEADBEEF, Named, "sr4", 0xDEADBEEF},
        {Named, "sr4", 0xDEADBEEF, Named, "psr", 0},
    };
    for (const Case& c : cases) {
        Cpu cpu(START);
        if (c.write_how == Named)
            cpu.set_sreg_named(c.write, c.value);
        else
            cpu.set_sreg(c.write, c.value);
        // cnum reads as 0 after a named write because it reports the core number of a fresh core,
        // not the slot that took the value.
        uint32_t got = c.read_how == Named ? sreg_get_named(cpu, c.read) : cpu.sregs(c.read);
        EXPECT_EQ(got, c.expect) << (c.write_how == Named ? "named " : "direct ") << c.write << " = " << c.value
                                 << ", read " << c.read;
    }
}

// The write puts the low four bits of 0x1234, which are 4, into flags as PSR_Z, and the slot still
// holds all of 0x1234. After flags change to N and V, which make 9, the read joins 0x1230 from the
// slot with 9 and gives 0x1239.
TEST(Sregs, PsrKeepsWholeValueAndSplitsFlags) {
    Cpu cpu(START);
    cpu.set_sreg_named("psr", 0x1234);
    EXPECT_EQ(cpu.flags, PSR_Z);
    EXPECT_EQ(cpu.sr[SR_PSR], 0x1234u);
    // Flags changed by execution show through the read; slot bits 3..0 do not.
    cpu.flags = PSR_N | PSR_V;
    EXPECT_EQ(cpu.sregs("psr"), 0x1239u);
}

TEST(Sregs, EachSlottedNameHasItsOwnSlot) {
    // The order is the slot numbering itself, psr being slot 5, so the loop index doubles as the
    // expected sreg_index. Reordering the names breaks the test.
    const char* names[] = {"icfg", "reti", "retx", "rete", "sspn", "psr", "sr4"};
    Cpu cpu(START);
    for (size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(Cpu::sreg_index(names[i]), i);
        // The masked-out bits are those a read takes from elsewhere: bits 8 and 9 of icfg and bits
        // 3..0 of psr. With them clear, slot and read must agree; slot 0, for example, gets
        // 0x11110C00.
        cpu.set_sreg(names[i], 0x11110000u * uint32_t(i + 1) + 0xC00);  // bits 8, 9 and 3..0 clear
    }
    // Reading starts only after all the writes, so two names sharing a slot would show up as a
    // value overwritten by the later one.
    for (size_t i = 0; i < std::size(names); ++i) {
        uint32_t v = 0x11110000u * uint32_t(i + 1) + 0xC00;
        EXPECT_EQ(cpu.sr[i], v) << names[i];
        EXPECT_EQ(cpu.sregs(names[i]), v) << names[i];
    }
}

// A read takes the slot without bits 8 and 9, puts ie in bit 9, then sets one bit for each level
// on the nesting stack, using the level modulo 32. Writing 0x3FF thus reads 0x2FF: bit 8 is
// dropped and bit 9 returns through ie. Levels 3 and 35 both give bit 3, so they read as 0x8, and
// 255 gives bit 31.
TEST(Sregs, IcfgReadMergesIeAndNestingLevels) {
    struct Case {
        std::vector<uint8_t> nesting;
        uint32_t written;
        std::optional<bool> ie_after;  // overrides ie after the write
        uint32_t expect;
        bool ie;
    };
    const Case cases[] = {
        {{3, 35}, 0, {}, 0x8, false},
        {{}, 0x3FF, {}, 0x2FF, true},
        {{}, 0x100, {}, 0, false},
        {{8}, 0x100, {}, 0x100, false},
        {{40}, 0, {}, 0x100, false},      // 40 & 31 = 8
        {{9}, 0, {}, 0x200, false},       // a level 9 being serviced shows as bit 9
        {{}, 0x200, false, 0, false},     // bit 9 comes from ie, not from the slot
        {{}, 0, true, 0x200, true},
        {{0, 31, 255}, 0xF0000, {}, 0x800F0001, false},
    };
    for (const Case& c : cases) {
        Cpu cpu(START);
        cpu.nesting = c.nesting;
        cpu.set_sreg_named("icfg", c.written);
        // Changing ie behind the slot's back separates the two sources: with 0x200 written and ie
        // then cleared, the read is 0 although the slot still holds 0x200.
        if (c.ie_after) cpu.ie = *c.ie_after;
        EXPECT_EQ(cpu.sregs("icfg"), c.expect) << std::hex << "written 0x" << c.written;
        EXPECT_EQ(cpu.ie, c.ie);
        EXPECT_EQ(cpu.nesting, c.nesting) << "an icfg write leaves the nesting stack alone";
        // The slot keeps the written value whole; bits 8 and 9 are left out on reading, not on
        // writing.
        EXPECT_EQ(cpu.sr[SR_ICFG], c.written);
    }
}

// ---------------------------------------------------------------- operand slots

isa::SlotSpec field(uint8_t lo, uint8_t hi, uint8_t kind, int32_t scale = 1) {
    isa::SlotSpec s{};
    // Both ends are inclusive, so {0, 15} is sixteen bits. Kind 0 reads the field as unsigned and
    // kind 1 as signed, and scale multiplies the result.
    s.range_store[0] = {lo, hi};
    s.nranges = 1;
    s.scale = scale;
    s.kind = kind;
    return s;
}

// Slot 0: bits 15..0 unsigned; slot 1: bits 31..16 signed, times 2; slot 2: bits 47..32 unsigned.
const isa::SlotSpec PROBE_SLOTS[] = {field(0, 15, 0), field(16, 31, 1, 2), field(32, 47, 0)};

// The length matters to branch, whose target is counted from the end of the instruction: pc +
// length + slot value.
isa::IsaEntry probe_row(uint8_t length) {
    isa::IsaEntry row{};
    row.name = "probe";
    row.slots = PROBE_SLOTS;
    row.length = length;
    return row;
}

TEST(OperandSlots, RegSlotAndBranch) {
    struct Case {
        uint64_t window;
        uint32_t k;
        uint32_t pc;
        uint8_t length;
        uint32_t reg, slot, branch;
    };
    // reg is the low four bits of the slot value, so 0x25 gives register 5 and -8, or 0xFFFFFFF8,
    // gives 8. Branch sums wrap at 32 bits: 0xFFFFFFF0 + 4 + 0x20 = 0x14. The third row has 0x7FFF
    // * 2 = 0xFFFE, which must stay positive.
    const Case cases[] = {
        {0x0025, 0, START, 4, 5, 0x25, START + 4 + 0x25},
        {0xFFFC0000, 1, START, 4, 8, 0xFFFFFFF8, START - 4},         // -4 * 2 = -8
        {0x7FFF0000, 1, START, 2, 0xE, 0xFFFE, START + 2 + 0xFFFE},  // largest positive
        {0x0020'0000'0000, 2, 0xFFFFFFF0, 4, 0, 0x20, 0x14},        // wraps past 2^32
        {0x0000'0000'0000, 2, 0xFFFFFFFC, 6, 0, 0, 2},
    };
    for (const Case& c : cases) {
        Cpu cpu(c.pc);
        const isa::IsaEntry row = probe_row(c.length);
        EXPECT_EQ(cpu.reg(row, c.window, c.k), c.reg) << std::hex << c.window;
        EXPECT_EQ(cpu.slot(row, c.window, c.k), c.slot) << std::hex << c.window;
        EXPECT_EQ(cpu.branch(row, c.window, c.k), c.branch) << std::hex << c.window;
    }
}

// reg, slot and branch must all report the same error for an absent slot instead of returning a
// number. Index 3 on the probe row is the first one past its three slots, and nop has none, so
// even index 0 fails there.
TEST(OperandSlots, MissingSlotNamesRowPcAndSlot) {
    const isa::IsaEntry* nop = isa::find_row("nop");
    ASSERT_NE(nop, nullptr);
    ASSERT_TRUE(nop->slots.empty());
    const isa::IsaEntry probe = probe_row(4);
    struct Case {
        const isa::IsaEntry* row;
        uint32_t pc;
        uint32_t k;
    };
    const Case cases[] = {{nop, START, 0}, {nop, 0x1C00010, 9}, {&probe, START + 2, 3}};
    for (const Case& c : cases) {
        Cpu cpu(c.pc);
        const CoreError want = CoreError::MissingSlot{std::string(c.row->name), c.pc, c.k};
        EXPECT_EQ(cpu.reg(*c.row, 0, c.k), std::unexpected(want));
        EXPECT_EQ(cpu.slot(*c.row, 0, c.k), std::unexpected(want));
        EXPECT_EQ(cpu.branch(*c.row, 0, c.k), std::unexpected(want));
    }
}

// ---------------------------------------------------------------- interrupts

TEST(Interrupt, FromUserStackSwapsToSupervisorStack) {
    Cpu cpu(0x2000100);
    cpu.user_stack = true;
    cpu.sp = 0x1C10000;
    cpu.ssp = 0x1C20000;
    cpu.ie = true;
    cpu.nest_ok = true;
    // Bit 1 is set beforehand so both directions show. The first entry, at depth 0 from the user
    // stack, sets bit 0 and gives 0x3; the nested one, at depth 1 from the supervisor stack,
    // clears bit 1 and leaves 0x1.
    cpu.user_history = 0x2;
    cpu.interrupt(0x2000400, 5);
    EXPECT_EQ(cpu.pc, 0x2000400u);
    EXPECT_EQ(cpu.sregs("reti"), 0x2000100u);
    EXPECT_EQ(cpu.usp, 0x1C10000u);
    EXPECT_EQ(cpu.sp, 0x1C20000u);
    // Entry copies ssp into sp and does not exchange them; the old sp is kept in usp, and ssp
    // still holds the top of the supervisor stack.
    EXPECT_EQ(cpu.ssp, 0x1C20000u);
    EXPECT_FALSE(cpu.user_stack);
    EXPECT_EQ(cpu.user_history, 0x3u);
    EXPECT_EQ(cpu.nesting, std::vector<uint8_t>{5});
    EXPECT_FALSE(cpu.nest_ok);
    EXPECT_TRUE(cpu.ie) << "entry leaves masking to the caller";

    // A nested entry from the handler stays on the supervisor stack and
    // clears the history bit of its depth.
    cpu.sp = 0x1C1FF00;
    cpu.interrupt(0x2000800, 7);
    EXPECT_EQ(cpu.sregs("reti"), 0x2000400u);
    EXPECT_EQ(cpu.sp, 0x1C1FF00u);
    EXPECT_EQ(cpu.usp, 0x1C10000u);
    EXPECT_EQ(cpu.user_history, 0x1u);
    EXPECT_EQ(cpu.nesting, (std::vector<uint8_t>{5, 7}));
    // Levels 5 and 7 give 0x20 and 0x80, and bit 9 is there because ie is still set, 0x2A0 in all.
    EXPECT_EQ(cpu.sregs("icfg"), (1u << 5) | (1u << 7) | 0x200u);
}

// The depth is the nesting size before the new level is pushed, and the bit is min(depth, 31).
// Depths 31, 32 and 40 therefore share bit 31, while the other bits are kept: 0x1 at depth 40
// becomes 0x80000001. The nesting stack itself goes on growing past 32 levels.
TEST(Interrupt, HistoryBitOfDepthSaturatesAt31) {
    struct Case {
        size_t depth;
        bool user;
        uint32_t before, after;
    };
    const Case cases[] = {
        {0, true, 0, 0x1},
        {1, true, 0, 0x2},
        {30, true, 0, 0x40000000},
        {31, true, 0, 0x80000000},
        {32, true, 0, 0x80000000},
        {40, true, 0x1, 0x80000001},
        {0, false, 0xFFFFFFFF, 0xFFFFFFFE},
        {31, false, 0xFFFFFFFF, 0x7FFFFFFF},
        {45, false, 0xFFFFFFFF, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        Cpu cpu(START);
        cpu.nesting.assign(c.depth, 1);
        cpu.user_stack = c.user;
        cpu.user_history = c.before;
        cpu.interrupt(START + 0x40, 2);
        EXPECT_EQ(cpu.user_history, c.after) << "depth " << c.depth << (c.user ? " user" : " supervisor");
        EXPECT_EQ(cpu.nesting.size(), c.depth + 1);
        EXPECT_EQ(cpu.nesting.back(), 2);
    }
}

// ---------------------------------------------------------------- snapshot

TEST(PlainState, NoneInsideConstructs) {
    struct Case {
        const char* what;
        std::function<void(Cpu&)> set;
    };
    // Each setter starts from a fresh core, so a single open construct is enough to withhold the
    // snapshot. The last row calls interrupt itself, which leaves a level on the nesting stack.
    const Case cases[] = {
        {"redirect", [](Cpu& c) { c.redirects.push_back({START + 8, START + 16, START}); }},
        {"active loop", [](Cpu& c) { c.loop_end = START + 0x20; }},
        {"held pair", [](Cpu& c) { c.held_pair = HeldPair{}; }},
        {"pending break", [](Cpu& c) { c.brk_pending = 1; }},
        {"interrupt", [](Cpu& c) { c.interrupt(START + 0x100, 3); }},
    };
    for (const Case& c : cases) {
        Cpu cpu(START);
        c.set(cpu);
        EXPECT_FALSE(cpu.plain_state().has_value()) << c.what;
    }
}

// Each row changes one field and must still yield a snapshot, so the inequality can only come from
// that field. An empty slow record must differ from having none, and loop register 0 from the
// value a fresh core starts with. A new architectural field needs a row here.
TEST(PlainState, ComparesEveryArchitecturalField) {
    struct Case {
        const char* what;
        std::function<void(Cpu&)> set;
    };
    // Static storage, because a string_view does not own its characters and the record must stay
    // valid for as long as the core and its snapshots use it.
    static const char bytes[] = "ab";
    const Case cases[] = {
        {"loop register", [](Cpu& c) { c.loop_reg = 0; }},
        {"r15", [](Cpu& c) { c.r[15] = 1; }},
        {"slow record", [](Cpu& c) { c.slow_record = std::string_view(bytes, 0); }},
        {"machine word", [](Cpu& c) { c.machine_word = 1; }},
        {"pc", [](Cpu& c) { c.pc += 2; }},
        {"sp", [](Cpu& c) { c.sp = 4; }},
        {"ssp", [](Cpu& c) { c.ssp = 4; }},
        {"usp", [](Cpu& c) { c.usp = 4; }},
        {"user history", [](Cpu& c) { c.user_history = 0x80000000; }},
        {"rets", [](Cpu& c) { c.rets = 2; }},
        {"loop start", [](Cpu& c) { c.loop_start = 2; }},
        {"loop count", [](Cpu& c) { c.loop_count = 1; }},
        {"flags", [](Cpu& c) { c.flags = PSR_C; }},
        {"sr4", [](Cpu& c) { c.sr[SR_SR4] = 1; }},
        {"icfg slot", [](Cpu& c) { c.sr[SR_ICFG] = 0x100; }},
        {"user stack", [](Cpu& c) { c.user_stack = true; }},
        {"ie", [](Cpu& c) { c.ie = true; }},
        {"nest ok", [](Cpu& c) { c.nest_ok = true; }},
    };
    const PlainState base = *Cpu(START).plain_state();
    for (const Case& c : cases) {
        Cpu cpu(START);
        c.set(cpu);
        ASSERT_TRUE(cpu.plain_state().has_value()) << c.what;
        EXPECT_NE(*cpu.plain_state(), base) << c.what;
    }
}

// Two cores that differ only in bookkeeping count as equal, so snapshots can be compared between
// cores with different numbers, run lengths or warmed caches.
TEST(PlainState, IgnoresCountersCachesAndCoreNumber) {
    Cpu a(START), b(START);
    b.executed = 1000;
    b.cnum = 1;
    b.block_count = 7;
    b.jit_runs = 3;
    b.probe_pc = START + 4;
    b.hot_ops.resize(4);
    b.profile[START].count = 9;
    b.timing = true;
    EXPECT_EQ(a.plain_state(), b.plain_state());
}

TEST(PlainState, SlowRecordsCompareByBytes) {
    static const char one[] = "step";
    static const char two[] = "xstep";
    struct Case {
        std::optional<std::string_view> a, b;
        bool equal;
    };
    // In the second row the views start at different addresses but both spell "step", because two
    // + 1 skips the x, so comparing pointers would fail. The last row tells an empty record from
    // an absent one.
    const Case cases[] = {
        {std::nullopt, std::nullopt, true},
        {std::string_view(one, 4), std::string_view(two + 1, 4), true},
        {std::string_view(one, 4), std::string_view(two, 4), false},
        {std::string_view(one, 4), std::string_view(one, 3), false},
        {std::string_view(one, 0), std::nullopt, false},
    };
    for (const Case& c : cases) {
        Cpu a(START), b(START);
        a.slow_record = c.a;
        b.slow_record = c.b;
        EXPECT_EQ(a.plain_state() == b.plain_state(), c.equal)
            << (c.a ? std::string(*c.a) : "none") << " / " << (c.b ? std::string(*c.b) : "none");
    }
}

// ---------------------------------------------------------------- errors

TEST(CoreError, DebugForms) {
    // The string has a zero byte in the middle, so it is passed on with sizeof WEIRD - 1 as its
    // length; building it from the pointer alone would stop at that byte.
    static const char WEIRD[] = "a\"b\\c\n\t\r\0'\x01\x1f\x7f";
    struct Case {
        CoreError error;
        const char* text;
    };
    // Decode prints hexadecimal padded to 12 digits for raw and 8 for addr, while the other
    // variants print plain decimal, so 0x2000000 appears as 33554432. In names, quotes,
    // backslashes and control characters are escaped, but the apostrophe stays as it is.
    const Case cases[] = {
        {CoreError::Decode{{0x12, 0x2000000}}, "Decode(UnknownInstruction { raw: 0x000000000012, addr: 0x02000000 })"},
        {CoreError::Unsupported{"nop", 33554432, 0}, R"(Unsupported { name: "nop", pc: 33554432, raw: 0 })"},
        {CoreError::MissingSlot{"nop", 33554432, 9}, R"(MissingSlot { name: "nop", pc: 33554432, slot: 9 })"},
        {CoreError::Unsupported{"", 0xFFFFFFFF, 0xFFFFFFFFFFFF},
         R"(Unsupported { name: "", pc: 4294967295, raw: 281474976710655 })"},
        {CoreError::MissingSlot{std::string(WEIRD, sizeof WEIRD - 1), 1, 0},
         R"(MissingSlot { name: "a\"b\\c\n\t\r\0'\u{1}\u{1f}\u{7f}", pc: 1, slot: 0 })"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.debug(), c.text);
}

TEST(CoreError, EqualityNeedsSameVariantAndFields) {
    const CoreError a = CoreError::Unsupported{"nop", START, 9};
    EXPECT_EQ(a, CoreError(CoreError::Unsupported{"nop", START, 9}));
    // Both variants are given the same three values, so only the variant can tell them apart.
    EXPECT_NE(a, CoreError(CoreError::MissingSlot{"nop", START, 9}));
    EXPECT_NE(a, CoreError(CoreError::Unsupported{"nop", START, 8}));
    EXPECT_NE(a, CoreError(CoreError::Unsupported{"nop", START + 2, 9}));
    EXPECT_NE(a, CoreError(CoreError::Unsupported{"nap", START, 9}));
    EXPECT_NE(CoreError(CoreError::Decode{{0x12, START}}), CoreError(CoreError::Decode{{0x12, START + 2}}));
    ASSERT_NE(a.get_if<CoreError::Unsupported>(), nullptr);
    EXPECT_EQ(a.get_if<CoreError::Unsupported>()->raw, 9u);
    EXPECT_EQ(a.get_if<CoreError::Decode>(), nullptr);
}

// ---------------------------------------------------------------- bus

// Only the required operations.
struct BareBus {
    uint8_t read8(uint32_t) { return 0; }
    uint16_t read16(uint32_t) { return 0; }
    uint32_t read32(uint32_t) { return 0; }
    void write8(uint32_t, uint8_t) {}
    void write16(uint32_t, uint16_t) {}
    void write32(uint32_t, uint32_t) {}
    uint32_t fetch32(uint32_t) { return 0; }
};

// The same as BareBus but without fetch32, which proves that fetch32 is required by the Bus
// concept and has no fallback.
struct NoFetchBus {
    uint8_t read8(uint32_t) { return 0; }
    uint16_t read16(uint32_t) { return 0; }
    uint32_t read32(uint32_t) { return 0; }
    void write8(uint32_t, uint8_t) {}
    void write16(uint32_t, uint16_t) {}
    void write32(uint32_t, uint32_t) {}
};

// Every optional operation, recording its calls; answers the opposite of the defaults.
struct FullBus : BareBus {
    std::vector<std::string> calls;
    void fetch_cost(uint32_t a) { calls.push_back("fetch_cost " + std::to_string(a)); }
    void irq_window() { calls.push_back("irq_window"); }
    bool irq_pending() {
        calls.push_back("irq_pending");
        return true;
    }
    bool hw_lock(uint32_t core, bool take) {
        calls.push_back("hw_lock " + std::to_string(core) + (take ? " take" : " release"));
        return false;
    }
    bool illegal(uint32_t core) {
        calls.push_back("illegal " + std::to_string(core));
        return true;
    }
    void idle(uint32_t core) { calls.push_back("idle " + std::to_string(core)); }
    void charge(uint64_t cost) { calls.push_back("charge " + std::to_string(cost)); }
    void stop_run() { calls.push_back("stop_run"); }
};

static_assert(Bus<BareBus> && Bus<FullBus> && Bus<FlatBus>);
static_assert(!Bus<NoFetchBus> && !Bus<int>);

// The free functions are what lets a bus leave out the optional operations. Calls without a result
// just have to compile and do nothing; the others answer no pending interrupt, lock granted and
// not illegal.
TEST(BusOps, DefaultsWhenTheBusLacksThem) {
    BareBus bus;
    bus_fetch_cost(bus, START);
    bus_irq_window(bus);
    bus_idle(bus, 0);
    bus_charge(bus, 5);
    bus_stop_run(bus);
    EXPECT_FALSE(bus_irq_pending(bus));
    EXPECT_TRUE(bus_hw_lock(bus, 1, true));
    EXPECT_TRUE(bus_hw_lock(bus, 1, false));
    EXPECT_FALSE(bus_illegal(bus, 0));
}

TEST(BusOps, ForwardToTheBusMembers) {
    FullBus bus;
    bus_fetch_cost(bus, 64);
    bus_irq_window(bus);
    EXPECT_TRUE(bus_irq_pending(bus));
    EXPECT_FALSE(bus_hw_lock(bus, 1, true));
    EXPECT_FALSE(bus_hw_lock(bus, 0, false));
    EXPECT_TRUE(bus_illegal(bus, 1));
    bus_idle(bus, 1);
    // The cost is 2^32, so a charge narrowed to 32 bits on its way would be recorded as 0.
    bus_charge(bus, 0x100000000ull);
    bus_stop_run(bus);
    const std::vector<std::string> want = {
        "fetch_cost 64", "irq_window", "irq_pending", "hw_lock 1 take", "hw_lock 0 release",
        "illegal 1",     "idle 1",     "charge 4294967296", "stop_run",
    };
    // Comparing the whole list checks the order and number of calls along with their arguments, so
    // an operation forwarded twice fails too.
    EXPECT_EQ(bus.calls, want);
}

// The RAM spans 0x1000 to 0x100F, and each byte of an access is mapped on its own. Of the 32-bit
// write at 0x100E only D4 and C3 land; of the 16-bit write at 0x0FFF only EE does, replacing the
// loaded 0x11. Reading 32 bits at 0x1000 then gives bytes EE 22 33 44, or 0x443322EE. The load has
// to come first, or it would overwrite EE.
TEST(FlatBus, LittleEndianWithUnmappedBytesZero) {
    FlatBus bus(0x1000, 0x10);
    const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44};
    bus.load(0x1000, bytes);
    bus.write32(0x100E, 0xA1B2C3D4);  // upper half falls outside
    bus.write16(0x0FFF, 0xEEFF);      // low byte outside, high byte at 0x1000
    struct Case {
        uint32_t addr;
        uint32_t r32;
        uint16_t r16;
        uint8_t r8;
    };
    const Case cases[] = {
        {0x1000, 0x443322EE, 0x22EE, 0xEE},
        {0x0FFF, 0x3322EE00, 0xEE00, 0x00},
        {0x100E, 0x0000C3D4, 0xC3D4, 0xD4},
        {0x100F, 0x000000C3, 0x00C3, 0xC3},
        {0x1010, 0, 0, 0},
        {0x0000000F, 0, 0, 0},  // below base: no wrap into RAM
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bus.read32(c.addr), c.r32) << std::hex << c.addr;
        EXPECT_EQ(bus.fetch32(c.addr), c.r32) << std::hex << c.addr;
        EXPECT_EQ(bus.read16(c.addr), c.r16) << std::hex << c.addr;
        EXPECT_EQ(bus.read8(c.addr), c.r8) << std::hex << c.addr;
    }
}

TEST(FlatBus, RecordsOptionalOperations) {
    FlatBus bus;
    EXPECT_EQ(bus.base, START);
    EXPECT_FALSE(bus_irq_pending(bus));
    bus.pending_irq = true;
    EXPECT_TRUE(bus_irq_pending(bus));
    EXPECT_TRUE(bus_hw_lock(bus, 0, true));
    EXPECT_TRUE(bus.locked);
    EXPECT_TRUE(bus_hw_lock(bus, 0, false));
    EXPECT_FALSE(bus.locked);
    // A refused take must report false and leave locked clear, so a failed attempt does not look
    // like a held lock.
    bus.lock_fails = true;
    EXPECT_FALSE(bus_hw_lock(bus, 0, true));
    EXPECT_FALSE(bus.locked);
    bus_charge(bus, 38);
    bus_charge(bus, 4);
    bus_stop_run(bus);
    // Charges add up, 38 + 4 = 42, while charge_calls counts how many there were, so one charge of
    // 42 can be told from two smaller ones.
    EXPECT_EQ(bus.charged, 42u);
    EXPECT_EQ(bus.charge_calls, 2u);
    EXPECT_EQ(bus.stop_runs, 1u);
}

}  // namespace
}  // namespace zt9::core
