// One core of the chip: its architectural state, its bus interface, its
// error type and the comparable snapshot of its state.
//
// A `Cpu` reaches memory and devices only through a bus type that models the
// `Bus` concept below. Every core operation that touches memory is a template
// over the bus type, so each bus's calls are direct (never virtual).
#pragma once

#include "zt9/core/fast.hpp"
#include "zt9/isa.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace zt9::core {

class Jit;  // jit/jit.hpp

// ---------------------------------------------------------------- bus

// What a bus must supply. Loads, stores and fetches never fail: a bus answers
// every address, unmapped ones in its own way. A misaligned 16- or 32-bit
// access is the bus's business.
template <class B>
concept Bus = requires(B& bus, uint32_t addr, uint8_t v8, uint16_t v16, uint32_t v32) {
    { bus.read8(addr) } -> std::convertible_to<uint8_t>;
    { bus.read16(addr) } -> std::convertible_to<uint16_t>;
    { bus.read32(addr) } -> std::convertible_to<uint32_t>;
    bus.write8(addr, v8);
    bus.write16(addr, v16);
    bus.write32(addr, v32);
    // One word of instruction fetch; the decoder reads two for its 8-byte window.
    { bus.fetch32(addr) } -> std::convertible_to<uint32_t>;
};

// The optional bus operations. Each calls the bus's member of that name when
// the bus type has one, otherwise does the default given here. The core calls
// only these, never the optional members directly.

// Accounts the instruction-cache model for a fetch at addr and addr + 4.
// Default: nothing.
template <Bus B>
void bus_fetch_cost(B& bus, uint32_t addr) {
    if constexpr (requires { bus.fetch_cost(addr); }) bus.fetch_cost(addr);
}

// The core has just made interrupts deliverable; the bus asks its run loop to
// stop when a source is pending. Default: nothing.
template <Bus B>
void bus_irq_window(B& bus) {
    if constexpr (requires { bus.irq_window(); }) bus.irq_window();
}

// Whether any interrupt source is pending. Default: false.
template <Bus B>
bool bus_irq_pending(B& bus) {
    if constexpr (requires { { bus.irq_pending() } -> std::convertible_to<bool>; })
        return bus.irq_pending();
    else
        return false;
}

// Takes (take = true) or releases the hardware lock the cores share. False:
// the other core holds it, and the instruction runs again from the same
// address. Default: true.
template <Bus B>
bool bus_hw_lock(B& bus, uint32_t core, bool take) {
    if constexpr (requires { { bus.hw_lock(core, take) } -> std::convertible_to<bool>; })
        return bus.hw_lock(core, take);
    else
        return true;
}

// The core met an illegal instruction. True: the chip has dealt with it;
// false: the core ends its step halted. Default: false.
template <Bus B>
bool bus_illegal(B& bus, uint32_t core) {
    if constexpr (requires { { bus.illegal(core) } -> std::convertible_to<bool>; })
        return bus.illegal(core);
    else
        return false;
}

// Wait for interrupt: the chip may move its time on to the next event.
// Default: nothing.
template <Bus B>
void bus_idle(B& bus, uint32_t core) {
    if constexpr (requires { bus.idle(core); }) bus.idle(core);
}

// The cycle cost of one completed instruction. Default: nothing.
template <Bus B>
void bus_charge(B& bus, uint64_t cost) {
    if constexpr (requires { bus.charge(cost); }) bus.charge(cost);
}

// Ends the current run unconditionally (return from interrupt asks for it
// every time). Default: nothing.
template <Bus B>
void bus_stop_run(B& bus) {
    if constexpr (requires { bus.stop_run(); }) bus.stop_run();
}

// ---------------------------------------------------------------- errors

// The failure of a core operation.
class CoreError {
public:
    // The window does not decode.
    struct Decode {
        isa::DecodeError error;
        bool operator==(const Decode&) const = default;
    };
    // The row decodes but the core does not execute it.
    struct Unsupported {
        std::string name;  // the row's table name
        uint32_t pc;
        uint64_t raw;  // the instruction bytes
        bool operator==(const Unsupported&) const = default;
    };
    // The row has no operand slot `slot`.
    struct MissingSlot {
        std::string name;
        uint32_t pc;
        uint32_t slot;
        bool operator==(const MissingSlot&) const = default;
    };
    using Kind = std::variant<Decode, Unsupported, MissingSlot>;

    CoreError(Decode e) : kind_(std::move(e)) {}
    CoreError(Unsupported e) : kind_(std::move(e)) {}
    CoreError(MissingSlot e) : kind_(std::move(e)) {}

    const Kind& kind() const { return kind_; }
    // The variant's fields, or null when the error is another variant.
    template <class T>
    const T* get_if() const { return std::get_if<T>(&kind_); }

    // The debug form, e.g. `MissingSlot { name: "nop", pc: 33554432, slot: 9 }`:
    // texts quoted and escaped, numbers in decimal, a decode error as
    // `Decode(UnknownInstruction { ... })`.
    std::string debug() const;

    bool operator==(const CoreError&) const = default;

private:
    Kind kind_;
};

// ---------------------------------------------------------------- state

// Bits of the flags word.
inline constexpr uint32_t PSR_N = 8;
inline constexpr uint32_t PSR_Z = 4;
inline constexpr uint32_t PSR_C = 2;
inline constexpr uint32_t PSR_V = 1;

// Indexes of the system register slots (`Cpu::sr`).
inline constexpr size_t SR_ICFG = 0;
inline constexpr size_t SR_RETI = 1;
inline constexpr size_t SR_RETX = 2;
inline constexpr size_t SR_RETE = 3;
inline constexpr size_t SR_SSPN = 4;
inline constexpr size_t SR_PSR = 5;  // also every name without a slot of its own
inline constexpr size_t SR_SR4 = 6;

// A pending continuation of an if-block: when the next pc equals `trigger`,
// execution goes on at `target` and the entry is dropped. `start` is the
// address the block's first arm begins at.
struct Redirect {
    uint32_t trigger;
    uint32_t target;
    uint32_t start;
    bool operator==(const Redirect&) const = default;
};

// A held paired instruction: the head's results wait here, lane by lane,
// until the pair resolves. Tag 1 = results held.
struct HeldPair {
    uint32_t tag = 0;
    std::array<uint32_t, 16> values{};
    std::array<uint32_t, 16> masks{};
    bool operator==(const HeldPair&) const = default;
};

struct FormImpl;

// One slot of the hot-op table: the pre-decoded operation (after specialising)
// of the instruction at `tag`, with its length and flags.
struct HotOp {
    Fast op{};
    uint32_t tag = 0xFFFFFFFF;
    uint8_t len = 0;
    bool hash_tail = false;  // the first half of a pair issued together
    bool slow = false;       // run through the slow path
    bool flags_live = false; // writes flags that may be read
};

// One slot of the decoded lines: what the slow path needs of the instruction.
struct DecodedLine {
    bool valid = false;
    std::optional<Alu4> alu4;
    std::optional<BitTest> bittest;
    Fast fast{};                 // as built, before specialising
    std::string_view syntax;     // canonical syntax
    uint16_t route = 0;
    bool hash_tail = false;
    const isa::IsaEntry* row = nullptr;
    uint64_t window = 0;
    const FormImpl* form = nullptr;  // the form's own implementation, when it has one
};
// One operation of a block: the pre-decoded op (as in the hot-op entry, specialised), the guest
// bytes it covers and its block flags.
struct BOp {
    Fast op{};
    // 2, 4 or 6 for one instruction; both lengths for a Swap pair.
    uint8_t len = 0;
    // The op always takes the careful tier (and ends a compiled prefix); set on every Swap pair.
    bool slow = false;
    // The op is the head of a pair issued together: the careful tier holds its register results.
    bool hash_tail = false;
    // The op and the next one of the block are issued together and run in plain order with the
    // same result (an ordered pair); stopping right after it must leave brk_pending set.
    bool paired = false;
    bool operator==(const BOp&) const = default;
};

// The two halves of a Swap pair, selected by the Swap op's idx.
struct PairRecord {
    Fast first{};
    Fast second{};
    uint8_t first_len = 0;
    bool operator==(const PairRecord&) const = default;
};

// A built block: its guest address, its ops in the store (first .. first + ops), the guest bytes
// it covers and its instructions (a Swap pair counts two).
struct Block {
    uint32_t start = 0;
    uint32_t first = 0;
    uint16_t bytes = 0;
    uint8_t ops = 0;
    uint8_t insns = 0;
    bool operator==(const Block&) const = default;
};

// Built blocks: their ops, the pair records their swap ops select, the block
// records, and the index from code address slots to block records.
struct BlockStore {
    std::vector<BOp> ops;
    std::vector<PairRecord> pairs;
    std::vector<Block> records;
    // Per slot (as for the hot-op table) the block number + 1, 0 = none; empty until the first build.
    std::vector<uint32_t> slot_index;
    // Per block: the guest RAM bytes it was built from (empty for flash blocks), and the RAM
    // generation at which it was last known to match them.
    std::vector<std::vector<uint8_t>> ram_copies;
    std::vector<uint64_t> generations;
    // Times the whole store was emptied.
    uint64_t flushes = 0;
    // The flash view's generation the stored blocks were built under.
    uint64_t xip_built = 0;
};

// Per-address statistics of the fast tiers.
struct ProfileEntry {
    uint64_t count = 0;
};

// Hash of the profile map. Each map takes its own key (the process's random
// base key plus a per-map step), so no two maps iterate alike and no input
// can be tuned against a fixed hash.
struct SeededHash {
    uint64_t seed;
    size_t operator()(uint32_t key) const noexcept {
        uint64_t z = seed + key * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return size_t(z ^ (z >> 31));
    }
};
// The next key for a new map: random once per process, then incremented.
uint64_t next_hash_seed();

using ProfileMap = std::unordered_map<uint32_t, ProfileEntry, SeededHash>;

// Everything architectural of a core, compared field by field. Two cores
// (or one core at two moments) with equal snapshots behave alike from here on.
struct PlainState {
    std::optional<uint8_t> loop_reg;
    std::array<uint32_t, 16> r{};
    std::optional<std::string_view> slow_record;  // equal: both absent or equal bytes
    uint64_t machine_word = 0;
    uint32_t pc = 0;
    uint32_t sp = 0;
    uint32_t ssp = 0;
    uint32_t usp = 0;
    uint32_t user_history = 0;
    uint32_t rets = 0;
    uint32_t loop_start = 0;
    uint32_t loop_count = 0;
    uint32_t flags = 0;
    std::array<uint32_t, 7> sr{};
    bool user_stack = false;
    bool ie = false;
    bool nest_ok = false;
    bool operator==(const PlainState&) const = default;
};

class Cpu {
public:
    // A core at `pc` with every other register, slot, counter and list zero
    // or empty, core number 0, no loop, no translator, no held pair, on the
    // supervisor stack with interrupts disabled. RAM blocks are built unless
    // ZT9_NO_RAM_BLOCKS is set (to anything) when the core is made.
    explicit Cpu(uint32_t pc);
    ~Cpu();
    Cpu(Cpu&&) noexcept;
    Cpu& operator=(Cpu&&) noexcept;
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // ---- named system registers

    // `cnum` the core number; `icfg` slot 0 with bit 9 from `ie` and, for every
    // level being serviced, bit (level & 31) (bit 8 only from there); `psr`
    // slot 5 with the flags in its low four bits; `reti`, `retx`, `rete`,
    // `sspn` slots 1..4; `sr4` slot 6; every other name slot 5.
    uint32_t sregs(std::string_view name) const;
    // `sp`, `ssp`, `usp` write those fields; `rets` keeps value & 0x07FFFFFE;
    // everything else goes to set_sreg.
    void set_sreg_named(std::string_view name, uint32_t value);
    // `icfg` stores slot 0 and sets `ie` from bit 9; `psr` stores slot 5 and
    // sets the flags from its low four bits; every other name stores the slot
    // sreg_index gives.
    void set_sreg(std::string_view name, uint32_t value);
    static constexpr size_t sreg_index(std::string_view name) {
        if (name == "icfg") return SR_ICFG;
        if (name == "reti") return SR_RETI;
        if (name == "retx") return SR_RETX;
        if (name == "rete") return SR_RETE;
        if (name == "sspn") return SR_SSPN;
        if (name == "sr4") return SR_SR4;
        return SR_PSR;
    }

    // ---- operand slots of a decoded row and its 8-byte window

    // Slot k's value & 0xF.
    std::expected<uint32_t, CoreError> reg(const isa::IsaEntry& row, uint64_t window, uint32_t k) const;
    // Slot k's value.
    std::expected<uint32_t, CoreError> slot(const isa::IsaEntry& row, uint64_t window, uint32_t k) const;
    // Slot k's value + pc + the row's length, wrapping.
    std::expected<uint32_t, CoreError> branch(const isa::IsaEntry& row, uint64_t window, uint32_t k) const;

    // ---- interrupts

    // Enters an interrupt handler at `level`: saves pc in `reti`, moves onto
    // the supervisor stack (recording in the user-mode history whether the
    // interrupted code ran on the user stack), pushes the level and clears
    // `nest_ok`. `ie` is left alone.
    void interrupt(uint32_t handler, uint8_t level);

    // The snapshot, or none while the core is inside a construct whose state
    // the snapshot does not hold: a held pair, a pending redirect, an active
    // hardware loop, a pending break, or an interrupt being serviced.
    std::optional<PlainState> plain_state() const;

    // ---- profile of compiled code

    // Counts one call of a run-time helper of compiled code: an operation handed over whole,
    // by its kind, or one of the memory, pair and RAM-guard helpers.
    void profile_helper_count(Kind k) { ++helper_calls[std::min<size_t>(size_t(k), HELPER_KINDS - 1)]; }
    void profile_helper_count(size_t helper) { ++helper_calls[helper]; }
    // The helper calls counted so far, by name, in name order; helpers never called are left out.
    std::vector<std::pair<std::string, uint64_t>> helper_counts() const;

    // ---- state

    // The hardware loop counts in this register instead of in loop_count.
    std::optional<uint8_t> loop_reg;
    // Pending continuations of if-blocks.
    std::vector<Redirect> redirects;
    // Decode caches and the block store with their indexes; empty until first use.
    std::vector<HotOp> hot_ops;
    std::vector<uint32_t> hot_index;
    std::vector<DecodedLine> lines;
    std::vector<uint32_t> line_index;
    BlockStore blocks;
    // Priority level of every interrupt being serviced, innermost last.
    std::vector<uint8_t> nesting;
    ProfileMap profile;
    std::array<uint32_t, 16> r{};
    // Instructions completed.
    uint64_t executed = 0;
    // Set by the slow path; points at bytes that outlive the core.
    std::optional<std::string_view> slow_record;
    // Kept by the machine loops.
    uint64_t machine_word = 0;
    std::unique_ptr<Jit> jit;
    std::optional<HeldPair> held_pair;
    // Core number: 0 for cpu0, 1 for cpu1.
    uint32_t cnum = 0;
    uint32_t pc = 0;
    // Active stack pointer, and the banked supervisor and user ones.
    uint32_t sp = 0;
    uint32_t ssp = 0;
    uint32_t usp = 0;
    // Bit k: the interrupt entered at nesting depth k (31 for all deeper ones)
    // interrupted code running on the user stack.
    uint32_t user_history = 0;
    // Subroutine return address.
    uint32_t rets = 0;
    // Hardware loop: back to loop_start on arriving at loop_end (0 = no loop),
    // loop_count passes left when loop_reg is empty.
    uint32_t loop_start = 0;
    uint32_t loop_end = 0;
    uint32_t loop_count = 0;
    // Condition flags in bits 3..0 (PSR_N, PSR_Z, PSR_C, PSR_V).
    uint32_t flags = 0;
    // System register slots, indexed by SR_*.
    std::array<uint32_t, 7> sr{};
    // Blocks built so far.
    uint32_t block_count = 0;
    // Cleared when an instruction completes; while non-zero there is no snapshot.
    uint32_t brk_pending = 0;
    // Loop-skip probe of the fast tiers: the watched pc, the stop word, the
    // resume count, and r0..r15 then sp as seen at the last probe point.
    uint32_t probe_pc = 0;
    uint32_t probe_stop = 0;
    uint32_t probe_rest = 0;
    std::array<uint32_t, 17> probe_snap{};
    // Runs of translated code and the instructions they completed.
    uint64_t jit_runs = 0;
    uint64_t jit_insns = 0;
    // Helper calls of compiled code, counted while `jit_profile` is set: operations by kind
    // (the last slot holds every kind past the table), then the memory, pair and RAM-guard helpers.
    static constexpr size_t HELPER_KINDS = size_t(Kind::StPostR) + 2;
    static constexpr size_t HELPER_READ = HELPER_KINDS, HELPER_WRITE = HELPER_KINDS + 1,
                            HELPER_SWAP = HELPER_KINDS + 2, HELPER_RAM_OK = HELPER_KINDS + 3;
    std::array<uint64_t, HELPER_KINDS + 4> helper_calls{};
    // Loop-skip mode.
    uint8_t loop_skip = 0;
    // True while sp is the user stack.
    bool user_stack = false;
    // Switches of the fast block loop.
    bool jit_on = false;
    bool no_jit = false;
    bool jit_profile = false;
    bool timing = false;
    // False when ZT9_NO_RAM_BLOCKS was set as the core was made.
    bool ram_blocks = true;
    // Interrupt enable (bit 9 of icfg).
    bool ie = false;
    // Whether an interrupt of higher priority may nest: cleared on entry,
    // set while reti is saved on the stack.
    bool nest_ok = false;
    // The flash view's generation the decoded flash-window code was made under.
    uint64_t xip_seen = 0;
    // Every instruction takes the slow path (for checking the tiers against it).
    bool force_slow = false;
    // Decodes made by the fetch path.
    uint64_t decodes = 0;
    // Statistics of the slow path: instructions by route (30 and above share the last
    // counter) and by statistics key; on when `stats` is set.
    bool stats = false;
    std::array<uint64_t, 31> route_counts{};
    std::unordered_map<std::string, uint64_t> stat_keys;
    // Executions by syntax text, kept while `syntax_profile_on` is set.
    bool syntax_profile_on = false;
    std::unordered_map<std::string_view, uint64_t> syntax_profile;
    // cpu0's copy of the four PC-window registers.
    std::optional<std::array<uint32_t, 4>> pc_windows;
    // Flags of the stretch runner and the machine loops.
    bool probe_touched = false;
    bool outside_window = false;
    bool left_window = false;
};

// `sp`, `ssp`, `usp` and `rets` read those fields; every other name reads
// Cpu::sregs.
uint32_t sreg_get_named(const Cpu& cpu, std::string_view name);

// Whether trace lines are printed: ZT9_TRACE set to valid UTF-8 text. Read
// once per process, on first use.
bool trace_on();

}  // namespace zt9::core
