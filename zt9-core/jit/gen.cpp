#include "jit/gen.hpp"

namespace zt9::core::jit {

using namespace x64;

Gen::Gen(const MemView& mem, Kept& kept, const Helpers& h, const ITab* itab)
    : view(mem), kept(kept), h(h), itab(itab), epilogue(a.label()), f(cpu_fields()) {}

namespace {

// The inline hit limit of a window of `size` bytes for an access of `width` at an offset:
// hits when offset <= limit. Halfwords are served from their aligned word.
std::optional<uint32_t> window_limit(uint32_t size, unsigned width) {
    if (width == 2) {
        const uint32_t s = size & ~3u;
        if (s < 4) return std::nullopt;
        return s - 2;
    }
    if (size < width) return std::nullopt;
    return size - width;
}

}  // namespace

void Gen::load(unsigned width, bool sgn, uint32_t n) {
    const auto done = a.label();
    auto window = [&](uint32_t base, uint32_t size, uint8_t host) {
        const auto limit = window_limit(size, width);
        if (!limit) return;
        const auto miss = a.label();
        a.mov_rr(RSI, RAX);
        a.alu_ri(SUB, RSI, base);
        if (width == 2) a.alu_ri(AND, RSI, uint32_t(-2));
        a.alu_ri(CMP, RSI, *limit);
        a.jcc(CC_A, miss);
        const Mem m = mem_idx(host, RSI, 1);
        if (width == 4)
            a.ld(RAX, m);
        else if (width == 2)
            sgn ? a.ldsx16(RAX, m) : a.ldzx16(RAX, m);
        else
            sgn ? a.ldsx8(RAX, m) : a.ldzx8(RAX, m);
        a.jmp(done);
        a.bind(miss);
    };
    if (view.ram_window) window(view.ram_base, view.ram_size, R12);
    if (view.flash) window(view.flash_base, view.flash_size, R13);
    a.mov_rr(RSI, RAX);
    a.mov_rr64(RDI, RBP);
    idx(RDX, n);
    a.mov_ri(RCX, width);
    call(h.read);
    if (sgn && width == 1) a.movsx8(RAX, RAX);
    if (sgn && width == 2) a.movsx16(RAX, RAX);
    a.bind(done);
}

void Gen::store(unsigned width, uint32_t n) {
    const auto helper = a.label(), done = a.label();
    const std::optional<uint32_t> limit =
        view.ram_window && view.ram_size >= width ? std::optional<uint32_t>(view.ram_size - width) : std::nullopt;
    if (limit && view.code) {
        if (width == 2) {
            // An odd halfword address always takes the slow path.
            a.mov_rr(RSI, RAX);
            a.alu_ri(AND, RSI, 1);
            a.jcc(CC_NE, helper);
        }
        a.mov_rr(RSI, RAX);
        a.alu_ri(SUB, RSI, view.ram_base);
        a.alu_ri(CMP, RSI, *limit);
        a.jcc(CC_A, helper);
        // A store touching a word that holds code goes through the bus, which moves the RAM
        // code generation: the first and, for words, the last byte's word.
        a.mov_rr(RDX, RSI);
        a.sh_i(SHR, RDX, 2);
        a.cmp_m8_i8(mem_idx(R15, RDX, 1), 0);
        a.jcc(CC_NE, helper);
        if (width == 4) {
            a.lea(RDX, mem(RSI, 3));
            a.sh_i(SHR, RDX, 2);
            a.cmp_m8_i8(mem_idx(R15, RDX, 1), 0);
            a.jcc(CC_NE, helper);
        }
        const Mem m = mem_idx(R12, RSI, 1);
        if (width == 4)
            a.st(m, RCX);
        else if (width == 2)
            a.st16(m, RCX);
        else
            a.st8(m, RCX);
        a.jmp(done);
    }
    a.bind(helper);
    a.mov_rr(RDX, RCX);
    a.mov_rr(RSI, RAX);
    a.mov_rr64(RDI, RBP);
    idx(RCX, n);
    a.mov_ri(R8, width);
    call(h.write);
    a.bind(done);
}

void Gen::zero_scratch() {
    a.mov_ri(R8, 0);
    a.mov_ri(R9, 0);
    a.mov_ri(R10, 0);
    a.mov_ri(R11, 0);
}

void Gen::flags_full(uint8_t carry_cc) {
    a.setcc(CC_S, R8);
    a.setcc(CC_E, R9);
    a.setcc(carry_cc, R10);
    a.setcc(CC_O, R11);
    a.lea(R10, mem_idx(R11, R10, 2));  // C << 1 | V
    a.lea(R8, mem_idx(R9, R8, 2));     // N << 1 | Z
    a.lea(R8, mem_idx(R10, R8, 4));    // N << 3 | Z << 2 | C << 1 | V
    a.st(mem(RBX, f.flags), R8);
}

void Gen::flags_nz() {
    a.mov_ri(R8, 0);
    a.mov_ri(R9, 0);
    a.test_rr(RAX, RAX);
    a.setcc(CC_S, R8);
    a.setcc(CC_E, R9);
    a.lea(R8, mem_idx(R9, R8, 2));
    a.sh_i(SHL, R8, 2);
    a.ld(R9, mem(RBX, f.flags));
    a.alu_ri(AND, R9, 3);
    a.alu_rr(OR, R8, R9);
    a.st(mem(RBX, f.flags), R8);
}

void Gen::flags_shift() {
    a.setcc(CC_S, R8);
    a.setcc(CC_E, R9);
    a.setcc(CC_B, R10);
    a.lea(R8, mem_idx(R9, R8, 2));   // N << 1 | Z
    a.lea(R8, mem_idx(R10, R8, 2));  // N << 2 | Z << 1 | C
    a.alu_rr(ADD, R8, R8);
    a.ld(R9, mem(RBX, f.flags));
    a.alu_ri(AND, R9, 1);
    a.alu_rr(OR, R8, R9);
    a.st(mem(RBX, f.flags), R8);
}

void Gen::branch(Cond cond, Asm::Label l) {
    static constexpr uint8_t CC[10] = {CC_E, CC_NE, CC_B, CC_A, CC_BE, CC_AE, CC_L, CC_G, CC_LE, CC_GE};
    const auto c = uint8_t(cond);
    if (c < 10) {
        a.alu_rr(CMP, RAX, RCX);
        a.jcc(CC[c], l);
        return;
    }
    a.movd_xr(0, RAX);
    a.movd_xr(1, RCX);
    switch (cond) {
    case Cond::FEq: {
        const auto over = a.label();
        a.ucomiss(0, 1);
        a.jcc(CC_P, over);
        a.jcc(CC_E, l);
        a.bind(over);
        break;
    }
    case Cond::FUne:
        a.ucomiss(0, 1);
        a.jcc(CC_P, l);
        a.jcc(CC_NE, l);
        break;
    case Cond::FLt: a.ucomiss(1, 0); a.jcc(CC_A, l); break;
    case Cond::FUge: a.ucomiss(1, 0); a.jcc(CC_BE, l); break;
    case Cond::FLe: a.ucomiss(1, 0); a.jcc(CC_AE, l); break;
    case Cond::FUgt: a.ucomiss(1, 0); a.jcc(CC_B, l); break;
    case Cond::FGe: a.ucomiss(0, 1); a.jcc(CC_AE, l); break;
    case Cond::FUlt: a.ucomiss(0, 1); a.jcc(CC_B, l); break;
    case Cond::FGt: a.ucomiss(0, 1); a.jcc(CC_A, l); break;
    default: a.ucomiss(0, 1); a.jcc(CC_BE, l); break;  // FUle
    }
}

void Gen::exit_imm(uint32_t pc, uint32_t n) {
    a.st_imm(mem(RBX, f.pc), pc);
    idx(RAX, n);
    a.jmp(epilogue);
}

void Gen::chain(uint32_t pc, uint32_t n) {
    if (before_chain) before_chain(pc, n);
    uint64_t* cell = kept.slot();
    const auto leave = a.label();
    if (n != 0) a.alu_ri(ADD, R14, n);
    a.mov_ri64(R10, uint64_t(cell));
    a.ld64(R11, mem(R10));
    a.test_rr64(R11, R11);
    a.jcc(CC_E, leave);
    a.jmp_r(R11);
    a.bind(leave);
    a.st_imm(mem(RBX, f.pc), pc);
    a.st64(mem(RBP, CTX_CHAIN_CELL), R10);
    a.mov_rr(RAX, R14);
    a.jmp(epilogue);
}

void Gen::ind_brk(uint32_t n, bool check) {
    const auto leave = a.label();
    if (before_ind) {
        before_ind();
        check = true;
    }
    if (n != 0) a.alu_ri(ADD, R14, n);
    if (check) {
        a.cmp_m_i8(mem(RBP, CTX_STOP), 0);
        a.jcc(CC_NE, leave);
    }
    a.mov_rr(RCX, RAX);
    a.sh_i(SHR, RCX, 1);
    a.alu_ri(AND, RCX, ITAB_SIZE - 1);
    a.sh_i(SHL, RCX, 4);
    a.mov_ri64(R10, uint64_t(itab));
    a.cmp_rm(RAX, mem_idx(R10, RCX, 1));
    a.jcc(CC_NE, leave);
    a.ld64(R11, mem_idx(R10, RCX, 1, 8));
    a.jmp_r(R11);
    a.bind(leave);
    a.st(mem(RBX, f.pc), RAX);
    a.mov_rr(RAX, R14);
    a.jmp(epilogue);
}

void Gen::check_stop(uint32_t np, uint32_t n, bool mark, uint32_t left) {
    const auto over = a.label();
    a.cmp_m_i8(mem(RBP, CTX_STOP), 0);
    a.jcc(CC_E, over);
    if (mark) a.st_imm(mem(RBX, f.brk_pending), 1);
    rest(left);
    exit_imm(np, n);
    a.bind(over);
}

void Gen::check_brk_pred(uint32_t pc, uint32_t n, uint32_t trigger, uint32_t target, uint32_t start, uint32_t left) {
    const auto over = a.label();
    a.cmp_m_i8(mem(RBP, CTX_STOP), 0);
    a.jcc(CC_E, over);
    a.st_imm(mem(RBP, CTX_REDIRECT), trigger);
    a.st_imm(mem(RBP, CTX_REDIRECT + 4), target);
    a.st_imm(mem(RBP, CTX_REDIRECT + 8), start);
    rest(left);
    exit_imm(pc, n);
    a.bind(over);
}

void Gen::ask_pair() {
    // The stop word and the interrupt state read as one: the state is asked again only when a
    // helper made it unknown since the last check.
    const auto over = a.label();
    a.ld64(R11, mem(RBP, CTX_STOP));
    a.test_rr64(R11, R11);
    a.jcc(CC_E, over);
    a.mov_rr64(RDI, RBP);
    call(h.pair);
    a.bind(over);
}

void Gen::rest(uint32_t left) {
    if (!loop_skip) return;
    if (!probe_total) {
        if (left != 0) a.st_imm(mem(RBX, f.probe_rest), left);
        return;
    }
    // Resumed at op t: the instructions up to it, when it lies ahead of this exit.
    const auto skip = a.label(), done = a.label();
    a.ld(R11, mem(RSP, RESUME_SLOT));
    a.alu_ri(SUB, R11, *probe_total - left);
    a.jcc(CC_B, skip);
    a.st(mem(RBX, f.probe_rest), R11);
    a.jmp(done);
    a.bind(skip);
    if (left != 0) a.st_imm(mem(RBX, f.probe_rest), left);
    a.bind(done);
}

void Gen::cmp_snapshot(Asm::Label differ) {
    for (int32_t i = 0; i < 17; ++i) {
        a.ld(R10, mem(RBX, i < 16 ? f.r + 4 * i : f.sp));
        a.cmp_rm(R10, mem(RBX, f.probe_snap + 4 * i));
        a.jcc(CC_NE, differ);
    }
}

void Gen::probe_point(uint32_t pc, uint32_t j) {
    const auto over = a.label(), differ = a.label(), leave = a.label();
    a.ld(R11, mem(RSP, RESUME_SLOT));
    a.alu_ri(CMP, R11, j);
    a.jcc(CC_NE, over);
    cmp_snapshot(differ);
    a.jmp(leave);
    a.bind(differ);
    a.cmp_m8_i8(mem(RBX, f.probe_touched), 0);
    a.jcc(CC_NE, leave);
    a.lea(R11, mem(R14, int32_t(j + 64)));
    a.cmp_rm(R11, mem(RSP, 0));
    a.jcc(CC_B, over);
    a.bind(leave);
    exit_imm(pc, j);
    a.bind(over);
}

}  // namespace zt9::core::jit
