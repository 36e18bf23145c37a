/*
 * Encodes the longer x86-64 instruction forms into code_ and turns label references into
 * displacements. The encoders append in the order the processor reads: prefix, REX, opcode, ModRM,
 * SIB, displacement, immediate. jcc and jmp leave a four-byte hole and a fix-up, bind records
 * where a label lies, and finish fills the holes, so a label may be bound before or after the
 * jumps to it. A label that a jump uses must be bound by the time finish runs.
 */
#include "jit/x64_asm.hpp"

#include "zt9/core/interp.hpp"

namespace zt9::core::x64 {

void Asm::bind(Label l) {
    if (l >= labels_.size()) unreachable("bind: label out of range");
    labels_[l] = uint32_t(code_.size());
}

std::vector<uint8_t> Asm::finish() && {
    for (auto [at, l] : fixups_) {
        if (l >= labels_.size()) unreachable("finish: label out of range");
        if (!labels_[l]) unreachable("unbound label");
        if (uint64_t(at) + 4 > code_.size()) unreachable("finish: fix-up past the end of the code");
        // The processor counts from the end of the four-byte field, hence at + 4. The subtraction
        // may wrap, which gives backward jumps their two's complement: a field at 10 and a label
        // at 4 give 4 - 14 = -10, stored as F6 FF FF FF.
        const uint32_t d = *labels_[l] - (at + 4);
        for (int i = 0; i < 4; ++i) code_[at + uint32_t(i)] = uint8_t(d >> (8 * i));
    }
    labels_.clear();
    fixups_.clear();
    return std::move(code_);
}

void Asm::rex(bool w, uint8_t reg, uint8_t index, uint8_t base, bool force) {
    // REX carries bit 3 of the register numbers: reg as 4, index as 2, base as 1. A bare 0x40
    // matters just for byte registers, where it makes 4 to 7 mean spl to dil, so it is left out
    // unless forced.
    const uint8_t b = uint8_t(0x40 | (w ? 8 : 0) | ((reg >> 3) & 1) << 2 | ((index >> 3) & 1) << 1 | ((base >> 3) & 1));
    if (b != 0x40 || force) code_.push_back(b);
}

void Asm::rm(uint8_t prefix, bool w, std::initializer_list<uint8_t> opcode, uint8_t reg, Mem m, bool force_rex) {
    const int32_t disp = int32_t(uint32_t(m));
    const uint8_t base = uint8_t(m >> 32);
    const bool has_index = (m >> 40) & 1;
    const uint8_t index = has_index ? uint8_t(m >> 48) : 0;
    const uint8_t scale = uint8_t(m >> 56);
    // The prefix has to precede REX, since the processor ignores a REX that does not stand
    // directly before the opcode.
    if (prefix) code_.push_back(prefix);
    rex(w, reg, index, base, force_rex);
    for (uint8_t o : opcode) code_.push_back(o);
    uint8_t mod;
    // With mod 0, low base bits 5 (rbp, r13) do not mean that register as base, so these two get a
    // one-byte displacement of 0 instead.
    if (disp == 0 && (base & 7) != 5)
        mod = 0;
    else if (disp >= -128 && disp <= 127)
        mod = 1;
    else
        mod = 2;
    const uint8_t rmbits = has_index ? 4 : (base & 7);
    code_.push_back(uint8_t(mod << 6 | (reg & 7) << 3 | rmbits));
    if (has_index) {
        const uint8_t ss = scale == 1 ? 0 : scale == 2 ? 1 : scale == 4 ? 2 : 3;
        code_.push_back(uint8_t(ss << 6 | (index & 7) << 3 | (base & 7)));
    } else if ((base & 7) == 4) {
        // Low base bits 4 (rsp, r12) announce a SIB byte in ModRM; 0x24 is the one that says no
        // index.
        code_.push_back(0x24);
    }
    if (mod == 1) code_.push_back(uint8_t(int8_t(disp)));
    if (mod == 2) imm32(uint32_t(disp));
}

void Asm::rr_op(bool w, std::initializer_list<uint8_t> opcode, uint8_t reg, uint8_t rmr, bool w_always, bool force_rex) {
    rex(w || w_always, reg, 0, rmr, force_rex);
    for (uint8_t o : opcode) code_.push_back(o);
    code_.push_back(uint8_t(0xC0 | (reg & 7) << 3 | (rmr & 7)));
}

void Asm::mov_ri(uint8_t r, uint32_t i) {
    // The xor form is shorter but overwrites the flags, so a load of 0 must not come between a
    // compare and the jcc, setcc or cmov that reads it.
    if (i == 0) {
        rr_op(false, {0x31}, r, r);
        return;
    }
    if (r >= 8) code_.push_back(0x41);
    code_.push_back(uint8_t(0xB8 + (r & 7)));
    imm32(i);
}

void Asm::mov_ri64(uint8_t r, uint64_t v) {
    // Writing a 32-bit register clears its upper half, so the short load suffices here.
    if (v < (uint64_t(1) << 32)) {
        mov_ri(r, uint32_t(v));
        return;
    }
    code_.push_back(uint8_t(0x48 | (r >> 3)));
    code_.push_back(uint8_t(0xB8 + (r & 7)));
    imm32(uint32_t(v));
    imm32(uint32_t(v >> 32));
}

void Asm::alu_ri(uint8_t ext, uint8_t r, uint32_t i) {
    const int32_t s = int32_t(i);
    if (r >= 8) code_.push_back(0x41);
    // Opcode 0x83 sign-extends its byte: 0xFFFFFFFF fits as FF, while 128 needs the four-byte
    // form.
    if (s >= -128 && s <= 127) {
        code_.push_back(0x83);
        code_.push_back(uint8_t(0xC0 | (ext & 7) << 3 | (r & 7)));
        code_.push_back(uint8_t(int8_t(s)));
    } else {
        code_.push_back(0x81);
        code_.push_back(uint8_t(0xC0 | (ext & 7) << 3 | (r & 7)));
        imm32(i);
    }
}

void Asm::alu_ri64(uint8_t ext, uint8_t r, int8_t i) {
    code_.push_back(uint8_t(0x48 | (r >> 3)));
    code_.push_back(0x83);
    code_.push_back(uint8_t(0xC0 | (ext & 7) << 3 | (r & 7)));
    code_.push_back(uint8_t(i));
}

void Asm::sh_i(uint8_t ext, uint8_t r, uint8_t i) {
    if (r >= 8) code_.push_back(0x41);
    code_.push_back(0xC1);
    code_.push_back(uint8_t(0xC0 | (ext & 7) << 3 | (r & 7)));
    code_.push_back(i);
}

void Asm::bt64(uint8_t r, uint8_t i) {
    code_.push_back(uint8_t(0x48 | (r >> 3)));
    code_.push_back(0x0F);
    code_.push_back(0xBA);
    code_.push_back(uint8_t(0xC0 | 4 << 3 | (r & 7)));
    code_.push_back(i);
}

void Asm::bswap(uint8_t r) {
    if (r >= 8) code_.push_back(0x41);
    code_.push_back(0x0F);
    code_.push_back(uint8_t(0xC8 + (r & 7)));
}

void Asm::roundss(uint8_t x, uint8_t y, uint8_t mode) {
    code_.push_back(0x66);
    rex(false, x, 0, y);
    code_.push_back(0x0F);
    code_.push_back(0x3A);
    code_.push_back(0x0A);
    code_.push_back(uint8_t(0xC0 | (x & 7) << 3 | (y & 7)));
    code_.push_back(mode);
}

void Asm::movsx8(uint8_t d, uint8_t s) {
    // No REX is forced here, and without one the numbers 4 to 7 would read ah, ch, dh and bh.
    if (s >= 4) unreachable("assertion failed: s < 4");
    rr_op(false, {0x0F, 0xBE}, d, s);
}

void Asm::movzx8(uint8_t d, uint8_t s) {
    if (s >= 4) unreachable("assertion failed: s < 4");
    rr_op(false, {0x0F, 0xB6}, d, s);
}

void Asm::push(uint8_t r) {
    if (r >= 8) code_.push_back(0x41);
    code_.push_back(uint8_t(0x50 + (r & 7)));
}

void Asm::pop(uint8_t r) {
    if (r >= 8) code_.push_back(0x41);
    code_.push_back(uint8_t(0x58 + (r & 7)));
}

void Asm::jcc(uint8_t cc, Label l) {
    code_.push_back(0x0F);
    code_.push_back(uint8_t(0x80 + cc));
    rel32(l);
}

void Asm::jmp(Label l) {
    code_.push_back(0xE9);
    rel32(l);
}

void Asm::rr(uint8_t prefix, bool w, uint16_t op16, uint8_t reg, uint8_t rmr) {
    if (prefix) code_.push_back(prefix);
    rex(w, reg, 0, rmr);
    // The opcode bytes go out low byte first: 0x6E0F becomes 0F 6E.
    code_.push_back(uint8_t(op16));
    code_.push_back(uint8_t(op16 >> 8));
    code_.push_back(uint8_t(0xC0 | (reg & 7) << 3 | (rmr & 7)));
}

}  // namespace zt9::core::x64
