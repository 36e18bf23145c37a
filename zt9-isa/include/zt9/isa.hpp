// The instruction-set table of the ZT-9 CPU core and its window decoder.
//
// An instruction window is the 8 bytes at an instruction's address read as one
// little-endian u64. Instructions are 2, 4 or 6 bytes long, so only the low 48
// bits of a window ever decide a match.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zt9::isa {

// Bit range within the window, inclusive.
struct BitRange {
    uint8_t lo;
    uint8_t hi;
};

// How an operand is printed by the disassembler (not read by the decoder).
enum class Print : uint8_t {
    Reg,       // rN
    Pair,      // r(N+1)_rN, value is the even register
    Dec,       // decimal number (signed)
    Hex,       // 0x hexadecimal (upper-case digits), unsigned 32-bit
    DecU,      // decimal, unsigned 32-bit
    RList4,    // register range of a 4-bit list field
    RMask,     // set of general registers
    SrMask,    // set of special registers
    PlusDec,   // "+value", or nothing when the value is 0
    Const,     // a fixed number the syntax prints
};

// One operand field of a row.
struct SlotSpec {
    std::array<BitRange, 4> range_store;  // pieces, least significant first
    uint8_t nranges;
    int32_t scale;
    int32_t bias;
    uint8_t list_base;
    uint8_t reserved;
    uint8_t kind;  // 0..10, see value()
    Print print;
    uint8_t print_arg;  // Print::RMask: 1 = lead "rets", 2 = lead "pc"

    std::span<const BitRange> ranges() const { return {range_store.data(), nranges}; }
    // Raw field value: the ranges joined least significant first, and its width.
    uint32_t raw(uint64_t window, unsigned* width = nullptr) const;
    // The operand value the slot denotes.
    int64_t value(uint64_t window) const;
};

// Side attributes computed when the table is generated.
enum HwNote : uint8_t {
    HW_NONE = 0,
    HW_RESETS = 1,        // executing it resets the chip
    HW_NOP = 2,           // changes nothing on the chip
    HW_UNPREDICTABLE = 3, // no known effect
    HW_AS = 4,            // does exactly what another form does (hw_as)
};

struct IsaEntry {
    std::string_view name;
    std::string_view syntax;
    std::string_view group;
    std::span<const std::string_view> alt_syntaxes;
    std::span<const uint64_t> exact;
    std::span<const SlotSpec> slots;
    uint64_t mask;
    uint64_t value;
    uint32_t count;            // weight: the number of reference examples that decode to the row
    uint8_t length;
    // Generated extras.
    std::string_view canon;    // canonical syntax: key of the pre-decoded ops and the syntax executor
    std::string_view ref_id;   // the form's id in the maker's reference
    std::string_view family;   // the reference's family (control, memory, dsp ...)
    std::string_view text;     // disassembly template: "{k}" is slot k, "{{"/"}}" braces
    uint8_t hw;                // HwNote
    std::string_view hw_as;    // ref id of the form this one behaves as (HW_AS)
    uint8_t flags_read;        // N 8, Z 4, C 2, V 1
    uint8_t flags_written;     // flags the form may change
    std::span<const SlotSpec> block;  // if-block heads: then-count, else-count (instructions)
};

// The whole table in stored order: fpu rows, branch rows, main rows, then "pair_mem_any".
std::span<const IsaEntry> table();
std::span<const IsaEntry> fpu_rows();
std::span<const IsaEntry> branch_rows();
std::span<const IsaEntry> main_rows();
const IsaEntry& pair_mem_any();
// Row by name (first in stored order), or null.
const IsaEntry* find_row(std::string_view name);

struct DecodedWin {
    const IsaEntry* row;  // null when no row matches
    uint64_t window;
    uint32_t addr;
};

struct DecodeError {
    uint64_t raw;   // the window cut to its low 48 bits
    uint32_t addr;
    std::string debug() const;  // "UnknownInstruction { raw: 0x000000000012, addr: 0x02000000 }"
    bool operator==(const DecodeError&) const = default;
};

DecodedWin decode_win(uint64_t window, uint32_t addr);

// The search of decode_win over any table of the same shape: the fpu rows, the branch rows and
// the main rows in stored order, then the fallback row of pair memory words.
struct Regions {
    std::span<const IsaEntry> fpu, branch, main;
    const IsaEntry* fallback;
};
DecodedWin decode_in(const Regions& table, uint64_t window, uint32_t addr);
DecodedWin decode_win_cached(uint64_t window, uint32_t addr);
// Entries in this thread's decode cache (for tests and statistics).
size_t decode_cache_size();

// Register mask of a 4-bit list code of the 16-bit stack forms: 0..3 is r3 down to r<k>,
// 4..15 is r<k> down to r4.
uint32_t rlist4_mask(uint32_t k);

// Disassembles a decoded window in the maker's syntax ("r3 = r1 + r2").
std::string disassemble(const IsaEntry& row, uint64_t window);

}  // namespace zt9::isa
