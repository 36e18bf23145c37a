// Blocks of pre-decoded operations: the straight-line run of hot ops that starts at an address,
// with the instructions issued together joined into pairs, filed in the core's block store and
// found again by address. A block in RAM keeps a copy of the bytes it was built from, so that a
// rewrite of its code builds it again. Written once over any bus that shows its RAM.
#pragma once

#include "zt9/core/interp.hpp"

#include <algorithm>
#include <cstring>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

namespace zt9::core {

// Main RAM starts here; the flash window is [0x2000000, 0x4000000).
inline constexpr uint32_t RAM_BASE = 0x1C00000;
// A build that finds more ops than this in the store empties the store first.
inline constexpr size_t BLOCK_STORE_LIMIT = 0x400000;
// A block ends once it holds this many ops (one more when the last is the head of an ordered pair).
inline constexpr uint32_t BLOCK_MAX_OPS = 32;

// What the block store needs of a bus beyond Bus: the main RAM at RAM_BASE (its size and host
// bytes), the RAM code generation (it moves when a store hits a word marked as holding code),
// and the marking of the words a block was built from.
template <class B>
concept CodeBus = Bus<B> && requires(B& bus, const B& cbus, uint32_t addr, uint32_t len) {
    { cbus.ram_size() } -> std::convertible_to<uint32_t>;
    { cbus.ram_bytes() } -> std::convertible_to<const uint8_t*>;
    { cbus.ram_generation() } -> std::convertible_to<uint64_t>;
    // Marks every RAM word that holds a byte of [addr, addr + len) as holding code.
    bus.mark_code(addr, len);
};

// A block found or built at an address: its number (absent when no block may exist there or it
// holds no op), its first op in the store and its op count.
struct BlockRef {
    std::optional<uint32_t> block;
    uint32_t first = 0;
    uint32_t ops = 0;
    bool operator==(const BlockRef&) const = default;
};

// Empties the block store (ops, pair records, block records, RAM copies, generations, block map)
// and counts the flush; the core's translator drops its code with it.
void flush_blocks(Cpu& c);

// The instruction index of `addr` inside block `b` (a Swap pair counts two) and false, when
// `addr` lies strictly inside the block's bytes at the start of an op after its first; else the
// block's instruction count and true.
std::pair<uint32_t, bool> block_probe_span(const Cpu& c, uint32_t b, uint32_t addr);

// Whether compiled code may run a careful stretch: no pending break and no held pair, and
// exactly one of a pending redirect and an active repeat loop.
bool only_construct(const Cpu& c);

namespace block_detail {

struct Window {
    uint32_t lo, hi;  // [lo, hi); empty when lo == hi
    bool has(uint32_t a) const { return a >= lo && a < hi; }
};

inline Window window_of(uint32_t pc, uint32_t ram_size) {
    if (in_flash_window(pc)) return {0x2000000, 0x4000000};
    if (pc - RAM_BASE < ram_size) return {RAM_BASE, RAM_BASE + ram_size};
    return {pc, pc};
}

inline BlockRef ref_of(const Cpu& c, uint32_t b) {
    const Block& blk = c.blocks.records[b];
    return BlockRef{blk.ops != 0 ? std::optional<uint32_t>(b) : std::nullopt, blk.first, blk.ops};
}

}  // namespace block_detail

// Builds the block at `pc` and files it. A fetch error of any of its instructions is returned;
// the ops pushed before it stay in the store without a block record.
template <CodeBus B>
std::expected<BlockRef, CoreError> build_block(Cpu& c, B& bus, uint32_t pc) {
    using block_detail::Window;
    BlockStore& st = c.blocks;
    if (st.slot_index.empty()) st.slot_index.assign(CACHE_SLOTS, 0);
    if (st.ops.size() > BLOCK_STORE_LIMIT) flush_blocks(c);

    const uint32_t ram_size = bus.ram_size();
    const Window win = block_detail::window_of(pc, ram_size);
    const uint32_t first = uint32_t(st.ops.size());
    uint32_t cur = pc, nops = 0, insns = 0;
    while (win.has(cur)) {
        auto s1 = fetch_at(c, bus, cur);
        if (!s1) return std::unexpected(std::move(s1.error()));
        const HotOp h = c.hot_ops[*s1];
        if (h.op.kind == Kind::None) break;
        const uint32_t next = cur + h.len;
        const bool ends = ends_block(h.op.kind);
        if (h.hash_tail && !h.flags_live && !ends && win.has(next)) {
            auto s2 = fetch_at(c, bus, next);
            if (!s2) return std::unexpected(std::move(s2.error()));
            const HotOp h2 = c.hot_ops[*s2];
            auto rw1 = regs_rw(h.op), rw2 = regs_rw(h2.op);
            if (!h2.hash_tail && !h2.slow && h2.op.kind != Kind::None && rw1 && rw2) {
                const bool meet = h2.op.kind == Kind::IfBlk || (rw1->written & (rw2->read | rw2->written)) != 0;
                if (!meet) {
                    // An ordered pair: plain order gives the pair's result; its partner follows
                    // in this block whatever the size.
                    st.ops.push_back(BOp{h.op, h.len, false, h.hash_tail, true});
                    ++nops;
                    ++insns;
                    cur = next;
                    continue;
                }
                if (swappable_with(h.op, h2.op)) {
                    st.pairs.push_back(PairRecord{h.op, h2.op, h.len});
                    const Fast swap = mk::swap(uint32_t(st.pairs.size() - 1));
                    st.ops.push_back(BOp{swap, uint8_t(h.len + h2.len), true, true, false});
                    ++nops;
                    insns += 2;
                    cur = next + h2.len;
                    if (ends_block(h2.op.kind) || nops >= BLOCK_MAX_OPS) break;
                    continue;
                }
            }
        }
        st.ops.push_back(BOp{h.op, h.len, h.slow, h.hash_tail, false});
        ++nops;
        ++insns;
        cur = next;
        if (ends || nops >= BLOCK_MAX_OPS) break;
    }

    const uint32_t b = uint32_t(st.records.size());
    st.records.push_back(Block{pc, first, uint16_t(cur - pc), uint8_t(nops), uint8_t(insns)});
    std::vector<uint8_t> copy;
    if (!in_flash_window(pc) && pc - RAM_BASE < ram_size) {
        const uint32_t off = pc - RAM_BASE;
        const uint32_t n = uint32_t(std::min<uint64_t>(uint64_t(cur - pc) + 6, uint64_t(ram_size) - off));
        const uint8_t* ram = bus.ram_bytes();
        copy.assign(ram + off, ram + off + n);
        // The code words: from the one that holds pc - 3 through the one with the last copied byte.
        const uint32_t from = std::max(pc - 3, RAM_BASE);
        bus.mark_code(from, pc + n - from);
    }
    st.ram_copies.push_back(std::move(copy));
    st.generations.push_back(bus.ram_generation());
    st.slot_index[slot_of(pc)] = b + 1;
    ++c.block_count;
    return block_detail::ref_of(c, b);
}

// The stored block at `pc`, or a new one when none is stored there or its RAM bytes changed.
// No block (and no error) outside the flash window and RAM, and in RAM while RAM blocks are off.
template <CodeBus B>
std::expected<BlockRef, CoreError> block_at(Cpu& c, B& bus, uint32_t pc) {
    // Blocks of the flash window are trusted by their address alone: a change of the flash view
    // under running code (its generation moved) drops the store.
    if constexpr (requires { { bus.xip_generation } -> std::convertible_to<uint64_t>; }) {
        if (const uint64_t g = bus.xip_generation; g != c.blocks.xip_built) {
            c.blocks.xip_built = g;
            if (!c.blocks.records.empty()) flush_blocks(c);
        }
    }
    const uint32_t ram_size = bus.ram_size();
    const bool flash = in_flash_window(pc);
    if (!flash && (!c.ram_blocks || pc - RAM_BASE >= ram_size)) return BlockRef{};
    BlockStore& st = c.blocks;
    if (!st.slot_index.empty()) {
        const uint32_t v = st.slot_index[slot_of(pc)];
        if (v != 0 && st.records[v - 1].start == pc) {
            const uint32_t b = v - 1;
            if (flash) return block_detail::ref_of(c, b);
            const uint64_t gen = bus.ram_generation();
            if (st.generations[b] == gen) return block_detail::ref_of(c, b);
            const std::vector<uint8_t>& copy = st.ram_copies[b];
            const uint32_t off = pc - RAM_BASE;
            if (!copy.empty() && copy.size() <= uint64_t(ram_size) - off &&
                std::memcmp(copy.data(), bus.ram_bytes() + off, copy.size()) == 0) {
                st.generations[b] = gen;
                return block_detail::ref_of(c, b);
            }
        }
    }
    return build_block(c, bus, pc);
}

// The ops of the "then" part that follows the if-block ending block `b` (at `pc`, its start), when
// the if-block has an else part and the then part is a plain straight run at the start of the
// next block; empty when the then part is empty; nothing otherwise.
template <CodeBus B>
std::optional<std::vector<BOp>> then_of(Cpu& c, B& bus, uint32_t b, uint32_t pc) {
    if (b >= c.blocks.records.size()) return std::nullopt;
    const Block blk = c.blocks.records[b];
    if (blk.ops == 0) return std::nullopt;
    const BOp last = c.blocks.ops[blk.first + blk.ops - 1u];
    if (last.op.kind != Kind::IfBlk || !last.op.f || last.hash_tail) return std::nullopt;
    uint32_t o = 0;
    for (uint32_t i = 0; i < blk.ops; ++i) o += c.blocks.ops[blk.first + i].len;
    const uint32_t h = last.op.u & 0xFFFF;
    if (h == 0) return std::vector<BOp>{};
    auto next = block_at(c, bus, pc + o);
    if (!next || !next->block) return std::nullopt;
    std::vector<BOp> out;
    const uint32_t end = pc + o + h;
    uint32_t t = pc + o;
    for (uint32_t i = 0; i < next->ops && t != end; ++i) {
        const BOp& op = c.blocks.ops[next->first + i];
        if (op.slow || op.hash_tail || op.paired || ends_block(op.op.kind)) break;
        out.push_back(op);
        t += op.len;
    }
    if (t != end) return std::nullopt;
    return out;
}

}  // namespace zt9::core
