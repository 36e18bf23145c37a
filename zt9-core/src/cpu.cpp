/*
 * Implements the CPU state's access by name, operand decoding, interrupt entry, diagnostics and
 * snapshot. The interrupt enable, the flags and the nesting levels live outside the sr array, so
 * sregs merges them in on reading and set_sreg splits the first two off on writing. Operand reads
 * share one bounds check and report failure as a CoreError instead of throwing.
 */
#include "zt9/core/cpu.hpp"

#include "jit/jit.hpp"
#include "zt9/core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>

namespace zt9::core {

// ---------------------------------------------------------------- errors

namespace {

// Gathers the call operators of several lambdas in one object, so that std::visit picks the one
// matching the error held.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

}  // namespace

std::string CoreError::debug() const {
    return std::visit(
        Overload{
            [](const Decode& e) { return fmt::format("Decode({})", e.error.debug()); },
            [](const Unsupported& e) {
                return fmt::format("Unsupported {{ name: {}, pc: {}, raw: {} }}", quoted(e.name), e.pc, e.raw);
            },
            [](const MissingSlot& e) {
                return fmt::format("MissingSlot {{ name: {}, pc: {}, slot: {} }}", quoted(e.name), e.pc, e.slot);
            },
        },
        kind_);
}

// ---------------------------------------------------------------- construction

uint64_t next_hash_seed() {
    static const uint64_t base = [] {
        std::random_device rd;
        return (uint64_t(rd()) << 32) | rd();
    }();
    // The base is drawn once per process and the counter makes successive seeds differ. Relaxed
    // order is enough, because the increment itself is atomic and no other data depends on it.
    static std::atomic<uint64_t> step{0};
    return base + step.fetch_add(1, std::memory_order_relaxed);
}

// The presence of ZT9_NO_RAM_BLOCKS alone turns ram_blocks off, whatever its value.
Cpu::Cpu(uint32_t pc_)
    : profile(0, SeededHash{next_hash_seed()}), pc(pc_), ram_blocks(std::getenv("ZT9_NO_RAM_BLOCKS") == nullptr) {}

Cpu::~Cpu() = default;
Cpu::Cpu(Cpu&&) noexcept = default;
Cpu& Cpu::operator=(Cpu&&) noexcept = default;

// ---------------------------------------------------------------- system registers

uint32_t Cpu::sregs(std::string_view name) const {
    if (name == "cnum") return cnum;
    if (name == "icfg") {
        // Bits 8 and 9 of the stored word are dropped, then bit 9 comes from ie and the active
        // levels set their own bits. Levels 1 and 3 with ie set add 0x20A.
        uint32_t v = (sr[SR_ICFG] & ~0x300u) | (ie ? 0x200u : 0u);
        for (uint8_t level : nesting) v |= 1u << (level & 31);
        return v;
    }
    if (name == "psr") return (sr[SR_PSR] & ~0xFu) | flags;
    return sr[sreg_index(name)];
}

// The stack pointers and rets have fields of their own and must be caught before the lookup in sr.
// Of rets just bits 1 to 26 are kept, so 0x08000101 is stored as 0x100.
void Cpu::set_sreg_named(std::string_view name, uint32_t value) {
    if (name == "sp")
        sp = value;
    else if (name == "ssp")
        ssp = value;
    else if (name == "usp")
        usp = value;
    else if (name == "rets")
        rets = value & 0x07FFFFFEu;
    else
        set_sreg(name, value);
}

void Cpu::set_sreg(std::string_view name, uint32_t value) {
    if (name == "icfg")
        ie = (value >> 9) & 1;
    else if (name == "psr")
        flags = value & 0xF;
    // The full value is stored for icfg and psr too; sregs replaces the ie and flag bits with the
    // live fields on reading. Writing icfg leaves nesting as it is.
    sr[sreg_index(name)] = value;
}

uint32_t sreg_get_named(const Cpu& cpu, std::string_view name) {
    if (name == "sp") return cpu.sp;
    if (name == "ssp") return cpu.ssp;
    if (name == "usp") return cpu.usp;
    if (name == "rets") return cpu.rets;
    return cpu.sregs(name);
}

// ---------------------------------------------------------------- operand slots

namespace {

std::expected<int64_t, CoreError> slot_value(const Cpu& cpu, const isa::IsaEntry& row, uint64_t window,
                                             uint32_t k) {
    if (k >= row.slots.size())
        return std::unexpected(CoreError::MissingSlot{std::string(row.name), cpu.pc, k});
    return row.slots[k].value(window);
}

}  // namespace

std::expected<uint32_t, CoreError> Cpu::reg(const isa::IsaEntry& row, uint64_t window, uint32_t k) const {
    auto v = slot_value(*this, row, window, k);
    if (!v) return std::unexpected(std::move(v.error()));
    // Only the low four bits select a register, so a slot value of 0x13 gives 3.
    return uint32_t(*v) & 0xF;
}

std::expected<uint32_t, CoreError> Cpu::slot(const isa::IsaEntry& row, uint64_t window, uint32_t k) const {
    auto v = slot_value(*this, row, window, k);
    if (!v) return std::unexpected(std::move(v.error()));
    return uint32_t(*v);
}

std::expected<uint32_t, CoreError> Cpu::branch(const isa::IsaEntry& row, uint64_t window, uint32_t k) const {
    auto v = slot_value(*this, row, window, k);
    if (!v) return std::unexpected(std::move(v.error()));
    // The displacement counts from the end of the instruction and the sum wraps at 32 bits: slot
    // -6 at pc 0x100 with length 2 gives 0xFC.
    return uint32_t(*v) + pc + uint32_t(row.length);
}

// ---------------------------------------------------------------- interrupts and snapshot

void Cpu::interrupt(uint32_t handler, uint8_t level) {
    sr[SR_RETI] = pc;
    // Taken before the push below, so the bit number is the count of levels already active: 2 for
    // a third nested interrupt. Depths of 31 and more share bit 31.
    uint32_t bit = 1u << std::min<size_t>(nesting.size(), 31);
    if (user_stack) {
        // Records per depth whether the user stack was interrupted. Only then are the stacks
        // switched, and sp must be saved to usp before ssp overwrites it; a nested entry keeps
        // running on the current sp.
        user_history |= bit;
        usp = sp;
        sp = ssp;
        user_stack = false;
    } else {
        // Cleared explicitly, since an earlier interrupt at this depth may have left the bit set.
        user_history &= ~bit;
    }
    nesting.push_back(level);
    nest_ok = false;
    pc = handler;
}

std::vector<std::pair<std::string, uint64_t>> Cpu::helper_counts() const {
    std::vector<std::pair<std::string, uint64_t>> out;
    static constexpr std::string_view NAMES[4] = {"h_read", "h_write", "h_swap", "h_ram_ok"};
    for (size_t i = 0; i < helper_calls.size(); ++i) {
        if (helper_calls[i] == 0) continue;
        // Indexes below HELPER_KINDS are op kinds, the last of them standing for no kind; those
        // above map to NAMES, so the array may hold at most four more entries.
        std::string name = i >= HELPER_KINDS ? std::string(NAMES[i - HELPER_KINDS])
                           : i + 1 == HELPER_KINDS ? std::string("h_op:None")
                                                   : "h_op:" + std::string(kind_name(Kind(i)));
        out.emplace_back(std::move(name), helper_calls[i]);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<PlainState> Cpu::plain_state() const {
    // With a pair, redirect, loop, break or interrupt level pending there is no snapshot, as
    // PlainState is filled without those fields; a caller must handle the empty result.
    if (held_pair || !redirects.empty() || loop_end != 0 || brk_pending != 0 || !nesting.empty())
        return std::nullopt;
    return PlainState{
        .loop_reg = loop_reg,
        .r = r,
        .slow_record = slow_record,
        .machine_word = machine_word,
        .pc = pc,
        .sp = sp,
        .ssp = ssp,
        .usp = usp,
        .user_history = user_history,
        .rets = rets,
        .loop_start = loop_start,
        .loop_count = loop_count,
        .flags = flags,
        .sr = sr,
        .user_stack = user_stack,
        .ie = ie,
        .nest_ok = nest_ok,
    };
}

// ---------------------------------------------------------------- trace switch

namespace {

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // The lead byte needs n more bytes after it, so a sequence cut off by the end of the
        // string fails before it is read.
        if (s.size() - i <= n) return false;
        for (size_t j = 1; j <= n; ++j) {
            auto d = static_cast<unsigned char>(s[i + j]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr uint32_t min_of[] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, surrogates and values past the Unicode range. C0 AF decodes to
        // 0x2F, below the two-byte minimum of 0x80, and fails.
        if (cp < min_of[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

bool trace_on() {
    // Evaluated at the first call and kept, so later changes to the environment have no effect.
    // Any valid UTF-8 value switches tracing on, even an empty one or "0".
    static const bool on = [] {
        const char* v = std::getenv("ZT9_TRACE");
        return v != nullptr && valid_utf8(v);
    }();
    return on;
}

}  // namespace zt9::core
