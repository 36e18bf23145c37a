// The core's code translator: the store of everything compiled code depends on.
//
// Each core owns at most one `Jit`, made the first time its block loop wants to hand a block to
// compiled code. It keeps the executable code region (64 MiB, filled by bumping, never freed
// piecemeal), one record per block of the core's block store (counting entries until the block
// is hot, then its compiled code, or "never"), the guards of blocks compiled from RAM, the boxed
// helper arguments and chain cells whose addresses generated code holds, and the direct-mapped
// indirect-branch table. `reset` is the only flush; the block store calls it when it empties.
#pragma once

#include "jit/ctx.hpp"
#include "jit/exec_mem.hpp"
#include "zt9/core/cpu.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zt9::core {

namespace jit {

inline constexpr size_t CODE_REGION = 0x4000000;
inline constexpr uint32_t ITAB_SIZE = 16384;
// A block compiles on its 32nd entry.
inline constexpr uint32_t HOT_ENTRIES = 32;

// One variant of a block's compiled code.
struct BlockCode {
    uint64_t entry = 0;   // the prologue
    uint64_t body = 0;    // past the prologue: where chains and the indirect table enter
    uint32_t insns = 0;   // guest instructions covered
    uint32_t end_pc = 0;  // pc past the compiled ops
    uint32_t last_pc = 0; // pc of the last compiled op
    uint8_t pure = 0;
    uint8_t state = 2;    // 0 a prefix of the block, 1 the whole block, 2 no code
};

enum class BlockState : uint8_t { Counting, Compiled, Never };

// A block's two variants: `pure` for careful stretches (no pair, no ordered pair, no if-block
// redirect of its own; state 2 when there is none), `full` for everything else.
struct BlockJit {
    BlockCode pure{};
    BlockCode full{};
    uint32_t count = 0;
    BlockState state = BlockState::Counting;
};

// The RAM bytes a block was compiled from; checked when the RAM code generation moved.
struct RamGuard {
    uint64_t gen = ~uint64_t{0};  // first field: generated code compares it with the run's ram_gen
    uint32_t pc = 0;
    std::vector<uint8_t> bytes;
};
static_assert(offsetof(RamGuard, gen) == 0);

// One entry of the indirect-branch table: guest pc and the body of its compiled block.
struct ITab {
    uint32_t pc;
    uint32_t zero;
    uint64_t body;
};
static_assert(sizeof(ITab) == 16);

// The empty entry of index i holds a pc whose own index is i ^ 1, so no lookup matches it.
constexpr ITab itab_empty(uint32_t i) { return ITab{(2 * i) ^ 2, 0, 0}; }
constexpr uint32_t itab_index(uint32_t pc) { return (pc >> 1) & (ITAB_SIZE - 1); }

// Heap cells whose addresses generated code holds: helper arguments and chain cells.
struct Kept {
    std::vector<std::unique_ptr<Fast>> ops;
    std::vector<std::unique_ptr<uint64_t>> slots;
    const Fast* op(const Fast& f) {
        ops.push_back(std::make_unique<Fast>(f));
        return ops.back().get();
    }
    uint64_t* slot() {
        slots.push_back(std::make_unique<uint64_t>(0));
        return slots.back().get();
    }
};

class CodeCache {
public:
    explicit CodeCache(size_t size) : mem_(size) {}
    bool ok() const { return mem_.ok(); }
    size_t size() const { return limit_ ? limit_ : mem_.size(); }
    size_t used() const { return used_; }
    // The host address of the placed copy, or none when the region is full.
    std::optional<uint64_t> write(std::span<const uint8_t> code);
    void clear() { used_ = 0; }
    // Test hook: pretend the region holds only `bytes`.
    void limit_for_tests(size_t bytes) { limit_ = bytes; }

private:
    ExecMem mem_;
    size_t used_ = 0;
    size_t limit_ = 0;
};

// Instructions of a run of block ops: one per op, two for a Swap pair.
uint32_t insns(std::span<const BOp> ops);

}  // namespace jit

class Jit {
public:
    // The translator for one core, or null when no executable memory can be had.
    // `profile` turns on its per-block statistics.
    static std::unique_ptr<Jit> make(bool profile);

    Jit(const Jit&) = delete;
    Jit& operator=(const Jit&) = delete;
    ~Jit();

    // Forgets every block record, compiled byte, guard, kept cell and table entry.
    void reset();

    // The per-block entry of the block loop: counts the entry, compiles on the 32nd, and gives
    // the block's code (state 2: interpret it). `helpers` name the bus the code will run on; a
    // translator serves one bus type.
    // `first`: the index of the block's first op in the core's block store.
    // `tail`: the then-part behind the block's final if-block with an else part (the caller
    // fetches it for the entry that compiles); the full variant then covers it too, and the
    // pure one is compiled over the ops before the if-block.
    // `want_pure`: the caller runs a careful stretch and takes the pure variant.
    jit::BlockCode entry(uint32_t block, uint32_t first, std::span<const BOp> ops, std::span<const PairRecord> pairs, uint32_t pc,
                         const jit::MemView& view, bool ram_itab, const jit::Helpers& helpers,
                         std::optional<std::span<const BOp>> tail = std::nullopt, bool want_pure = false);
    // Whether the next entry of a counting block compiles it.
    bool compiles_next(uint32_t block) const {
        return block >= blocks.size() ? hot_entries <= 1
                                      : blocks[block].state == jit::BlockState::Counting &&
                                            blocks[block].count + 1 >= hot_entries;
    }

    // The full variant's body of a compiled block, by block number; 0 when none.
    uint64_t body_of(uint32_t block) const {
        if (block >= blocks.size() || blocks[block].state != jit::BlockState::Compiled) return 0;
        return blocks[block].full.state == 2 ? 0 : blocks[block].full.body;
    }
    bool itab_hit(uint32_t pc) const {
        const jit::ITab& e = (*itab)[jit::itab_index(pc)];
        return e.pc == pc && e.body != 0;
    }
    void itab_set(uint32_t pc, uint64_t body) { (*itab)[jit::itab_index(pc)] = jit::ITab{pc, 0, body}; }

    std::vector<jit::BlockJit> blocks;
    std::vector<std::unique_ptr<jit::RamGuard>> guards;
    jit::Kept kept;
    std::unique_ptr<std::array<jit::ITab, jit::ITAB_SIZE>> itab;
    jit::CodeCache cache;
    bool profile = false;
    uint8_t loop_skip = 0;
    // Entries that make a block hot (tests lower it to reach compiled code sooner).
    uint32_t hot_entries = jit::HOT_ENTRIES;
    // The bus type whose helpers the stored code calls (null until the first compile).
    const jit::Helpers* helpers = nullptr;
    // Blocks compiled, and resets, for tests and statistics.
    uint64_t compiled = 0;
    uint64_t resets = 0;

private:
    Jit();
    // Compiles and places one variant of a block: `ops` (a prefix of it, `whole` when all of it)
    // and the then-part `tail`; `set_itab` enters it in the indirect-branch table.
    jit::BlockCode compile_prefix(std::span<const BOp> ops, uint32_t first, std::span<const PairRecord> pairs,
                                  std::optional<std::span<const BOp>> tail, uint32_t pc, const jit::MemView& view,
                                  bool ram_itab, bool set_itab, bool whole, const jit::Helpers& h);
};

}  // namespace zt9::core
