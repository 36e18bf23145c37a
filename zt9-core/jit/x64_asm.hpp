// The x86-64 byte emitter under the code generator: a small fixed repertoire of instructions
// appended to a growable buffer, labels, and 32-bit relative fix-ups resolved once at the end.
// It knows nothing of the emulated CPU.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zt9::core::x64 {

// Registers as the processor numbers them.
enum Reg : uint8_t {
    RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15,
};

// Condition codes of jcc, setcc and cmovcc.
enum Cc : uint8_t {
    CC_O = 0, CC_NO = 1, CC_B = 2, CC_AE = 3, CC_E = 4, CC_NE = 5, CC_BE = 6, CC_A = 7,
    CC_S = 8, CC_NS = 9, CC_P = 0xA, CC_NP = 0xB, CC_L = 0xC, CC_GE = 0xD, CC_LE = 0xE, CC_G = 0xF,
};

// Group-1 operations (alu_rr, alu_ri): the ModRM extension / opcode row.
enum Alu : uint8_t { ADD = 0, OR = 1, ADC = 2, SBB = 3, AND = 4, SUB = 5, XOR = 6, CMP = 7 };
// Group-2 shifts.
enum Shift : uint8_t { SHL = 4, SHR = 5, SAR = 7 };

// A memory operand packed in one word: bits 0-31 the signed displacement, 32-39 the base
// register, bit 40 an index is present, 48-55 the index register, 56-63 the scale (1, 2, 4; any
// other value encodes as 8). Every operand has a base; there is no rip-relative form.
using Mem = uint64_t;
constexpr Mem mem(uint8_t base, int32_t disp = 0) { return uint64_t(uint32_t(disp)) | uint64_t(base) << 32; }
constexpr Mem mem_idx(uint8_t base, uint8_t index, uint8_t scale, int32_t disp = 0) {
    return mem(base, disp) | uint64_t(1) << 40 | uint64_t(index) << 48 | uint64_t(scale) << 56;
}

class Asm {
public:
    Asm() { code_.reserve(1024); }

    using Label = uint32_t;
    Label label() {
        labels_.push_back(std::nullopt);
        return Label(labels_.size() - 1);
    }
    // Binds a label at the current end of the code.
    void bind(Label l);
    size_t size() const { return code_.size(); }
    const std::vector<uint8_t>& bytes() const { return code_; }
    // Resolves every fix-up and hands the code over; an unbound label stops the program.
    std::vector<uint8_t> finish() &&;

    // Loads, stores and address arithmetic (32-bit unless named 64).
    void ld(uint8_t r, Mem m) { rm(0, false, {0x8B}, r, m); }
    void ld64(uint8_t r, Mem m) { rm(0, true, {0x8B}, r, m); }
    void st(Mem m, uint8_t r) { rm(0, false, {0x89}, r, m); }
    void st64(Mem m, uint8_t r) { rm(0, true, {0x89}, r, m); }
    void st16(Mem m, uint8_t r) { rm(0x66, false, {0x89}, r, m); }
    // Byte store of the low byte of r (REX for sil, dil and up, so 4..7 never mean ah..bh).
    void st8(Mem m, uint8_t r) { rm(0, false, {0x88}, r, m, r >= 4); }
    void ldzx8(uint8_t r, Mem m) { rm(0, false, {0x0F, 0xB6}, r, m); }
    void ldsx8(uint8_t r, Mem m) { rm(0, false, {0x0F, 0xBE}, r, m); }
    void ldzx16(uint8_t r, Mem m) { rm(0, false, {0x0F, 0xB7}, r, m); }
    void ldsx16(uint8_t r, Mem m) { rm(0, false, {0x0F, 0xBF}, r, m); }
    void lea(uint8_t r, Mem m) { rm(0, false, {0x8D}, r, m); }
    void cmp_rm(uint8_t r, Mem m) { rm(0, false, {0x3B}, r, m); }
    void cmp_rm64(uint8_t r, Mem m) { rm(0, true, {0x3B}, r, m); }
    void cmp_m_i8(Mem m, int8_t i) {
        rm(0, false, {0x83}, 7, m);
        code_.push_back(uint8_t(i));
    }
    // cmp byte [m], imm8
    void cmp_m8_i8(Mem m, int8_t i) {
        rm(0, false, {0x80}, 7, m);
        code_.push_back(uint8_t(i));
    }
    void st_imm(Mem m, uint32_t i) {
        rm(0, false, {0xC7}, 0, m);
        imm32(i);
    }

    // Register forms.
    void mov_ri(uint8_t r, uint32_t i);
    void mov_ri64(uint8_t r, uint64_t v);
    void mov_rr(uint8_t d, uint8_t s) { rr_op(false, {0x89}, s, d); }
    void mov_rr64(uint8_t d, uint8_t s) { rr_op(true, {0x89}, s, d, true); }
    void alu_rr(uint8_t op, uint8_t d, uint8_t s) { rr_op(false, {uint8_t(op * 8 + 1)}, s, d); }
    void alu_ri(uint8_t ext, uint8_t r, uint32_t i);
    void alu_ri64(uint8_t ext, uint8_t r, int8_t i);
    void sh_i(uint8_t ext, uint8_t r, uint8_t i);
    // Shift r32 by cl.
    void sh_cl(uint8_t ext, uint8_t r) { rr_op(false, {0xD3}, ext, r); }
    void test_rr(uint8_t a, uint8_t b) { rr_op(false, {0x85}, b, a); }
    void test_rr64(uint8_t a, uint8_t b) { rr_op(true, {0x85}, b, a); }
    void imul_rr(uint8_t d, uint8_t s) { rr_op(false, {0x0F, 0xAF}, d, s); }
    void not_r(uint8_t r) { rr_op(false, {0xF7}, 2, r); }
    void neg_r(uint8_t r) { rr_op(false, {0xF7}, 3, r); }
    // Unsigned and signed division of edx:eax by r32 (quotient eax, remainder edx).
    void div_r(uint8_t r) { rr_op(false, {0xF7}, 6, r); }
    void idiv_r(uint8_t r) { rr_op(false, {0xF7}, 7, r); }
    void cdq() { code_.push_back(0x99); }
    void bswap(uint8_t r);
    // Index of the highest set bit of s into d (ZF set and d undefined when s is 0).
    void bsr(uint8_t d, uint8_t s) { rr_op(false, {0x0F, 0xBD}, d, s); }
    // CF = bit i of the dword at m.
    void bt_m(Mem m, uint8_t i) {
        rm(0, false, {0x0F, 0xBA}, 4, m);
        code_.push_back(i);
    }
    void cmov(uint8_t cc, uint8_t d, uint8_t s) { rr_op(false, {0x0F, uint8_t(0x40 + cc)}, d, s); }
    // setcc r8 (REX for sil, dil and up).
    void setcc(uint8_t cc, uint8_t r) { rr_op(false, {0x0F, uint8_t(0x90 + cc)}, 0, r, false, r >= 4); }
    void bt64(uint8_t r, uint8_t i);
    void movsx8(uint8_t d, uint8_t s);
    void movzx8(uint8_t d, uint8_t s);
    void movsx16(uint8_t d, uint8_t s) { rr_op(false, {0x0F, 0xBF}, d, s); }
    void movzx16(uint8_t d, uint8_t s) { rr_op(false, {0x0F, 0xB7}, d, s); }
    void push(uint8_t r);
    void pop(uint8_t r);
    void ret() { code_.push_back(0xC3); }
    void call_r(uint8_t r) { rr_op(false, {0xFF}, 2, r); }
    void jmp_r(uint8_t r) { rr_op(false, {0xFF}, 4, r); }
    void jcc(uint8_t cc, Label l);
    void jmp(Label l);

    // SSE register forms.
    void rr(uint8_t prefix, bool w, uint16_t op16, uint8_t reg, uint8_t rmr);
    void fop(uint8_t op, uint8_t x, uint8_t y) { rr(0xF3, false, uint16_t(0x0F | op << 8), x, y); }
    void movd_xr(uint8_t x, uint8_t r) { rr(0x66, false, 0x6E0F, x, r); }
    void movd_rx(uint8_t r, uint8_t x) { rr(0x66, false, 0x7E0F, x, r); }
    void cvtsi2ss(uint8_t x, uint8_t r, bool w) { rr(0xF3, w, 0x2A0F, x, r); }
    void cvttss2si(uint8_t r, uint8_t x, bool w) { rr(0xF3, w, 0x2C0F, r, x); }
    void ucomiss(uint8_t x, uint8_t y) { rr(0, false, 0x2E0F, x, y); }
    // roundss x, y, mode (SSE4.1): mode 0 nearest even, 1 down, 2 up, 3 toward zero; bit 3 keeps
    // the inexact exception quiet.
    void roundss(uint8_t x, uint8_t y, uint8_t mode);

    // The generic memory form: optional 0x66 / 0xF3 prefix, REX (W as asked, or forced), the
    // opcode bytes, ModRM with SIB and displacement.
    void rm(uint8_t prefix, bool w, std::initializer_list<uint8_t> opcode, uint8_t reg, Mem m, bool force_rex = false);

private:
    void rex(bool w, uint8_t reg, uint8_t index, uint8_t base, bool force = false);
    void rr_op(bool w, std::initializer_list<uint8_t> opcode, uint8_t reg, uint8_t rmr, bool w_always = false,
               bool force_rex = false);
    void imm32(uint32_t v) {
        for (int i = 0; i < 4; ++i) code_.push_back(uint8_t(v >> (8 * i)));
    }
    void rel32(Label l) {
        fixups_.emplace_back(uint32_t(code_.size()), l);
        imm32(0);
    }

    std::vector<uint8_t> code_;
    std::vector<std::optional<uint32_t>> labels_;
    std::vector<std::pair<uint32_t, Label>> fixups_;
};

}  // namespace zt9::core::x64
