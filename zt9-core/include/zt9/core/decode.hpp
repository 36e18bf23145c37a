// The core's decoding layer above the instruction-set table: the decoded instruction, the small
// records that the routes and the pre-decoder read, the execution route of an instruction, its
// canonical syntax and the flag predicates of the look-ahead.
#pragma once

#include "zt9/core/helpers.hpp"
#include "zt9/isa.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace zt9::core {

// Operation of the pre-decoded ALU kinds.
enum class Op : uint8_t { Add, Sub, RSub, Or, Xor, And, AndNot, Mul, Shl, Shr, Sar };

// A decoded instruction: its row, the 8-byte window and its address.
struct Decoded {
    const isa::IsaEntry* row;
    uint64_t window;
    uint32_t addr;
};

// The row that executes the instruction in the window, or the decoder's error
// (raw: the window cut to its low 48 bits).
std::expected<Decoded, isa::DecodeError> decode_any(uint64_t window, uint32_t pc);

// Operand form of a record's second operand.
enum OperandKind : uint8_t {
    OPND_REG = 0,  // a general register
    OPND_IMM = 1,  // an immediate value
    OPND_BIT = 2,  // one bit selected by a register: 1 << (r & 31)
};

// Memory increment "[b+off] += x" / "-= x" of a 4-byte row.
struct Alu4 {
    uint8_t base;
    int32_t off;
    Op op;        // Add or Sub
    uint8_t rk;   // OperandKind of the value: register or immediate
    uint32_t rv;  // register number or immediate
    uint8_t width;
    bool operator==(const Alu4&) const = default;
};
std::optional<Alu4> decode_alu4(uint64_t window);

// Bit-test branch "if ((t & m) == 0) goto" / "!= 0".
struct BitTest {
    uint8_t mk;    // OperandKind of the mask
    uint8_t m;     // mask register (OPND_REG, OPND_BIT)
    uint32_t imm;  // mask value (OPND_IMM)
    uint8_t t;     // tested register
    int32_t off;   // from the next instruction
    bool ne;
    bool operator==(const BitTest&) const = default;
};
std::optional<BitTest> decode_bittest(uint64_t window, const isa::IsaEntry& row);

// The family of bit-test conditions in if-blocks: taken when ((a & b) == 0) differs from negate.
inline constexpr uint8_t FAM_BITTEST = 15;

// Register-register compare and branch, integer or float.
struct CmpRR {
    uint8_t fam;  // family of cmp_cond
    bool negate;
    uint8_t a;
    uint8_t b;
    int32_t off;  // from the next instruction
    bool operator==(const CmpRR&) const = default;
};
std::optional<CmpRR> decode_cmp_rr_branch(uint64_t window, uint8_t length);

// If-block head: condition, operands and the then/else lengths in instructions.
struct IfShape {
    uint8_t fam;  // cmp_cond family or FAM_BITTEST
    bool negate;
    uint8_t a;
    uint8_t rk;   // OperandKind of b
    uint32_t rv;  // register number or immediate
    uint8_t then_n;
    uint8_t else_n;
    bool operator==(const IfShape&) const = default;
};
std::optional<IfShape> decode_if_block(uint64_t window);

// Load or store at a base register plus an offset, or with an increment of its base register
// (the raw routes 18 and 19).
struct IncMem {
    uint8_t base;
    uint8_t reg;     // data register
    uint8_t width;   // 1, 2 or 4
    bool is_signed;
    bool store;
    bool high;       // a halfword store of the register's upper half (".h")
    bool pre;        // the access is at base + increment (else at base)
    bool writeback;  // base += increment
    bool inc_reg;    // the increment is register inc (else the immediate inc)
    int32_t inc;     // immediate offset or increment, or the increment register
    bool operator==(const IncMem&) const = default;
};
std::optional<IncMem> decode_inc_mem(uint64_t window);

// Execution route of a decoded instruction (0..41).
uint16_t route_of(const Decoded& d, const std::optional<Alu4>& alu4, const std::optional<BitTest>& bt);

// Canonical syntax of a row: the key of the pre-decoded operations and of the syntax executor.
std::string_view canon_syntax(const isa::IsaEntry& row);

// Flags (N 8, Z 4, C 2, V 1) that an instruction reads.
uint8_t flags_read(const Decoded& d);
bool reads_psr_flags(const Decoded& d);
// True when instructions of this canonical syntax overwrite all four flags.
bool is_flag_producer(std::string_view canon);

}  // namespace zt9::core
