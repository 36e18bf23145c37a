// Files hand-made blocks of pre-decoded ops in a core's block store, as the block builder would,
// so that tests reach shapes that are awkward to assemble (if-blocks with else parts, pairs,
// careful flags). Blocks of the flash window are trusted by their address, so no guest bytes
// are needed there. Header-only: a test that includes it links the core.
#pragma once

#include "zt9/core/blocks.hpp"

#include <cstdint>
#include <vector>

namespace zt9::testkit {

// Files a block of `ops` at `pc`; gives its number.
inline uint32_t inject(core::Cpu& c, uint32_t pc, const std::vector<core::BOp>& ops) {
    core::BlockStore& st = c.blocks;
    if (st.slot_index.empty()) st.slot_index.assign(core::CACHE_SLOTS, 0);
    const uint32_t first = uint32_t(st.ops.size());
    uint32_t bytes = 0, insns = 0;
    for (const core::BOp& o : ops) {
        st.ops.push_back(o);
        bytes += o.len;
        insns += o.op.kind == core::Kind::Swap ? 2 : 1;
    }
    const uint32_t b = uint32_t(st.records.size());
    st.records.push_back(core::Block{pc, first, uint16_t(bytes), uint8_t(ops.size()), uint8_t(insns)});
    st.ram_copies.emplace_back();
    st.generations.push_back(0);
    st.slot_index[core::slot_of(pc)] = b + 1;
    return b;
}

// Files the block of `ops` at `pc` and one for every suffix of it (the block builder makes one
// wherever a stretch stops inside a block); gives the number of blocks filed.
inline uint32_t inject_all(core::Cpu& c, uint32_t pc, const std::vector<core::BOp>& ops) {
    uint32_t at = pc, n = 0;
    for (size_t k = 0; k < ops.size(); ++k) {
        inject(c, at, std::vector<core::BOp>(ops.begin() + ptrdiff_t(k), ops.end()));
        ++n;
        at += ops[k].len;
    }
    return n;
}

}  // namespace zt9::testkit
