// The integer forms of alu_forms(): results and flag effects on the values the chip was seen
// to give, the per-row split with the core's own operations, and a walk over every row.
#include "zt9/core/cpu.hpp"
#include "zt9/core/forms.hpp"
#include "zt9/isa.hpp"
#include "zt9/testkit/encode.hpp"
#include "zt9/testkit/flat_bus.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zt9::core {
namespace {

// Short names let a flag word in a case table read as a set, such as N | C. The expected word is
// compared whole, so a flag that an operation must preserve has to appear on both the input and
// the output side.
constexpr uint32_t N = PSR_N, Z = PSR_Z, C = PSR_C, V = PSR_V;
// One base serves three uses: the core is constructed with it, the memory tests place their data
// at offsets from it, and run_window() passes RAM + row.length as if the row sat at this address.
constexpr uint32_t RAM = 0x2000000;

using Regs = std::vector<std::pair<unsigned, uint32_t>>;

// A core over flat RAM that runs one row of the table through its form implementation.
struct Rig {
    // Must stay declared before mem: members are initialised in declaration order, and mem's
    // initialiser takes the bus.
    testkit::FlatBus bus;
    Cpu cpu{RAM};
    FormMem mem = form_mem(bus);

    // Registers that are not listed keep the value the core was constructed with. If an index is
    // listed twice, the later entry wins.
    void set(const Regs& regs) {
        for (auto [i, v] : regs) cpu.r[i] = v;
    }
    // The even register holds the low word and the next one the high word, so set_pair(2,
    // 0x100000000) leaves r2 = 0 and r3 = 1.
    void set_pair(unsigned even, uint64_t v) {
        cpu.r[even] = uint32_t(v);
        cpu.r[even + 1] = uint32_t(v >> 32);
    }
    // The high word is widened before it is shifted, because shifting a 32-bit value by 32 is
    // undefined in C++.
    uint64_t pair(unsigned even) const { return uint64_t(cpu.r[even + 1]) << 32 | cpu.r[even]; }

    // Runs `row` encoded with `slots` (every slot, constants included, in syntax order).
    std::optional<FormStatus> run(std::string_view name, const std::vector<int64_t>& slots) {
        // ADD_FAILURE does not stop the test, so an unknown name has to return before the row is
        // dereferenced. The empty optional also differs from any FormStatus, so a caller's
        // comparison with Done or Reset fails as well.
        const isa::IsaEntry* row = isa::find_row(name);
        if (!row) {
            ADD_FAILURE() << "no row " << name;
            return std::nullopt;
        }
        // Encoding fails when a slot value does not fit its field. That is reported as an error in
        // the test's operands, apart from a wrong result of the form.
        std::optional<uint64_t> w = testkit::encode(*row, slots);
        if (!w) {
            ADD_FAILURE() << name << ": operands do not encode";
            return std::nullopt;
        }
        return run_window(*row, *w);
    }
    // Entry point for callers that already hold an encoded window, such as the walks over the
    // table; run() ends here too. The window goes straight to the implementation and is not placed
    // in RAM, so memory needs preparing just for data operands.
    std::optional<FormStatus> run_window(const isa::IsaEntry& row, uint64_t w) {
        // A null result means that the table of forms has nothing for this row. It is checked here
        // because the next step calls through the pointer.
        const FormImpl* impl = form_impl(row);
        if (!impl) {
            ADD_FAILURE() << row.name << ": no implementation";
            return std::nullopt;
        }
        // The last argument is the address just after the instruction, taking the row to start at
        // RAM. Of the result, the status alone is kept; effects on registers and flags are read
        // back from cpu.
        return impl->exec(cpu, mem, row, impl->params, w, RAM + row.length).status;
    }
};

// ---------------------------------------------------------------- 32-bit results

struct Case32 {
    const char* row;
    // Constant slots are listed too. In {0, 1, 1, 2} for r_mov_r_or_i_lsl_r the third entry is the
    // constant 1 being shifted, not register r1.
    std::vector<int64_t> slots;
    Regs in;
    uint32_t flags_in;
    // Just the registers listed here are compared, so a case that must prove a register is
    // untouched has to name it, as the popcnt cases do.
    Regs out;
    uint32_t flags_out;
};

// A fresh Rig for each case keeps registers and flags from leaking into the next one. The EXPECT
// macros let the remaining cases run after a mismatch, and the trace names the row.
void check(const std::vector<Case32>& cases) {
    for (const Case32& c : cases) {
        SCOPED_TRACE(c.row);
        Rig rig;
        rig.set(c.in);
        rig.cpu.flags = c.flags_in;
        EXPECT_EQ(rig.run(c.row, c.slots), FormStatus::Done);
        for (auto [i, v] : c.out) EXPECT_EQ(rig.cpu.r[i], v) << "r" << i;
        EXPECT_EQ(rig.cpu.flags, c.flags_out);
    }
}

// rev16 swaps the bytes inside each halfword. revs swaps the low halfword and sign-extends it:
// 0xCE7EAFC0 has low half 0xAFC0, which becomes 0xC0AF and then 0xFFFFC0AF. cls counts the leading
// bits equal to the sign bit, that bit included, so 0x20 gives 26 and both 0 and 0xFFFFFFFF give
// 32. zcmp yields -1, 0 or 1 by the sign of its source. These rows set N and Z from the result and
// keep C and V.
TEST(AluForms, CountsAndByteSwaps) {
    check({
        {"r_mov_rev16_r", {1, 2}, {{2, 0x7F800000}}, C | V, {{1, 0x807F0000}}, N | C | V},
        {"r_mov_rev16_r", {1, 2}, {{2, 0xEEA14895}}, 0, {{1, 0xA1EE9548}}, N},
        {"r_mov_revs_r_l", {1, 2}, {{2, 0xCE7EAFC0}}, 0, {{1, 0xFFFFC0AF}}, N},
        {"r_mov_revs_r_l", {1, 2}, {{2, 0x5A30731F}}, N, {{1, 0x00001F73}}, 0},
        {"r_mov_revs_r_l", {1, 2}, {{2, 0x80000000}}, C, {{1, 0}}, Z | C},
        {"r_mov_cls_r", {3, 3}, {{3, 0}}, Z, {{3, 32}}, 0},
        {"r_mov_cls_r", {3, 4}, {{4, 0x20}}, 0, {{3, 26}}, 0},
        {"r_mov_cls_r", {3, 4}, {{4, 0xDAF3A178}}, 0, {{3, 2}}, 0},
        {"r_mov_cls_r", {3, 4}, {{4, 0xFFFFFFFF}}, 0, {{3, 32}}, 0},
        {"r_mov_cls_r", {3, 4}, {{4, 0xFFFFFFFE}}, 0, {{3, 31}}, 0},
        {"r_mov_cls_r", {3, 4}, {{4, 0x80000000}}, 0, {{3, 1}}, 0},
        {"r_mov_cls_r", {3, 4}, {{4, 0x7FFFFFFF}}, 0, {{3, 1}}, 0},
        {"r_mov_zcmp_r", {4, 5}, {{4, 9}, {5, 0}}, C | V, {{4, 0}}, Z | C | V},
        {"r_mov_zcmp_r", {4, 5}, {{5, 0x7FFFFFFF}}, 0, {{4, 1}}, 0},
        {"r_mov_zcmp_r", {4, 5}, {{5, 0x80000000}}, 0, {{4, 0xFFFFFFFF}}, N},
        // The chip does not execute popcnt: nothing changes.
        {"r_mov_popcnt_r", {1, 2}, {{1, 0x1111}, {2, 0xFFFFFFFF}}, C, {{1, 0x1111}, {2, 0xFFFFFFFF}}, C},
        // Its pair form copies the low half of the pair's low register into rd's low half.
        {"r_mov_popcnt_rr", {5, 2}, {{5, 0xAAAA5555}, {2, 0x1234BEEF}, {3, 0x77777777}}, Z,
         {{5, 0xAAAABEEF}}, Z},
    });
}

// The logic rows take N and Z from the result and leave C and V alone. For a selected bit, 0x23
// has low five bits 3, and bit 3 of 0x12345678 is set, giving 8. The multiply by a constant keeps
// all flags and the low 32 bits: 0x80000001 * 10 is 0x50000000A, stored as 0x0000000A.
TEST(AluForms, LogicAndBitNumbers) {
    check({
        {"r_mov_not_r", {1, 2}, {{2, 0xFFFFFFFF}}, C | N, {{1, 0}}, Z | C},
        {"r_mov_r_and_not_r", {0, 1, 2}, {{1, 0xF0F0}, {2, 0xFF00}}, V, {{0, 0x00F0}}, V},
        // The bit number is rt's low 5 bits: 0xFF and 0x7FFF select bit 31.
        {"r_mov_r_or_i_lsl_r", {0, 1, 1, 2}, {{1, 0}, {2, 0xFF}}, 0, {{0, 0x80000000}}, N},
        {"r_mov_r_xor_i_lsl_r", {0, 1, 1, 2}, {{1, 0x80000000}, {2, 0x7FFF}}, C, {{0, 0}}, Z | C},
        {"r_mov_r_and_i_lsl_r", {0, 1, 1, 2}, {{1, 0x12345678}, {2, 0x23}}, 0, {{0, 8}}, 0},
        {"r_mov_r_and_not_i_lsl_r", {0, 1, 1, 2}, {{1, 0xFFFFFFFF}, {2, 0x1F}}, N, {{0, 0x7FFFFFFF}}, 0},
        {"r_mov_r_mul_h", {0, 1, 0xA}, {{1, 7}}, C | V, {{0, 70}}, C | V},
        {"r_mov_r_mul_h", {0, 1, 0xA}, {{1, 0x80000001}}, 0, {{0, 0x0000000A}}, 0},
    });
}

// Equivalent to reversing both operands, adding, and reversing the sum. 0x40000000 reversed is 2;
// 2 + 2 = 4, which reversed is 0x20000000. C and V come from the addition of the reversed values:
// 3 and 1 become 0xC0000000 and 0x80000000, whose sum 0x40000000 carries out and changes sign, and
// reversed gives 2.
TEST(AluForms, BitReversedAddCarriesDownward) {
    check({
        {"r_add_r_brev", {1, 2}, {{1, 0x40000000}, {2, 0x40000000}}, N | C, {{1, 0x20000000}}, 0},
        {"r_add_r_brev", {1, 1}, {{1, 0x40000000}}, 0, {{1, 0x20000000}}, 0},
        // Bit 0 + bit 0: the reversed sum carries out of its top and overflows.
        {"r_add_r_brev", {1, 2}, {{1, 1}, {2, 1}}, N, {{1, 0}}, Z | C | V},
        {"r_add_r_brev", {1, 2}, {{1, 0x00000003}, {2, 0x00000001}}, 0, {{1, 0x00000002}}, C | V},
    });
}

TEST(AluForms, BitFieldsDescribedByARegister) {
    check({
        // p = 28, l = 8 (bits 31..13 and 7..5 of rt are ignored): bits 28..31 take rs's low 4 bits.
        {"r_le_insert_r_p_r_i_i_l_r_i_i", {0, 1, 2, 12, 8, 2, 4, 0},
         {{0, 0xFFFFFFFF}, {1, 0x5}, {2, 0xABCDFCE8}}, C, {{0, 0x5FFFFFFF}}, C},
        {"r_le_insert_r_p_r_i_i_l_r_i_i", {0, 1, 2, 12, 8, 2, 4, 0},
         {{0, 0}, {1, 0xFFFFFFFF}, {2, 0x1F1F}}, 0, {{0, 0x80000000}}, N},
        {"r_le_insert_r_p_r_i_i_l_r_i_i", {0, 1, 2, 12, 8, 2, 4, 0},
         {{0, 0x1234}, {1, 0xFFFF}, {2, 0x0800}}, 0, {{0, 0x1234}}, 0},
        {"r_mov_uextra_r_p_r_i_i_l_r_i_i", {0, 1, 2, 12, 8, 2, 4, 0}, {{1, 0xC0000000}, {2, 0x1E1F}}, 0,
         {{0, 3}}, 0},
        {"r_mov_uextra_r_p_r_i_i_l_r_i_i", {0, 1, 2, 12, 8, 2, 4, 0}, {{1, 0xFFFFFFFF}, {2, 0x0400}}, 0,
         {{0, 0}}, Z},
        // A field past bit 31 reads 0 there, so it is not sign-extended from bit 31.
        {"r_mov_sextra_r_p_r_i_i_l_r_i_i", {0, 1, 2, 12, 8, 2, 4, 0}, {{1, 0x8ABCDEF1}, {2, 0x1C08}}, 0,
         {{0, 8}}, 0},
        {"r_mov_sextra_r_p_r_i_i_l_r_i_i", {0, 1, 2, 12, 8, 2, 4, 0}, {{1, 0x80000000}, {2, 0x1F05}}, 0,
         {{0, 1}}, 0},
        {"r_mov_sextra_r_p_r_i_i_l_r_i_i", {0, 1, 2, 12, 8, 2, 4, 0}, {{1, 0x87654321}, {2, 0x1414}}, 0,
         {{0, 0x876}}, 0},
        {"r_mov_sextra_r_p_r_i_i_l_r_i_i", {0, 1, 2, 12, 8, 2, 4, 0}, {{1, 0x80001234}, {2, 0x1010}}, V,
         {{0, 0xFFFF8000}}, N | V},
        // Destination, source and descriptor all one register: everything is read first.
        {"r_mov_uextra_r_p_r_i_i_l_r_i_i", {3, 3, 3, 12, 8, 3, 4, 0}, {{3, 0x00000104}}, 0, {{3, 0x2}}, 0},
    });
}

// A result that does not fit in 32 signed bits becomes the limit with the source's sign, while C
// is still the last bit shifted out of the unsaturated value. 0xC0000000 by 2 gives 0x80000000 and
// C from bit 30. Count 40 on 0xFFFFFFFF still sets C, as a count of 32 does by pushing out bit 0.
// V is not a saturation flag here: it keeps its input value.
TEST(AluForms, SaturatingShifts) {
    check({
        {"r_shl3_r", {1, 2}, {{1, 0x40000000}, {2, 1}}, V, {{1, 0x7FFFFFFF}}, V},
        {"r_shl3_r", {1, 2}, {{1, 0xC0000000}, {2, 2}}, 0, {{1, 0x80000000}}, N | C},
        // A register count is its low 8 bits: 0x100 is 0 (value and C stay), 0x105 is 5.
        {"r_shl3_r", {1, 2}, {{1, 5}, {2, 0x100}}, C, {{1, 5}}, C},
        {"r_shl3_r", {1, 2}, {{1, 1}, {2, 0x105}}, C, {{1, 32}}, 0},
        {"r_mov_r_shl3_i_l2", {0, 1, 32}, {{1, 1}}, 0, {{0, 0x7FFFFFFF}}, C},
        {"r_mov_r_shl3_i_l4", {9, 10, 31}, {{10, 0xFFFFFFFF}}, 0, {{9, 0x80000000}}, N | C},
        {"r_mov_r_shl3_i_l4", {9, 10, 4}, {{10, 0xFFFFFFF0}}, 0, {{9, 0xFFFFFF00}}, N | C},
        {"r_mov_r_shl3_r", {3, 4, 5}, {{4, 0}, {5, 40}}, N, {{3, 0}}, Z},
        {"r_mov_r_shl3_r", {3, 4, 5}, {{4, 0xFFFFFFFF}, {5, 40}}, 0, {{3, 0x80000000}}, N | C},
    });
}

// The count is the low six bits read as two's complement, from -32 to 31; positive shifts left and
// negative shifts right, filling with zeros. 0x36 is 54 - 64 = -10, so 0x400 becomes 1, and C is
// cleared because bit 9, the last one out, was 0. V is kept.
TEST(AluForms, SignedCountShift) {
    check({
        {"r_mov_r_gt_lt_r", {1, 2, 3}, {{2, 1}, {3, 21}}, C, {{1, 0x00200000}}, 0},
        // 0x20 is -32: everything shifts out to the right, the last bit out being bit 31.
        {"r_mov_r_gt_lt_r", {1, 2, 3}, {{2, 0x80000000}, {3, 0x20}}, 0, {{1, 0}}, Z | C},
        {"r_mov_r_gt_lt_r", {1, 2, 3}, {{2, 0x400}, {3, 0x36}}, C, {{1, 1}}, 0},
        {"r_mov_r_gt_lt_r", {1, 2, 3}, {{2, 3}, {3, 0x3F}}, 0, {{1, 1}}, C},
        // Bits 6 and up never count: 0x40 is 0 (value and C kept), 0xC1 is 1.
        {"r_mov_r_gt_lt_r", {1, 2, 3}, {{2, 0x1234}, {3, 0x40}}, C | V, {{1, 0x1234}}, C | V},
        {"r_mov_r_gt_lt_r", {1, 2, 3}, {{2, 0x80000001}, {3, 0xC1}}, 0, {{1, 2}}, C},
        {"r_mov_r_gt_lt_r", {1, 2, 3}, {{2, 1}, {3, 0x1F}}, 0, {{1, 0x80000000}}, N},
    });
}

// The carry rotate by a register caps its count at 32 and does not reduce it modulo 33: 0xFF turns
// 0x40000000 into 0x80000000. Count 0x105 is 5: with 0x20 and C set, bit 5 lands in bit 0, the old
// carry in bit 27, and bit 4 becomes the new C, giving 0x08000001. Both kinds set N and Z; the
// plain rotate leaves C as it was.
TEST(AluForms, Rotates) {
    check({
        {"r_mov_r_ror_r", {1, 2, 3}, {{2, 0x7F}, {3, 31}}, 0, {{1, 0xFE}}, 0},
        // The count is modulo 32; C and V are kept.
        {"r_mov_r_ror_r", {1, 2, 3}, {{2, 0x1F}, {3, 0x105}}, C | V, {{1, 0xF8000000}}, N | C | V},
        {"r_mov_r_ror_r", {1, 2, 3}, {{2, 0x1F}, {3, 0x20}}, Z, {{1, 0x1F}}, 0},
        {"r_mov_r_ror_i", {1, 2, 32}, {{2, 0x12345678}}, C, {{1, 0x12345678}}, C},
        {"r_mov_r_ror_i", {1, 2, 16}, {{2, 0x12345678}}, 0, {{1, 0x56781234}}, 0},
        // Through the carry: 33 bits rotate; 32 is a rotate left by one.
        {"r_mov_r_cyc_i", {1, 2, 32}, {{2, 0x80000001}}, C, {{1, 0x00000003}}, C},
        {"r_mov_r_cyc_i", {1, 2, 1}, {{2, 0x00000003}}, V, {{1, 0x00000001}}, C | V},
        {"r_mov_r_cyc_i", {1, 2, 1}, {{2, 0x00000002}}, C, {{1, 0x80000001}}, N},
        {"r_mov_r_cyc_r", {1, 2, 3}, {{2, 0x1234}, {3, 0x100}}, C, {{1, 0x1234}}, C},
        {"r_mov_r_cyc_r", {1, 2, 3}, {{2, 0x40000000}, {3, 0xFF}}, 0, {{1, 0x80000000}}, N},
        {"r_mov_r_cyc_r", {1, 2, 3}, {{2, 0x20}, {3, 0x105}}, C, {{1, 0x08000001}}, 0},
    });
}

// Bytes shift right separately, so no bit crosses into its neighbour: 0x58D4D17D by 4 is 05, 0D,
// 0D, 07. The flags are untouched, which the first case shows by keeping N over a positive result.
TEST(AluForms, ByteLaneShift) {
    check({
        {"r_mov_r_lsr_i_vb", {1, 2, 7}, {{2, 0xFECE2353}}, N | V, {{1, 0x01010000}}, N | V},
        {"r_mov_r_lsr_i_vb", {1, 2, 4}, {{2, 0x58D4D17D}}, 0, {{1, 0x050D0D07}}, 0},
        {"r_mov_r_lsr_i_vb", {1, 1, 0}, {{1, 0xFFFFFFFF}}, 0, {{1, 0xFFFFFFFF}}, 0},
    });
}

// ---------------------------------------------------------------- pairs

struct Case64 {
    const char* row;
    std::vector<int64_t> slots;
    // Single registers, used for counts, multiplicands and divisors. They are written before
    // pairs_in, so a pair that covers the same register replaces the value given here.
    Regs in;
    // Keyed by the even register, which holds the low word, as in set_pair().
    std::vector<std::pair<unsigned, uint64_t>> pairs_in;
    uint32_t flags_in;
    std::vector<std::pair<unsigned, uint64_t>> pairs_out;
    uint32_t flags_out;
};

// Same procedure as the 32-bit overload, with results compared as whole 64-bit pairs. The
// seven-field initialisers select Case64, since Case32 has six fields.
void check(const std::vector<Case64>& cases) {
    for (const Case64& c : cases) {
        SCOPED_TRACE(c.row);
        Rig rig;
        rig.set(c.in);
        for (auto [p, v] : c.pairs_in) rig.set_pair(p, v);
        rig.cpu.flags = c.flags_in;
        EXPECT_EQ(rig.run(c.row, c.slots), FormStatus::Done);
        for (auto [p, v] : c.pairs_out) EXPECT_EQ(rig.pair(p), v) << "pair r" << p + 1 << "_r" << p;
        EXPECT_EQ(rig.cpu.flags, c.flags_out);
    }
}

// C is the last bit shifted out; N, Z and V keep their input even when the pair becomes 0. The cap
// at 64 shows in C: 0x8000000000000001 shifted right by 0x41 sets C from bit 63, where a true
// shift by 65 would leave 0 there. Saturation also leaves V alone.
TEST(AluForms, PairShiftsWriteOnlyCarry) {
    check({
        {"rr_lsl_i_1", {0, 64}, {}, {{0, 1}}, N | Z | V, {{0, 0}}, N | Z | C | V},
        {"rr_lsl_i_2", {2, 33}, {}, {{2, 0x80000001}}, 0, {{2, 0x0000000200000000}}, C},
        {"rr_lsr_i_2", {0, 63}, {}, {{0, 0x8000000000000000}}, C, {{0, 1}}, 0},
        {"rr_asr_i_1", {4, 64}, {}, {{4, 0x8000000000000000}}, 0, {{4, ~0ull}}, C},
        {"rr_asr_i_2", {4, 4}, {}, {{4, 0xF000000000000018}}, 0, {{4, 0xFF00000000000001}}, C},
        {"rr_shl3_i_2", {0, 1}, {}, {{0, 0x4000000000000000}}, Z, {{0, 0x7FFFFFFFFFFFFFFF}}, Z},
        {"rr_shl3_i_2", {0, 1}, {}, {{0, 0xC000000000000000}}, 0, {{0, 0x8000000000000000}}, C},
        // Register counts: the low 8 bits, above 64 acting as 64, 0 changing nothing.
        {"rr_shl3_r", {0, 2}, {{2, 0x41}}, {{0, ~0ull}}, 0, {{0, 0x8000000000000000}}, C},
        {"rr_shl3_r", {0, 2}, {{2, 0x41}}, {{0, 0}}, N, {{0, 0}}, N},
        {"rr_lsl_r", {0, 2}, {{2, 0x105}}, {{0, 1}}, C, {{0, 32}}, 0},
        {"rr_lsl_r", {0, 2}, {{2, 0x100}}, {{0, 1}}, C, {{0, 1}}, C},
        {"rr_lsr_r", {0, 2}, {{2, 0x41}}, {{0, 0x8000000000000001}}, 0, {{0, 0}}, C},
        {"rr_asr_r", {0, 2}, {{2, 0xFF}}, {{0, 0x7FFFFFFFFFFFFFFF}}, C, {{0, 0}}, 0},
    });
}

// The plain rotate takes its count modulo 64 (0x41 acts as 1) and writes no flag. The carry rotate
// caps the count at 64 instead, so 0xFF acts as 64. By 4 with C set, 0x10 moves bit 4 to bit 0 and
// the old carry to bit 60, and bit 3 becomes C.
TEST(AluForms, PairRotates) {
    check({
        {"rr_ror_i_1", {0, 64}, {}, {{0, 0x0123456789ABCDEF}}, N | C, {{0, 0x0123456789ABCDEF}}, N | C},
        {"rr_ror_i_2", {0, 4}, {}, {{0, 0xF}}, 0, {{0, 0xF000000000000000}}, 0},
        {"rr_ror_r", {0, 2}, {{2, 0x41}}, {{0, 1}}, 0, {{0, 0x8000000000000000}}, 0},
        {"rr_ror_r", {0, 2}, {{2, 0x40}}, {{0, 5}}, 0, {{0, 5}}, 0},
        // Through the carry, 65 bits: 64 is a rotate left by one; only C is written.
        {"rr_cyc_i_1", {0, 64}, {}, {{0, 0x8000000000000001}}, N | C, {{0, 3}}, N | C},
        {"rr_cyc_i_2", {0, 1}, {}, {{0, 1}}, Z, {{0, 0}}, Z | C},
        {"rr_cyc_i_2", {0, 4}, {}, {{0, 0x10}}, C, {{0, 0x1000000000000001}}, 0},
        {"rr_cyc_r", {0, 2}, {{2, 0}}, {{0, 0x55}}, C, {{0, 0x55}}, C},
        {"rr_cyc_r", {0, 2}, {{2, 0xFF}}, {{0, 0x8000000000000001}}, C, {{0, 3}}, C},
    });
}

// A plain product leaves the flags alone and an accumulating one writes just C. A signed product
// is extended to 64 bits before the unsigned carry is taken: 0 + (-1) has no carry, 1 + (-1) has
// one, and 0 - (-1) borrows and clears C. In the lane forms the top lane is 0xFF * 0xFF + 0xFFFF =
// 0x1FE00, kept as 0xFE00 without disturbing other lanes or C; with rt's byte signed it is -255 -
// 1, or 0xFF00.
TEST(AluForms, MultipliesIntoPairs) {
    check({
        {"rr_mov_r_mul_r_u", {0, 2, 3}, {{2, 0xFFFFFFFF}, {3, 0xFFFFFFFF}}, {}, N | Z | C | V,
         {{0, 0xFFFFFFFE00000001}}, N | Z | C | V},
        {"rr_mov_r_mul_r_s", {0, 2, 3}, {{2, 0x80000000}, {3, 0x80000000}}, {}, 0, {{0, 0x4000000000000000}}, 0},
        {"rr_mov_r_mul_r_s", {0, 2, 3}, {{2, 0xFFFFFFFF}, {3, 5}}, {}, 0, {{0, 0xFFFFFFFFFFFFFFFB}}, 0},
        // Destination pair overlapping a source: the sources are read first.
        {"rr_mov_r_mul_r_u", {0, 0, 1}, {{0, 0x10000}, {1, 0x10000}}, {}, 0, {{0, 0x100000000}}, 0},
        // Accumulating: C is the carry out of the 64-bit sum, or no borrow for the difference.
        {"rr_add_r_mul_r_u", {0, 2, 3}, {{2, 1}, {3, 1}}, {{0, ~0ull}}, N | V, {{0, 0}}, N | C | V},
        {"rr_add_r_mul_r_s", {0, 2, 3}, {{2, 0xFFFFFFFF}, {3, 1}}, {{0, 0}}, C, {{0, ~0ull}}, 0},
        {"rr_add_r_mul_r_s", {0, 2, 3}, {{2, 0xFFFFFFFF}, {3, 1}}, {{0, 1}}, 0, {{0, 0}}, C},
        {"rr_sub_r_mul_r_u", {0, 2, 3}, {{2, 5}, {3, 1}}, {{0, 5}}, Z, {{0, 0}}, Z | C},
        {"rr_sub_r_mul_r_u", {0, 2, 3}, {{2, 5}, {3, 1}}, {{0, 4}}, C, {{0, ~0ull}}, 0},
        {"rr_sub_r_mul_r_s", {0, 2, 3}, {{2, 0xFFFFFFFF}, {3, 1}}, {{0, 0}}, C, {{0, 1}}, 0},
        // Byte lanes into 16-bit lanes, each wrapping; (m) takes rt's bytes as signed.
        {"rr_add_r_mul_or_mul_or_mul_or_mul_r_u", {0, 2, 3}, {{2, 0xFF020304}, {3, 0xFF050607}},
         {{0, 0xFFFF000100020003}}, C, {{0, 0xFE00000B0014001F}}, C},
        {"rr_add_r_mul_or_mul_or_mul_or_mul_r_m", {0, 2, 3}, {{2, 0xFF020304}, {3, 0xFF050607}},
         {{0, 0xFFFF000100020003}}, 0, {{0, 0xFF00000B0014001F}}, 0},
        {"rr_add_r_mul_or_mul_or_mul_or_mul_r_m", {0, 2, 3}, {{2, 0x000000FF}, {3, 0x00000080}},
         {{0, 0}}, 0, {{0, 0x0000000000008080}}, 0},
    });
}

// Dividing by zero writes 0 and does not trap; the pair starts at 7 so that a skipped write would
// show. Signed quotients truncate toward zero (-7 / 2 = -3), and the most negative value divided
// by -1 wraps to itself. No flags change.
TEST(AluForms, PairDivision) {
    check({
        {"rr_mov_rr_div_r_u", {0, 2, 4}, {{4, 2}}, {{2, 0x100000000}}, N | C, {{0, 0x80000000}}, N | C},
        {"rr_mov_rr_div_r_u", {0, 2, 4}, {{4, 0xFFFFFFFF}}, {{2, ~0ull}}, 0, {{0, 0x100000001}}, 0},
        {"rr_mov_rr_div_r_u", {0, 2, 4}, {{4, 0}}, {{0, 7}, {2, ~0ull}}, V, {{0, 0}}, V},
        {"rr_mov_rr_div_r_s", {0, 2, 4}, {{4, 0xFFFFFFFF}}, {{2, 0x8000000000000000}}, 0, {{0, 0x8000000000000000}}, 0},
        {"rr_mov_rr_div_r_s", {0, 2, 4}, {{4, 2}}, {{2, 0xFFFFFFFFFFFFFFF9}}, 0, {{0, 0xFFFFFFFFFFFFFFFD}}, 0},
        {"rr_mov_rr_div_r_s", {0, 2, 4}, {{4, 0}}, {{0, 7}, {2, 0x8000000000000000}}, Z, {{0, 0}}, Z},
        // In place, the divisor being the pair's own high register.
        {"rr_mov_rr_div_r_s", {2, 2, 3}, {}, {{2, 0xFFFFFFFF00000000}}, 0, {{2, 0x0000000100000000}}, 0},
    });
}

// Half a unit is added to each signed halfword before it is shifted. That sum needs more than 16
// bits: 0x7FFF + 0x40 = 0x803F must stay positive to give 0x0100 after a shift by 7. Count 0 adds
// nothing, and the flags are kept.
TEST(AluForms, HalfwordLaneRoundingShift) {
    check({
        {"rr_mov_rr_asr_i_rnd_vh", {0, 2, 7}, {}, {{2, 0x80007FFFD5512A17}}, N | C,
         {{0, 0xFF000100FFAB0054}}, N | C},
        // Ties round toward +inf: 0.5 -> 1, -0.5 -> 0, 1.5 -> 2, -1.5 -> -1.
        {"rr_mov_rr_asr_i_rnd_vh", {0, 2, 1}, {}, {{2, 0xFFFD0003FFFF0001}}, 0, {{0, 0xFFFF000200000001}}, 0},
        {"rr_mov_rr_asr_i_rnd_vh", {0, 2, 0}, {}, {{2, 0x123456789ABCDEF0}}, 0, {{0, 0x123456789ABCDEF0}}, 0},
    });
}

// ---------------------------------------------------------------- rounding narrow shifts

struct RoundCase {
    // The name also decides how count is delivered: the loop below looks for "_r_" in it.
    const char* row;
    int64_t count;  // immediate, or the count register's value for the register rows
    // Loaded into the pair r5_r4; the row's name decides whether it is shifted as signed or
    // unsigned.
    uint64_t value;
    uint32_t result;
    uint32_t flags_out;  // flags in: V | C
};

// The four suffixes differ on exact ties alone: up goes toward +inf, even to the even neighbour,
// round away from zero, and zero toward zero. So -2.5 gives -2, -2, -3 and -2. C is the highest
// discarded bit, and a count of 0 clears it rather than keeping it as the plain shifts do. N and Z
// describe the 32-bit result, so an unsigned result of 0xFFFFFFFF sets N. V is kept.
TEST(AluForms, PairShiftRoundsTiesByModeThenSaturates) {
    // At count 64 the whole value is a fraction and bit 63 is the rounding bit. 0x8000000000000000
    // is then -0.5 when signed: up gives 0 and round gives -1. 0xC000000000000000 is -0.25, no
    // tie, and gives 0 with C still set.
    const RoundCase cases[] = {
        // 2.5
        {"r_mov_rr_lsr_i_up", 1, 5, 3, C | V},
        {"r_mov_rr_lsr_i_even", 1, 5, 2, C | V},
        {"r_mov_rr_lsr_i_round", 1, 5, 3, C | V},
        {"r_mov_rr_lsr_i_zero", 1, 5, 2, C | V},
        // 1.5 (bit 1, the rounding bit, is C)
        {"r_mov_rr_lsr_i_even", 2, 6, 2, C | V},
        {"r_mov_rr_lsr_i_zero", 2, 6, 1, C | V},
        // -2.5
        {"r_mov_rr_asr_i_up", 1, uint64_t(-5), 0xFFFFFFFE, N | C | V},
        {"r_mov_rr_asr_i_even", 1, uint64_t(-5), 0xFFFFFFFE, N | C | V},
        {"r_mov_rr_asr_i_round", 1, uint64_t(-5), 0xFFFFFFFD, N | C | V},
        {"r_mov_rr_asr_i_zero", 1, uint64_t(-5), 0xFFFFFFFE, N | C | V},
        // -1.5
        {"r_mov_rr_asr_i_up", 1, uint64_t(-3), 0xFFFFFFFF, N | C | V},
        {"r_mov_rr_asr_i_even", 1, uint64_t(-3), 0xFFFFFFFE, N | C | V},
        {"r_mov_rr_asr_i_round", 1, uint64_t(-3), 0xFFFFFFFE, N | C | V},
        {"r_mov_rr_asr_i_zero", 1, uint64_t(-3), 0xFFFFFFFF, N | C | V},
        // Not ties: -1.75 and 1.25 round to nearest in every mode.
        {"r_mov_rr_asr_i_zero", 2, uint64_t(-7), 0xFFFFFFFE, N | V},
        {"r_mov_rr_lsr_i_up", 2, 5, 1, V},
        // Saturation comes after rounding: 2147483647.5 rounds up out of range.
        {"r_mov_rr_asr_i_up", 1, 0xFFFFFFFF, 0x7FFFFFFF, C | V},
        {"r_mov_rr_asr_i_zero", 1, 0xFFFFFFFF, 0x7FFFFFFF, C | V},
        {"r_mov_rr_lsr_i_up", 0, 0x100000000, 0xFFFFFFFF, N | V},
        {"r_mov_rr_asr_i_up", 0, 0xFFFFFFFF7FFFFFFF, 0x80000000, N | V},
        {"r_mov_rr_asr_i_even", 63, 0x8000000000000000, 0xFFFFFFFF, N | V},
        // Register counts: the low 8 bits, above 64 acting as 64.
        {"r_mov_rr_lsr_r_up", 255, 0xA5E8EBF4FD5BEB7C, 1, C | V},
        {"r_mov_rr_lsr_r_zero", 0x100, 0x12345678, 0x12345678, V},
        {"r_mov_rr_asr_r_up", 64, 0x8000000000000000, 0, Z | C | V},
        {"r_mov_rr_asr_r_round", 64, 0x8000000000000000, 0xFFFFFFFF, N | C | V},
        {"r_mov_rr_asr_r_even", 64, 0xC000000000000000, 0, Z | C | V},
    };
    for (const RoundCase& c : cases) {
        // Many cases share a row name, so the count is added to the trace to help tell them apart.
        SCOPED_TRACE(std::string(c.row) + " " + std::to_string(c.count));
        Rig rig;
        rig.set_pair(4, c.value);
        rig.cpu.flags = V | C;
        // The leading "r_" has no underscore before it and "_rr_" does not contain "_r_", so the
        // test matches just the rows whose count is a register.
        bool reg = std::string_view(c.row).find("_r_") != std::string_view::npos;
        std::vector<int64_t> slots = {1, 4, c.count};
        if (reg) {
            // The count moves to r7, clear of the source pair r5_r4 and the result r1, and the
            // third slot then holds the register number instead of the count.
            rig.cpu.r[7] = uint32_t(c.count);
            slots[2] = 7;
        }
        EXPECT_EQ(rig.run(c.row, slots), FormStatus::Done);
        EXPECT_EQ(rig.cpu.r[1], c.result);
        EXPECT_EQ(rig.cpu.flags, c.flags_out);
    }
}

// ---------------------------------------------------------------- memory operands

TEST(AluForms, TwoMemoryOperandsWithPostIncrement) {
    {
        // Signed words: -2 * 3 added to the pair; the carry out of the sum is C.
        Rig rig;
        // Read as signed, this word is -2. The product -6 added to 10 gives 4, and as an unsigned
        // 64-bit sum that carries out, hence C; N and V stay from the input.
        rig.bus.write32(RAM + 0x100, 0xFFFFFFFE);
        rig.bus.write32(RAM + 0x200, 3);
        rig.set({{4, RAM + 0x100}, {5, RAM + 0x200}});
        rig.set_pair(0, 10);
        rig.cpu.flags = N | V;
        // Slots are the destination pair, then a pointer and its increment for each operand: r4
        // moves on by 8 and r5 back by 4.
        EXPECT_EQ(rig.run("rr_add_r_i_mul_r_i_s", {0, 4, 8, 5, -4}), FormStatus::Done);
        EXPECT_EQ(rig.pair(0), 4u);
        EXPECT_EQ(rig.cpu.r[4], RAM + 0x108);
        EXPECT_EQ(rig.cpu.r[5], RAM + 0x1FC);
        EXPECT_EQ(rig.cpu.flags, N | C | V);
    }
    {
        // One base for both operands: both loads at the original address, the first update kept.
        Rig rig;
        // Both factors are this word, so the product is 0x10000 squared. The pointer ends at
        // +0x104: the first increment of 4 is applied and the second, -8, is dropped.
        rig.bus.write32(RAM + 0x100, 0x10000);
        rig.set({{4, RAM + 0x100}});
        rig.cpu.flags = Z;
        EXPECT_EQ(rig.run("rr_mov_r_i_mul_r_i_u", {0, 4, 4, 4, -8}), FormStatus::Done);
        EXPECT_EQ(rig.pair(0), 0x100000000u);
        EXPECT_EQ(rig.cpu.r[4], RAM + 0x104);
        EXPECT_EQ(rig.cpu.flags, Z);
    }
    {
        // Signed halfword by word, both pointers inside the destination pair: the pair wins.
        Rig rig;
        // The halfword is -32768, and times 2 that is -65536. The updated pointers would land in
        // r0 and r1, so the pair has to be written after them.
        rig.bus.write16(RAM + 0x102, 0x8000);
        rig.bus.write32(RAM + 0x200, 2);
        rig.set({{0, RAM + 0x102}, {1, RAM + 0x200}});
        EXPECT_EQ(rig.run("rr_mov_h_r_i_mul_r_i_s", {0, 0, 2, 1, 4}), FormStatus::Done);
        EXPECT_EQ(rig.pair(0), 0xFFFFFFFFFFFF0000u);
    }
    {
        // Unsigned halfword by word, subtracted: no borrow sets C.
        Rig rig;
        rig.bus.write16(RAM + 0x100, 0xFFFF);
        rig.bus.write32(RAM + 0x200, 2);
        rig.set({{4, RAM + 0x100}, {5, RAM + 0x200}});
        // 0x20000 minus 0xFFFF * 2 = 0x1FFFE leaves 2. An increment of 0 on the second operand
        // must leave r5 where it was.
        rig.set_pair(2, 0x20000);
        EXPECT_EQ(rig.run("rr_sub_h_r_i_mul_r_i_u", {2, 4, -2, 5, 0}), FormStatus::Done);
        EXPECT_EQ(rig.pair(2), 2u);
        EXPECT_EQ(rig.cpu.r[4], RAM + 0xFE);
        EXPECT_EQ(rig.cpu.r[5], RAM + 0x200);
        EXPECT_EQ(rig.cpu.flags, C);
    }
}

TEST(AluForms, OneMemoryOperandWithPostIncrement) {
    {
        // Word times register, subtracted with a borrow; the increment is a register.
        Rig rig;
        rig.bus.write32(RAM + 0x100, 7);
        rig.set({{4, RAM + 0x100}, {5, 0x10}, {6, 3}});
        // 20 - 7 * 3 is -1, so the subtraction borrows and clears the C that was set on entry,
        // while Z survives.
        rig.set_pair(2, 20);
        rig.cpu.flags = C | Z;
        EXPECT_EQ(rig.run("rr_sub_r_r_mul_r_u", {2, 4, 5, 6}), FormStatus::Done);
        EXPECT_EQ(rig.pair(2), ~0ull);
        EXPECT_EQ(rig.cpu.r[4], RAM + 0x110);
        EXPECT_EQ(rig.cpu.flags, Z);
    }
    {
        // Signed halfword times the signed register.
        Rig rig;
        // -1 times -2147483648 is +0x80000000. Adding it to a zero pair carries nothing out, so
        // the flags end at 0.
        rig.bus.write16(RAM + 0x100, 0xFFFF);
        rig.set({{4, RAM + 0x100}, {6, 0x80000000}});
        rig.set_pair(0, 0);
        EXPECT_EQ(rig.run("rr_add_h_r_i_mul_r_s", {0, 4, -2, 6}), FormStatus::Done);
        EXPECT_EQ(rig.pair(0), 0x80000000u);
        EXPECT_EQ(rig.cpu.r[4], RAM + 0xFE);
        EXPECT_EQ(rig.cpu.flags, 0u);
    }
    {
        // Unsigned: the same bits make a large product.
        Rig rig;
        rig.bus.write16(RAM + 0x100, 0xFFFF);
        rig.set({{4, RAM + 0x100}, {6, 0x80000000}});
        EXPECT_EQ(rig.run("rr_mov_h_r_i_mul_r_u", {0, 4, 2, 6}), FormStatus::Done);
        EXPECT_EQ(rig.pair(0), 0x7FFF80000000u);
    }
    {
        // Pointer, increment register and multiplicand inside the destination pair: every
        // operand is its original value and the pair write wins.
        Rig rig;
        rig.bus.write32(RAM + 0x100, 5);
        // r1 is both the increment and the multiplicand, and r0 is the pointer. The product 5 * 3
        // = 15 fills both registers, so r1 ends as the high word 0 and the pointer update is lost.
        rig.set({{0, RAM + 0x100}, {1, 3}});
        EXPECT_EQ(rig.run("rr_mov_r_r_mul_r_s", {0, 0, 1, 1}), FormStatus::Done);
        EXPECT_EQ(rig.pair(0), 15u);
    }
}

// These rows report Reset and must have no partial effect: neither the post-increment nor the
// destination pair may be written. The pair check reads the original r0 = 1 and r1 = 2 as
// 0x200000001.
TEST(AluForms, HalfwordByHalfwordMemoryFormsResetTheChip) {
    for (const char* name : {"rr_add_h_r_i_mul_h_r_i_u", "rr_sub_h_r_i_mul_h_r_i_s", "rr_mov_h_r_i_mul_h_r_i_u"}) {
        SCOPED_TRACE(name);
        Rig rig;
        rig.set({{4, RAM + 0x100}, {5, RAM + 0x200}, {0, 1}, {1, 2}});
        EXPECT_EQ(rig.run(name, {0, 4, 2, 5, 2}), FormStatus::Reset);
        EXPECT_EQ(rig.cpu.r[4], RAM + 0x100);
        EXPECT_EQ(rig.pair(0), 0x200000001u);
    }
}

// ---------------------------------------------------------------- every row

std::set<std::string_view> listed_ids() {
    // A set, because several definitions may share an id and the tests below need nothing but
    // membership.
    std::set<std::string_view> ids;
    for (const FormDef& d : alu_forms()) ids.insert(d.ref_id);
    return ids;
}

std::vector<uint64_t> windows_of(const isa::IsaEntry& row) {
    // A row may list its exact encodings; if it lists none, its base value stands in as the single
    // window to run.
    std::vector<uint64_t> ws(row.exact.begin(), row.exact.end());
    if (ws.empty()) ws.push_back(row.value);
    return ws;
}

// Guards the walks below: they start from the table's rows, so a listed id that matches no row
// would be passed over there without notice.
TEST(AluForms, EveryListedFormHasRows) {
    std::set<std::string_view> seen;
    for (const isa::IsaEntry& row : isa::table()) seen.insert(row.ref_id);
    for (std::string_view id : listed_ids()) EXPECT_TRUE(seen.count(id)) << id;
}

// Checks the status of each row that has a listed id, over several register contents. Computed
// values are left to the case tables above; here registers and flags are compared just for rows
// that must change nothing.
TEST(AluForms, EveryRowOfTheListedFormsRuns) {
    std::set<std::string_view> ids = listed_ids();
    // Zero, all ones, the sign bit, and an address inside RAM so that pointer operands also meet
    // plausible addresses. Register i gets fill + 4 * i, which makes the registers distinct and
    // wraps harmlessly in unsigned arithmetic, so 0xFFFFFFFF gives r1 = 3.
    const std::array<uint32_t, 4> fills = {0, 0xFFFFFFFF, 0x80000000, RAM + 0x800};
    unsigned rows = 0;
    for (const isa::IsaEntry& row : isa::table()) {
        if (!ids.count(row.ref_id)) continue;
        SCOPED_TRACE(row.name);
        // ASSERT ends the walk at once, since running the row's windows without an implementation
        // would just repeat the same failure.
        ASSERT_NE(form_impl(row), nullptr);
        ++rows;
        FormStatus want = row.hw == isa::HW_RESETS ? FormStatus::Reset : FormStatus::Done;
        for (uint64_t w : windows_of(row))
            for (uint32_t fill : fills) {
                Rig rig;
                for (unsigned i = 0; i < 16; ++i) rig.cpu.r[i] = fill + 4 * i;
                rig.cpu.flags = 0xF;
                EXPECT_EQ(rig.run_window(row, w), want);
                // A row marked HW_NOP still reports Done, so its lack of effect has to be checked
                // through the registers and flags, just as for a resetting row.
                if (row.hw == isa::HW_NOP || want == FormStatus::Reset) {
                    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(rig.cpu.r[i], fill + 4 * i);
                    EXPECT_EQ(rig.cpu.flags, 0xFu);
                }
            }
    }
    // Without this the test would pass even if no row matched and the loop body had been skipped
    // throughout.
    EXPECT_GT(rows, 0u);
}

// Keeps the split between the two execution paths: a row that the core runs by its own operations
// must get null from form_impl(). Adding a form for one of these syntaxes makes this fail.
TEST(AluForms, RowsTheCoreExecutesItselfHaveNoImplementationHere) {
    // A sample of the canonical syntaxes the core runs through its own operations.
    const std::set<std::string_view> core = {"R += R", "R = R + R", "R = R >>> #i", "R <<= R", "R = clz(R)",
                                             "R = rev8(R)", "R = R.b0 (s)", "R = sextra(R, p:#i, l:#i)",
                                             "R = R / R (u)", "R = R + R + c", "sp += #i"};
    unsigned checked = 0;
    for (const isa::IsaEntry& row : isa::table()) {
        std::string_view f = row.family;
        if (f != "arithmetic" && f != "logic" && f != "shifts" && f != "bitops" && f != "multiply") continue;
        std::string_view c = row.canon;
        // Some canonical texts end in " #". Cutting it off lets both spellings match the same
        // entry in the set.
        if (c.ends_with(" #")) c.remove_suffix(2);
        if (!core.count(c)) continue;
        EXPECT_EQ(form_impl(row), nullptr) << row.name;
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

// Runs a twin and its plain form from identical state and demands the same status, registers and
// flags. The pairing is found from the table, so no expected values are written here.
TEST(AluForms, PairedTwinsComputeAsTheirPlainForms) {
    std::set<std::string_view> ids = listed_ids();
    auto table = isa::table();
    unsigned compared = 0;
    for (const isa::IsaEntry& twin : table) {
        if (!ids.count(twin.ref_id) || !twin.ref_id.ends_with(".p")) continue;
        // Dropping the two characters of ".p" gives the id that the plain form should carry.
        std::string_view base = twin.ref_id.substr(0, twin.ref_id.size() - 2);
        std::string_view canon = twin.canon;
        if (canon.ends_with(" #")) canon.remove_suffix(2);
        for (const isa::IsaEntry& plain : table) {
            if (plain.canon != canon || !form_impl(plain)) continue;
            // An exact id match is required, except for shl3.rri.p, where an id that merely begins
            // with the base is accepted. The canonical syntax has to agree in either case.
            if (plain.ref_id != base && !(plain.ref_id.starts_with(base) && twin.ref_id == "shl3.rri.p")) continue;
            for (uint64_t w : windows_of(twin)) {
                std::vector<int64_t> values;
                // Operands are read out of the twin's window and encoded again for the plain row,
                // because the two place the same operands in different encodings.
                for (const isa::SlotSpec& s : twin.slots) values.push_back(s.value(w));
                std::optional<uint64_t> pw = testkit::encode(plain, values);
                if (!pw) continue;  // the plain form reaches fewer registers
                // Multiplied by i + 1, these give small values, small negative ones, and values
                // whose top bit alternates from register to register (0x80000001, 2, 0x80000003),
                // so that swapped operands tend to show.
                for (uint32_t fill : {0x00000003u, 0xFFFFFFF0u, 0x80000001u}) {
                    Rig a, b;
                    for (unsigned i = 0; i < 16; ++i) a.cpu.r[i] = b.cpu.r[i] = fill * (i + 1);
                    a.cpu.flags = b.cpu.flags = C;
                    EXPECT_EQ(a.run_window(twin, w), b.run_window(plain, *pw)) << twin.name;
                    // The whole register file is compared, so a stray write outside the
                    // destination is caught too.
                    EXPECT_EQ(a.cpu.r, b.cpu.r) << twin.name << " vs " << plain.name;
                    EXPECT_EQ(a.cpu.flags, b.cpu.flags) << twin.name << " vs " << plain.name;
                    ++compared;
                }
            }
        }
    }
    // The filters above can skip every candidate, so at least one comparison must have taken
    // place.
    EXPECT_GT(compared, 0u);
}

}  // namespace
}  // namespace zt9::core
