// The block store: building, pairing, finding blocks again, RAM rewrites, the flush.
#include <gtest/gtest.h>

#include "zt9/core/blocks.hpp"
#include "zt9/testkit/assembler.hpp"
#include "zt9/testkit/chip_bus.hpp"
#include "zt9/testkit/encode.hpp"

#include <string>
#include <vector>

using namespace zt9;
using namespace zt9::core;
using testkit::ChipBus;

namespace {

constexpr uint32_t FLASH = 0x2000000;
constexpr uint32_t RAM = RAM_BASE;

// Assembles `lines` ("name:" is a label) at `base` into the bus.
void put(ChipBus& bus, uint32_t base, const std::vector<std::string>& lines) {
    bus.load(base, testkit::assemble(base, lines));
}

const std::vector<BOp> ops_of(const Cpu& c, const BlockRef& r) {
    return {c.blocks.ops.begin() + r.first, c.blocks.ops.begin() + r.first + r.ops};
}

}  // namespace

TEST(Blocks, StraightRunEndsAfterItsBranchAndIsFoundAgain) {
    ChipBus bus;
    put(bus, FLASH, {"r0 = 1", "r1 = r1 + r0", "[r10+4] = r1", "goto out", "r2 = 3", "out:", "rts"});
    Cpu c(FLASH);
    auto r = block_at(c, bus, FLASH);
    ASSERT_TRUE(r && r->block) << (r ? "no block" : r.error().debug());
    const Block blk = c.blocks.records[*r->block];
    EXPECT_EQ(blk.start, FLASH);
    EXPECT_EQ(blk.ops, 4u);
    EXPECT_EQ(blk.insns, 4u);
    auto ops = ops_of(c, *r);
    EXPECT_EQ(ops.back().op.kind, Kind::Goto);
    uint32_t bytes = 0;
    for (const BOp& o : ops) bytes += o.len;
    EXPECT_EQ(blk.bytes, bytes);
    EXPECT_TRUE(c.blocks.ram_copies[*r->block].empty());  // flash blocks keep no copy
    // Found again without a build.
    auto again = block_at(c, bus, FLASH);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *r);
    EXPECT_EQ(c.blocks.records.size(), 1u);
}

TEST(Blocks, EndsAfterThirtyTwoOps) {
    ChipBus bus;
    std::vector<std::string> lines(40, "r0 = r0 + 1");
    put(bus, FLASH, lines);
    Cpu c(FLASH);
    auto r = block_at(c, bus, FLASH);
    ASSERT_TRUE(r && r->block);
    EXPECT_EQ(r->ops, BLOCK_MAX_OPS);
    EXPECT_EQ(c.blocks.records[*r->block].bytes, 32u * 2);
}

TEST(Blocks, NoBlockWhereNoneMayExist) {
    struct Case {
        const char* what;
        uint32_t pc;
        bool ram_blocks;
    } cases[] = {
        {"first instruction without a pre-decoded op", FLASH, true},
        {"below RAM", 0x100, true},
        {"past RAM", RAM + (1u << 20), true},
        {"RAM with RAM blocks off", RAM + 0x100, false},
    };
    for (const Case& k : cases) {
        ChipBus bus;
        put(bus, FLASH, {"rep 2 r0 {", "r1 = r1 + 1"});
        put(bus, RAM + 0x100, {"r0 = 1", "rts"});
        Cpu c(k.pc);
        c.ram_blocks = k.ram_blocks;
        auto r = block_at(c, bus, k.pc);
        ASSERT_TRUE(r) << k.what;
        EXPECT_FALSE(r->block.has_value()) << k.what;
        EXPECT_EQ(r->ops, 0u) << k.what;
    }
    // With RAM blocks off, flash code still has blocks.
    ChipBus bus;
    put(bus, FLASH, {"r0 = 1", "rts"});
    Cpu c(FLASH);
    c.ram_blocks = false;
    auto r = block_at(c, bus, FLASH);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->block.has_value());
}

TEST(Blocks, RamBlockKeptWhileItsBytesStayAndBuiltAgainWhenTheyChange) {
    ChipBus bus;
    const uint32_t at = RAM + 0x200;
    put(bus, at, {"r0 = 1", "r1 = 2", "rts", "r2 = 3", "r3 = 4", "r4 = 5", "r5 = 6"});
    Cpu c(at);
    auto r = block_at(c, bus, at);
    ASSERT_TRUE(r && r->block);
    const uint32_t b = *r->block;
    EXPECT_EQ(c.blocks.ram_copies[b].size(), 6u + 6u);  // three 2-byte ops and 6 bytes more
    EXPECT_EQ(c.blocks.generations[b], bus.generation);

    // A store of the same byte moves the generation but keeps the block, now up to date.
    const uint64_t g0 = bus.generation;
    bus.write8(at + 2, bus.read8(at + 2));
    ASSERT_NE(bus.generation, g0);
    auto same = block_at(c, bus, at);
    ASSERT_TRUE(same && same->block);
    EXPECT_EQ(*same->block, b);
    EXPECT_EQ(c.blocks.generations[b], bus.generation);

    // A changed byte within the block's bytes and the 6 after them builds it again.
    struct Case {
        const char* what;
        uint32_t addr;
    } cases[] = {{"inside", at + 2}, {"in the bytes after the end", at + 6 + 5}};
    for (const Case& k : cases) {
        const size_t before = c.blocks.records.size();
        bus.write8(k.addr, uint8_t(bus.read8(k.addr) ^ 0x01));
        auto nb = block_at(c, bus, at);
        ASSERT_TRUE(nb && nb->block) << k.what;
        EXPECT_EQ(*nb->block, before) << k.what;
        EXPECT_EQ(c.blocks.records.size(), before + 1) << k.what;
        bus.write8(k.addr, uint8_t(bus.read8(k.addr) ^ 0x01));
    }
    // A byte further on is not watched: its store leaves the generation alone.
    const uint64_t g1 = bus.generation;
    bus.write8(at + 6 + 6 + 4, 0x55);
    EXPECT_EQ(bus.generation, g1);
}

TEST(Blocks, RebuiltRamBlockRunsTheNewCode) {
    ChipBus bus;
    const uint32_t at = RAM + 0x40;
    put(bus, at, {"r0 = 1", "rts"});
    Cpu c(at);
    auto r = block_at(c, bus, at);
    ASSERT_TRUE(r && r->block);
    EXPECT_EQ(ops_of(c, *r)[0].op, mk::movi(0, 1));
    put(bus, at, {"r0 = 7", "rts"});
    auto nb = block_at(c, bus, at);
    ASSERT_TRUE(nb && nb->block);
    EXPECT_NE(*nb->block, *r->block);
    EXPECT_EQ(ops_of(c, *nb)[0].op, mk::movi(0, 7));
}

TEST(Blocks, FlashBlocksLastUntilTheFlashViewChanges) {
    ChipBus bus;
    put(bus, FLASH, {"r0 = 1", "rts"});
    Cpu c(FLASH);
    auto r = block_at(c, bus, FLASH);
    ASSERT_TRUE(r && r->block);
    // Rewritten flash is not looked at again while the view's generation stays.
    put(bus, FLASH, {"r0 = 7", "rts"});
    auto same = block_at(c, bus, FLASH);
    ASSERT_TRUE(same && same->block);
    EXPECT_EQ(*same, *r);
    ++bus.xip_generation;
    auto nb = block_at(c, bus, FLASH);
    ASSERT_TRUE(nb && nb->block);
    EXPECT_EQ(c.blocks.flushes, 1u);
    EXPECT_EQ(ops_of(c, *nb)[0].op, mk::movi(0, 7));
}

TEST(Blocks, RamBlockAtTheEndOfRamCopiesOnlyToTheEnd) {
    const uint32_t size = 0x1000;
    ChipBus bus(size);
    const uint32_t at = RAM + size - 4;
    put(bus, at, {"r0 = r1", "r2 = r0"});
    Cpu c(at);
    auto r = block_at(c, bus, at);
    ASSERT_TRUE(r && r->block);
    EXPECT_EQ(r->ops, 2u);
    const uint32_t b = *r->block;
    EXPECT_EQ(c.blocks.records[b].bytes, 4u);
    EXPECT_EQ(c.blocks.ram_copies[b].size(), 4u);
    // The words from the one holding pc - 3 to the end are marked.
    EXPECT_EQ(bus.code[(size - 8) / 4], 1u);
    EXPECT_EQ(bus.code[(size - 4) / 4], 1u);
    EXPECT_EQ(bus.code[(size - 12) / 4], 0u);
    // Found again without a build after a store that leaves its bytes as they are.
    bus.write8(at, bus.read8(at));
    auto again = block_at(c, bus, at);
    ASSERT_TRUE(again && again->block);
    EXPECT_EQ(*again->block, b);
}

TEST(Blocks, PairsIssuedTogether) {
    ChipBus bus;
    put(bus, FLASH, {
                        "r3 = r1  #", "r4 = r5",       // no register in common: plain order
                        "r1 = r2  #", "r2 = r1",       // the second reads what the head writes
                        "r6 = r5  #", "r6 = r7",       // both write r6
                        "rts",
                    });
    Cpu c(FLASH);
    auto r = block_at(c, bus, FLASH);
    ASSERT_TRUE(r && r->block);
    auto ops = ops_of(c, *r);
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(c.blocks.records[*r->block].insns, 7u);

    EXPECT_TRUE(ops[0].paired);
    EXPECT_FALSE(ops[0].slow);
    EXPECT_TRUE(ops[0].hash_tail);
    EXPECT_EQ(ops[0].op, mk::mov(3, 1));
    EXPECT_FALSE(ops[1].paired);

    for (size_t i : {2u, 3u}) {
        EXPECT_EQ(ops[i].op.kind, Kind::Swap) << i;
        EXPECT_TRUE(ops[i].slow && ops[i].hash_tail && !ops[i].paired) << i;
        EXPECT_EQ(ops[i].len, 4u) << i;
    }
    const PairRecord& p = c.blocks.pairs[ops[2].op.v];
    EXPECT_EQ(p.first, mk::mov(1, 2));
    EXPECT_EQ(p.second, mk::mov(2, 1));
    EXPECT_EQ(p.first_len, 2u);
    EXPECT_EQ(c.blocks.pairs[ops[3].op.v].second, mk::mov(6, 7));
}

TEST(Blocks, HeadWithoutAPartnerKeepsItsEntryFlags) {
    ChipBus bus;
    // The second is itself a head: no pair; the head goes to the careful tier on its own.
    put(bus, FLASH, {"r1 = r2  #", "r2 = r1  #", "r3 = r2", "rts"});
    Cpu c(FLASH);
    auto r = block_at(c, bus, FLASH);
    ASSERT_TRUE(r && r->block);
    auto ops = ops_of(c, *r);
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0].op, mk::mov(1, 2));
    EXPECT_TRUE(ops[0].slow && ops[0].hash_tail && !ops[0].paired);
    EXPECT_EQ(ops[1].op.kind, Kind::Swap);  // the second head pairs with what follows it
}

TEST(Blocks, FetchErrorIsReturned) {
    ChipBus bus;
    put(bus, FLASH, {"r0 = 1"});
    const uint8_t bad[] = {0x12, 0x00, 0x00, 0x00, 0x00, 0x00};  // no row decodes it
    bus.load(FLASH + 2, bad);
    ASSERT_FALSE(decode_any(0x12, FLASH + 2));
    Cpu c(FLASH);
    auto r = block_at(c, bus, FLASH);
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().get_if<CoreError::Decode>(), nullptr);
    EXPECT_EQ(r.error().get_if<CoreError::Decode>()->error.addr, FLASH + 2);
    EXPECT_TRUE(c.blocks.records.empty());
}

TEST(Blocks, StorePastItsLimitIsFlushedAtTheNextBuild) {
    ChipBus bus;
    put(bus, FLASH, {"r0 = 1", "rts"});
    put(bus, FLASH + 0x100, {"r1 = 1", "rts"});
    put(bus, FLASH + 0x300, {"r2 = 1", "rts"});
    Cpu c(FLASH);
    ASSERT_TRUE(block_at(c, bus, FLASH));
    // A store at its limit builds on; past it, the next build empties it first.
    c.blocks.ops.resize(BLOCK_STORE_LIMIT);
    ASSERT_TRUE(block_at(c, bus, FLASH + 0x100));
    EXPECT_EQ(c.blocks.flushes, 0u);
    ASSERT_GT(c.blocks.ops.size(), BLOCK_STORE_LIMIT);
    ASSERT_TRUE(block_at(c, bus, FLASH + 0x100));  // found: no build, no flush
    EXPECT_EQ(c.blocks.flushes, 0u);
    auto nb = block_at(c, bus, FLASH + 0x300);
    ASSERT_TRUE(nb && nb->block);
    EXPECT_EQ(c.blocks.flushes, 1u);
    EXPECT_EQ(*nb->block, 0u);
    EXPECT_EQ(nb->first, 0u);
    EXPECT_EQ(c.blocks.records.size(), 1u);
    EXPECT_EQ(c.blocks.ops.size(), 2u);
    // The blocks from before are gone: looking one up builds it again.
    auto old = block_at(c, bus, FLASH);
    ASSERT_TRUE(old && old->block);
    EXPECT_EQ(*old->block, 1u);
}

TEST(Blocks, ThenPartOfAnIfBlockWithElse) {
    const isa::IsaEntry* head = isa::find_row("if_r_eq_r");
    ASSERT_NE(head, nullptr);
    std::vector<int64_t> vals{0, 1};
    auto w = testkit::encode(*head, vals);
    ASSERT_TRUE(w);
    uint64_t win = *testkit::encode_slot(head->block[0], 2, *w);
    win = *testkit::encode_slot(head->block[1], 1, win);
    ChipBus bus;
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(win >> (8 * i));
    put(bus, FLASH, {"r5 = 1"});
    bus.load(FLASH + 2, b);
    put(bus, FLASH + 6, {"r2 = 1", "r3 = r2", "r2 = 2", "rts"});
    Cpu c(FLASH);
    auto r = block_at(c, bus, FLASH);
    ASSERT_TRUE(r && r->block);
    ASSERT_EQ(r->ops, 2u);
    EXPECT_EQ(c.blocks.ops[r->first + 1].op.kind, Kind::IfBlk);
    auto tail = then_of(c, bus, *r->block, FLASH);
    ASSERT_TRUE(tail);
    ASSERT_EQ(tail->size(), 2u);
    EXPECT_EQ((*tail)[0].op, mk::movi(2, 1));
    EXPECT_EQ((*tail)[1].op, mk::mov(3, 2));
    // A block that does not end in an if-block with an else part has none.
    auto plain = block_at(c, bus, FLASH + 6);
    ASSERT_TRUE(plain && plain->block);
    EXPECT_FALSE(then_of(c, bus, *plain->block, FLASH + 6));
}

TEST(Blocks, ProbeSpanCountsInstructionsBeforeAnAddress) {
    ChipBus bus;
    put(bus, FLASH, {"r0 = 1", "r1 = r2  #", "r2 = r1", "r3 = 4", "rts"});
    Cpu c(FLASH);
    auto r = block_at(c, bus, FLASH);
    ASSERT_TRUE(r && r->block);
    const uint32_t b = *r->block;
    const uint32_t insns = c.blocks.records[b].insns;
    struct Case {
        uint32_t addr;
        std::pair<uint32_t, bool> want;
    } cases[] = {
        {FLASH, {insns, true}},             // the first instruction is no stop inside
        {FLASH + 2, {1, false}},            // the pair
        {FLASH + 6, {3, false}},            // after the pair, which counts two
        {FLASH + 4, {insns, true}},         // between the halves: no op starts there
        {FLASH + 0x100, {insns, true}},     // elsewhere
    };
    for (const Case& k : cases) EXPECT_EQ(block_probe_span(c, b, k.addr), k.want) << std::hex << k.addr;
}

TEST(Blocks, OnlyConstruct) {
    struct Case {
        const char* what;
        bool redirect, loop, pair, brk;
        bool want;
    } cases[] = {
        {"nothing", false, false, false, false, false},
        {"redirect", true, false, false, false, true},
        {"loop", false, true, false, false, true},
        {"both", true, true, false, false, false},
        {"redirect and pair", true, false, true, false, false},
        {"loop and break", false, true, false, true, false},
    };
    for (const Case& k : cases) {
        Cpu c(FLASH);
        if (k.redirect) c.redirects.push_back({FLASH + 8, FLASH + 16, FLASH});
        if (k.loop) c.loop_end = FLASH + 0x20;
        if (k.pair) c.held_pair = HeldPair{1, {}, {}};
        if (k.brk) c.brk_pending = 1;
        EXPECT_EQ(only_construct(c), k.want) << k.what;
    }
}
