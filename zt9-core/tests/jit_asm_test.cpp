// The x86-64 encoder: golden bytes for every form, and every emitted instruction disassembles
// (Zydis) to the intended one.
#include <gtest/gtest.h>

#include "jit/x64_asm.hpp"

#include <Zydis/Zydis.h>
#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

using namespace zt9::core::x64;

namespace {

// Intel-syntax text of each instruction in `code`.
std::vector<std::string> disasm(const std::vector<uint8_t>& code) {
    std::vector<std::string> out;
    size_t off = 0;
    while (off < code.size()) {
        ZydisDisassembledInstruction insn;
        // 0x1000 is the address at which the code is taken to start. Zydis uses it to print
        // relative jumps with absolute targets, so a jump to offset 14 shows 0x100E.
        if (!ZYAN_SUCCESS(ZydisDisassembleIntel(ZYDIS_MACHINE_MODE_LONG_64, 0x1000 + off, code.data() + off,
                                                code.size() - off, &insn))) {
            // Without a decoded length the next instruction cannot be found, so the list ends
            // here. The mark equals no expected text, which makes the comparison fail.
            out.push_back("(bad)");
            break;
        }
        out.emplace_back(insn.text);
        off += insn.info.length;
    }
    return out;
}

// Upper-case pairs with single spaces between them, the same layout as Form::bytes, so the two can
// be compared as strings.
std::string hex(const std::vector<uint8_t>& b) {
    std::string s;
    for (uint8_t x : b) s += fmt::format("{}{:02X}", s.empty() ? "" : " ", x);
    return s;
}

// One encoder call and what it must produce. `emit` has to write exactly one instruction. The
// bytes and the text are both needed: several encodings share one text, so the text alone would
// accept a longer form, and the bytes alone would not show that they mean the intended
// instruction.
struct Form {
    const char* what;
    std::function<void(Asm&)> emit;
    const char* bytes;
    const char* text;  // Zydis's text of the one instruction
};

// Many rows stand for a special case of x86-64 addressing. A base of rsp or r12 always needs a SIB
// byte (the 24 in 8B 0C 24). A base of rbp or r13 has no form without displacement, so a
// displacement of 0 is still written as a 00 byte, also with an index. A displacement of 0x18 fits
// a signed byte, while 0x100 takes four. In mem_idx the last argument is not simply the factor: 1
// gives *1, 2 gives *2 and 3 gives *8.
const std::vector<Form>& forms() {
    // Immediates take the shortest form: 127 and -2 fit a sign-extended byte, 128 needs four.
    // mov_ri of 0 becomes xor, which overwrites the host flags, so it must not stand between a
    // compare and its use. A small mov_ri64 uses the 32-bit move, which clears the upper half. REX
    // must come directly before the opcode, after 66 or F3, as in 66 41 0F 6E C1. Storing sil
    // needs an empty REX (40), or the same code would mean dh. Zydis prints its own condition
    // names, so CC_GE reads cmovnl.
    static const std::vector<Form> f = {
        {"ld rbp base, disp 0", [](Asm& a) { a.ld(RAX, mem(RBP)); }, "8B 45 00", "mov eax, [rbp]"},
        {"ld r12 base disp 0x18", [](Asm& a) { a.ld(RAX, mem(R12, 0x18)); }, "41 8B 44 24 18", "mov eax, [r12+0x18]"},
        {"ld rsp base", [](Asm& a) { a.ld(RCX, mem(RSP)); }, "8B 0C 24", "mov ecx, [rsp]"},
        {"ld disp32", [](Asm& a) { a.ld(RDX, mem(RBX, 0x100)); }, "8B 93 00 01 00 00", "mov edx, [rbx+0x100]"},
        {"ld r13 base, disp 0", [](Asm& a) { a.ld(R8, mem(R13)); }, "45 8B 45 00", "mov r8d, [r13]"},
        {"ld64", [](Asm& a) { a.ld64(R11, mem(R10)); }, "4D 8B 1A", "mov r11, [r10]"},
        {"st", [](Asm& a) { a.st(mem(RBX, 8), RAX); }, "89 43 08", "mov [rbx+0x08], eax"},
        {"st64", [](Asm& a) { a.st64(mem(RBP, 0x20), R10); }, "4C 89 55 20", "mov [rbp+0x20], r10"},
        {"st16 index rsi base r12", [](Asm& a) { a.st16(mem_idx(R12, RSI, 1), RCX); }, "66 41 89 0C 34",
         "mov [r12+rsi*1], cx"},
        {"st8 cl", [](Asm& a) { a.st8(mem_idx(R12, RSI, 1), RCX); }, "41 88 0C 34", "mov [r12+rsi*1], cl"},
        {"st8 sil needs REX", [](Asm& a) { a.st8(mem(RBX), RSI); }, "40 88 33", "mov [rbx], sil"},
        {"ldzx8", [](Asm& a) { a.ldzx8(RAX, mem_idx(R13, RSI, 1)); }, "41 0F B6 44 35 00",
         "movzx eax, byte ptr [r13+rsi*1]"},
        {"ldsx8", [](Asm& a) { a.ldsx8(RAX, mem_idx(R12, RSI, 1)); }, "41 0F BE 04 34",
         "movsx eax, byte ptr [r12+rsi*1]"},
        {"ldzx16", [](Asm& a) { a.ldzx16(RAX, mem_idx(R12, RSI, 1)); }, "41 0F B7 04 34",
         "movzx eax, word ptr [r12+rsi*1]"},
        {"ldsx16", [](Asm& a) { a.ldsx16(RAX, mem_idx(R12, RSI, 1)); }, "41 0F BF 04 34",
         "movsx eax, word ptr [r12+rsi*1]"},
        {"lea index scale 2", [](Asm& a) { a.lea(R10, mem_idx(R11, R10, 2)); }, "47 8D 14 53", "lea r10d, [r11+r10*2]"},
        {"lea r14 + n", [](Asm& a) { a.lea(RAX, mem(R14, 5)); }, "41 8D 46 05", "lea eax, [r14+0x05]"},
        {"lea scale 8", [](Asm& a) { a.lea(RAX, mem_idx(RAX, RCX, 3)); }, "8D 04 C8", "lea eax, [rax+rcx*8]"},
        {"cmp_rm", [](Asm& a) { a.cmp_rm(RAX, mem(RSP)); }, "3B 04 24", "cmp eax, [rsp]"},
        {"cmp_rm64", [](Asm& a) { a.cmp_rm64(RAX, mem(R10)); }, "49 3B 02", "cmp rax, [r10]"},
        {"cmp_m_i8", [](Asm& a) { a.cmp_m_i8(mem(RBP, 0x18), 0); }, "83 7D 18 00", "cmp dword ptr [rbp+0x18], 0x00"},
        {"cmp_m8_i8", [](Asm& a) { a.cmp_m8_i8(mem_idx(R15, RDX, 1), 0); }, "41 80 3C 17 00",
         "cmp byte ptr [r15+rdx*1], 0x00"},
        {"st_imm", [](Asm& a) { a.st_imm(mem(RBX, 0x40), 0x2000010); }, "C7 43 40 10 00 00 02",
         "mov dword ptr [rbx+0x40], 0x2000010"},
        {"mov_ri r11 0 is xor", [](Asm& a) { a.mov_ri(R11, 0); }, "45 31 DB", "xor r11d, r11d"},
        {"mov_ri r11 5", [](Asm& a) { a.mov_ri(R11, 5); }, "41 BB 05 00 00 00", "mov r11d, 0x05"},
        {"mov_ri eax", [](Asm& a) { a.mov_ri(RAX, 0x7F800001); }, "B8 01 00 80 7F", "mov eax, 0x7F800001"},
        {"mov_ri64 small", [](Asm& a) { a.mov_ri64(R11, 0x12345678); }, "41 BB 78 56 34 12", "mov r11d, 0x12345678"},
        {"mov_ri64 large", [](Asm& a) { a.mov_ri64(R11, 0x123456789A); }, "49 BB 9A 78 56 34 12 00 00 00",
         "mov r11, 0x123456789A"},
        {"mov_rr", [](Asm& a) { a.mov_rr(RSI, RAX); }, "89 C6", "mov esi, eax"},
        {"mov_rr high", [](Asm& a) { a.mov_rr(RAX, R14); }, "44 89 F0", "mov eax, r14d"},
        {"mov_rr64 low regs keep REX.W", [](Asm& a) { a.mov_rr64(RDI, RBP); }, "48 89 EF", "mov rdi, rbp"},
        {"mov_rr64 high", [](Asm& a) { a.mov_rr64(R12, RDX); }, "49 89 D4", "mov r12, rdx"},
        {"alu_rr add", [](Asm& a) { a.alu_rr(ADD, RAX, RCX); }, "01 C8", "add eax, ecx"},
        {"alu_rr sub", [](Asm& a) { a.alu_rr(SUB, RCX, RAX); }, "29 C1", "sub ecx, eax"},
        {"alu_rr or high", [](Asm& a) { a.alu_rr(OR, R8, R9); }, "45 09 C8", "or r8d, r9d"},
        {"alu_rr and", [](Asm& a) { a.alu_rr(AND, RAX, RCX); }, "21 C8", "and eax, ecx"},
        {"alu_rr xor", [](Asm& a) { a.alu_rr(XOR, RAX, RCX); }, "31 C8", "xor eax, ecx"},
        {"alu_rr cmp", [](Asm& a) { a.alu_rr(CMP, RAX, RCX); }, "39 C8", "cmp eax, ecx"},
        {"alu_ri 127 byte form", [](Asm& a) { a.alu_ri(ADD, RAX, 127); }, "83 C0 7F", "add eax, 0x7F"},
        {"alu_ri 128 dword form", [](Asm& a) { a.alu_ri(ADD, RAX, 128); }, "81 C0 80 00 00 00", "add eax, 0x80"},
        {"alu_ri -2", [](Asm& a) { a.alu_ri(AND, RSI, uint32_t(-2)); }, "83 E6 FE", "and esi, 0xFFFFFFFE"},
        {"alu_ri r14", [](Asm& a) { a.alu_ri(ADD, R14, 3); }, "41 83 C6 03", "add r14d, 0x03"},
        {"alu_ri cmp", [](Asm& a) { a.alu_ri(CMP, RSI, 0xFFFFC); }, "81 FE FC FF 0F 00", "cmp esi, 0xFFFFC"},
        {"alu_ri64 sub rsp", [](Asm& a) { a.alu_ri64(SUB, RSP, 40); }, "48 83 EC 28", "sub rsp, 0x28"},
        {"alu_ri64 add rsp", [](Asm& a) { a.alu_ri64(ADD, RSP, 40); }, "48 83 C4 28", "add rsp, 0x28"},
        {"sh_i shl", [](Asm& a) { a.sh_i(SHL, RCX, 4); }, "C1 E1 04", "shl ecx, 0x04"},
        {"sh_i shr", [](Asm& a) { a.sh_i(SHR, RDX, 2); }, "C1 EA 02", "shr edx, 0x02"},
        {"sh_i sar high", [](Asm& a) { a.sh_i(SAR, R8, 31); }, "41 C1 F8 1F", "sar r8d, 0x1F"},
        {"sh_cl", [](Asm& a) { a.sh_cl(SHL, RDX); }, "D3 E2", "shl edx, cl"},
        {"test_rr", [](Asm& a) { a.test_rr(RAX, RCX); }, "85 C8", "test eax, ecx"},
        {"test_rr64", [](Asm& a) { a.test_rr64(R11, R11); }, "4D 85 DB", "test r11, r11"},
        {"imul_rr", [](Asm& a) { a.imul_rr(RAX, RCX); }, "0F AF C1", "imul eax, ecx"},
        {"not_r", [](Asm& a) { a.not_r(RCX); }, "F7 D1", "not ecx"},
        {"cmov ge", [](Asm& a) { a.cmov(CC_GE, RAX, RCX); }, "0F 4D C1", "cmovnl eax, ecx"},
        {"cmov be", [](Asm& a) { a.cmov(CC_BE, RAX, RCX); }, "0F 46 C1", "cmovbe eax, ecx"},
        {"setcc r8b", [](Asm& a) { a.setcc(CC_S, R8); }, "41 0F 98 C0", "sets r8b"},
        {"setcc r11b", [](Asm& a) { a.setcc(CC_O, R11); }, "41 0F 90 C3", "seto r11b"},
        {"bt64", [](Asm& a) { a.bt64(RAX, 32); }, "48 0F BA E0 20", "bt rax, 0x20"},
        {"movsx8", [](Asm& a) { a.movsx8(RAX, RAX); }, "0F BE C0", "movsx eax, al"},
        {"movzx8 to high", [](Asm& a) { a.movzx8(R8, RCX); }, "44 0F B6 C1", "movzx r8d, cl"},
        {"movsx16", [](Asm& a) { a.movsx16(RAX, RAX); }, "0F BF C0", "movsx eax, ax"},
        {"movzx16", [](Asm& a) { a.movzx16(RAX, RDX); }, "0F B7 C2", "movzx eax, dx"},
        {"push rbx", [](Asm& a) { a.push(RBX); }, "53", "push rbx"},
        {"push r15", [](Asm& a) { a.push(R15); }, "41 57", "push r15"},
        {"pop r12", [](Asm& a) { a.pop(R12); }, "41 5C", "pop r12"},
        {"pop rbp", [](Asm& a) { a.pop(RBP); }, "5D", "pop rbp"},
        {"ret", [](Asm& a) { a.ret(); }, "C3", "ret"},
        {"call r11", [](Asm& a) { a.call_r(R11); }, "41 FF D3", "call r11"},
        {"jmp r11", [](Asm& a) { a.jmp_r(R11); }, "41 FF E3", "jmp r11"},
        {"fop add", [](Asm& a) { a.fop(0x58, 0, 1); }, "F3 0F 58 C1", "addss xmm0, xmm1"},
        {"fop div", [](Asm& a) { a.fop(0x5E, 0, 1); }, "F3 0F 5E C1", "divss xmm0, xmm1"},
        {"fop sub reversed", [](Asm& a) { a.fop(0x5C, 1, 0); }, "F3 0F 5C C8", "subss xmm1, xmm0"},
        {"movd_xr", [](Asm& a) { a.movd_xr(1, RCX); }, "66 0F 6E C9", "movd xmm1, ecx"},
        {"movd_rx", [](Asm& a) { a.movd_rx(RAX, 0); }, "66 0F 7E C0", "movd eax, xmm0"},
        {"movd_xr high", [](Asm& a) { a.movd_xr(0, R9); }, "66 41 0F 6E C1", "movd xmm0, r9d"},
        {"cvtsi2ss", [](Asm& a) { a.cvtsi2ss(0, RAX, false); }, "F3 0F 2A C0", "cvtsi2ss xmm0, eax"},
        {"cvtsi2ss 64", [](Asm& a) { a.cvtsi2ss(0, RAX, true); }, "F3 48 0F 2A C0", "cvtsi2ss xmm0, rax"},
        {"cvttss2si", [](Asm& a) { a.cvttss2si(RAX, 0, false); }, "F3 0F 2C C0", "cvttss2si eax, xmm0"},
        {"ucomiss", [](Asm& a) { a.ucomiss(1, 0); }, "0F 2E C8", "ucomiss xmm1, xmm0"},
        {"neg_r", [](Asm& a) { a.neg_r(RCX); }, "F7 D9", "neg ecx"},
        {"div_r", [](Asm& a) { a.div_r(RCX); }, "F7 F1", "div ecx"},
        {"idiv_r", [](Asm& a) { a.idiv_r(RCX); }, "F7 F9", "idiv ecx"},
        {"idiv_r high", [](Asm& a) { a.idiv_r(R9); }, "41 F7 F9", "idiv r9d"},
        {"cdq", [](Asm& a) { a.cdq(); }, "99", "cdq"},
        {"bswap", [](Asm& a) { a.bswap(RAX); }, "0F C8", "bswap eax"},
        {"bswap high", [](Asm& a) { a.bswap(R10); }, "41 0F CA", "bswap r10d"},
        {"bsr", [](Asm& a) { a.bsr(RCX, RAX); }, "0F BD C8", "bsr ecx, eax"},
        {"bt_m", [](Asm& a) { a.bt_m(mem(RBX, 0x44), 1); }, "0F BA 63 44 01", "bt dword ptr [rbx+0x44], 0x01"},
        {"roundss down", [](Asm& a) { a.roundss(0, 0, 9); }, "66 0F 3A 0A C0 09", "roundss xmm0, xmm0, 0x09"},
        {"roundss xmm1", [](Asm& a) { a.roundss(1, 0, 8); }, "66 0F 3A 0A C8 08", "roundss xmm1, xmm0, 0x08"},
        {"rr generic", [](Asm& a) { a.rr(0x66, true, 0x6E0F, 0, RAX); }, "66 48 0F 6E C0", "movq xmm0, rax"},
    };
    // The vector is static: it is built on the first call and the reference stays valid.
    return f;
}

TEST(JitAsm, EveryFormHasItsGoldenBytesAndDisassemblesToItself) {
    for (const Form& f : forms()) {
        // A fresh assembler for each form, because finish() is called on an rvalue and uses it up.
        Asm a;
        f.emit(a);
        const std::vector<uint8_t> code = std::move(a).finish();
        EXPECT_EQ(hex(code), f.bytes) << f.what;
        const auto text = disasm(code);
        // Must hold before text[0] is read. It also shows that no bytes are left over after the
        // instruction. An undecodable form still gives one entry, "(bad)", and fails on the next
        // line.
        ASSERT_EQ(text.size(), 1u) << f.what << ": " << hex(code);
        EXPECT_EQ(text[0], f.text) << f.what;
    }
}

// Covers both directions: `back` is bound before its jump is written, `fwd` only afterwards, so
// its displacement has to be filled in later. Both jumps use the four-byte displacement although
// the targets are close, which keeps the size of a jump known before its target is.
TEST(JitAsm, JumpsResolveForwardAndBackward) {
    Asm a;
    const auto back = a.label();
    // Bound at offset 0, before any code, so the backward target is the first ret.
    a.bind(back);
    a.ret();                     // 0: C3
    const auto fwd = a.label();
    a.jcc(CC_NE, fwd);           // 1: 0F 85 rel32 -> 13
    a.jmp(back);                 // 7: E9 rel32 -> 0
    // Two bytes, since a move of 0 is written as xor. They put the forward target at 12 + 2 = 14.
    a.mov_ri(RAX, 0);            // 12: 31 C0
    a.bind(fwd);                 // 14
    a.ret();
    const auto code = std::move(a).finish();
    // 1 + 6 + 5 + 2 + 1 bytes. The slices below rely on this size, so a mismatch has to end the
    // test here.
    ASSERT_EQ(code.size(), 15u);
    // A displacement counts from the end of its own jump. This one ends at 7 and goes to 14, so it
    // holds 7, lowest byte first.
    EXPECT_EQ(hex(std::vector<uint8_t>(code.begin() + 1, code.begin() + 7)), "0F 85 07 00 00 00");
    // This jump ends at 12 and goes to 0: -12 is 0xFFFFFFF4, stored as F4 FF FF FF.
    EXPECT_EQ(hex(std::vector<uint8_t>(code.begin() + 7, code.begin() + 12)), "E9 F4 FF FF FF");
    const auto text = disasm(code);
    // Entry 0 is the first ret, so the jumps are entries 1 and 2. The forward one shows 0x1000 +
    // 14 = 0x100E. Zydis prints CC_NE as jnz, which is the same condition.
    EXPECT_EQ(text[1], "jnz 0x000000000000100E");
    EXPECT_EQ(text[2], "jmp 0x0000000000001000");
}

TEST(JitAsmDeath, MisuseStopsTheProgram) {
    // EXPECT_DEATH runs the block in a child process and looks for the message in its error
    // output, so the test program itself survives. Here the label is used but never bound, and the
    // jump has no target. This is only known at the end, so finish() is what stops.
    EXPECT_DEATH(
        {
            Asm a;
            const auto l = a.label();
            a.jmp(l);
            (void)std::move(a).finish();
        },
        "unbound label");
    // movzx8 takes its source only from the first four registers. Without a REX prefix the byte
    // register codes 4 to 7 mean ah, ch, dh and bh, so rsi, code 6, would silently read dh. st8
    // accepts rsi, because it adds the prefix, as its row in the table shows.
    EXPECT_DEATH(
        {
            Asm a;
            a.movzx8(RAX, RSI);
        },
        "assertion failed: s < 4");
}

}  // namespace
