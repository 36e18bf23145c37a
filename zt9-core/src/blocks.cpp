/*
 * Empties the block store together with its compiled code, and answers questions about blocks,
 * their ops and the CPU's pending state. The queries change nothing: one turns an address into an
 * instruction count, one lists the registers an op holds, one tests for a lone construct.
 */
#include "zt9/core/blocks.hpp"

#include "zt9/core/fastloop.hpp"

#include "jit/jit.hpp"

namespace zt9::core {

namespace {

// The translator drops its code with the block store once it can.
template <class J>
void reset_translator(J* jit) {
    // The check depends on J, so a translator type without reset() still compiles and the function
    // then does nothing.
    if constexpr (requires(J& j) { j.reset(); }) {
        if (jit) jit->reset();
    }
}

}  // namespace

void flush_blocks(Cpu& c) {
    BlockStore& st = c.blocks;
    st.ops.clear();
    st.pairs.clear();
    st.records.clear();
    st.ram_copies.clear();
    st.generations.clear();
    // Zeroed in place, unlike the vectors above, so the table keeps its size.
    std::fill(st.slot_index.begin(), st.slot_index.end(), 0u);
    ++st.flushes;
    reset_translator(c.jit.get());
}

std::pair<uint32_t, bool> block_probe_span(const Cpu& c, uint32_t b, uint32_t addr) {
    if (b >= c.blocks.records.size()) unreachable("block_probe_span: block number out of range");
    const Block& blk = c.blocks.records[b];
    if (addr > blk.start && addr - blk.start < blk.bytes) {
        uint32_t a = blk.start, k = 0;
        for (uint32_t i = 0; i < blk.ops; ++i) {
            if (a == addr) return {k, false};
            const BOp& op = c.blocks.ops[blk.first + i];
            a += op.len;
            // A Swap op stands for two instructions. With lengths 2, 4 (a Swap) and 2 from 0x100,
            // address 0x106 gives {3, false}; 0x104, inside the Swap, matches no op and falls
            // through to the whole count.
            k += op.op.kind == Kind::Swap ? 2 : 1;
        }
    }
    return {blk.insns, true};
}

HeadHold head_hold(const Fast& op) {
    HeadHold h;
    if (op.kind == Kind::FOp) {
        // A float head writes its destination whatever value it gives.
        h.extra[h.count++] = {uint8_t(op.d & 15), 0xFFFFFFFFu};
        return h;
    }
    if (op.kind != Kind::Raw) return h;
    const uint8_t route = op.x;
    const uint32_t raw = op.v;
    const uint8_t d = uint8_t(raw >> 28);
    auto add = [&](uint8_t reg, uint32_t mask) { h.extra[h.count++] = {reg, mask}; };
    switch (route) {
    case 21:
        if ((raw & 0xFE) == 0xDE) {
            add(d, 0xFFFFFFFFu);
        } else {
            // Both halves of an even/odd register pair are held: d = 5 gives 4 and 5.
            add(uint8_t(d & ~1u), 0xFFFFFFFFu);
            add(uint8_t(d | 1u), 0xFFFFFFFFu);
        }
        break;
    case 22:
        if (((raw >> 22) & 3) != 3) add(d, 0xFFFFFFFFu);
        break;
    case 34:
    case 39:
    case 41:
        add(d, 0xFFFFFFFFu);
        break;
    case 40:
        h.lane = 1;
        // Bits 26-27 pick the byte within the register: 2 gives the mask 0x00FF0000.
        add(d, 0xFFu << (8 * ((raw >> 26) & 3)));
        break;
    default:
        break;
    }
    return h;
}

bool only_construct(const Cpu& c) {
    if (c.brk_pending != 0 || c.held_pair) return false;
    // An exclusive or: true for redirects without a loop or a loop without redirects, false for
    // both or neither.
    return !c.redirects.empty() != (c.loop_end != 0);
}

}  // namespace zt9::core
