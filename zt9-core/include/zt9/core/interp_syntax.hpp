// The syntax executor of the interpreter (included by interp.hpp).
#pragma once

namespace zt9::core {

namespace syntax_detail {
inline bool is_sreg_name(std::string_view n) {
    // Only whole names match, so the order here is free. The list-push code further down keeps the
    // same names in an array of its own, where position does matter.
    static constexpr std::string_view N[] = {"reti", "rete", "retx", "rets", "sr4", "psr", "cnum", "uspn",
                                             "sspn", "icfgn", "icfgs", "icfg", "usp", "ssp", "sp", "pc"};
    for (auto x : N)
        if (x == n) return true;
    return false;
}
// Flag conditions of the condition-code branches.
inline std::optional<bool> flag_cond(std::string_view cc, uint32_t f) {
    // Each test combines flags as after a compare: "hi" and "ls" are the unsigned pair and need C
    // and Z, while "ge" and "lt" are signed and compare N with V. With N=1 and V=1, "ge" holds and
    // "lt" does not. An unknown name gives nullopt rather than false, so the caller can try other
    // forms instead of treating the branch as not taken.
    bool n = f & PSR_N, z = f & PSR_Z, c = f & PSR_C, v = f & PSR_V;
    if (cc == "eq") return z;
    if (cc == "ne") return !z;
    if (cc == "cs") return c;
    if (cc == "cc") return !c;
    if (cc == "mi") return n;
    if (cc == "pl") return !n;
    if (cc == "vs") return v;
    if (cc == "vc") return !v;
    if (cc == "hi") return c && !z;
    if (cc == "ls") return !c || z;
    if (cc == "ge") return n == v;
    if (cc == "lt") return n != v;
    if (cc == "gt") return !z && n == v;
    if (cc == "le") return z || n != v;
    return std::nullopt;
}
}  // namespace syntax_detail

// The float branches on the conditions no condition code names ("!=", "u==", "ord", "uno"), by
// their canonical syntax: the chip resets on each of them, whatever the operands.
inline bool resetting_float_branch(std::string_view t) {
    if (!t.starts_with("iff (R ") || !t.ends_with(" R) goto #i")) return false;
    // The prefix is 7 characters and the suffix 11, so what remains is the bare operator: "iff (R
    // != R) goto #i" has 20 characters and leaves the 2 of "!=".
    const std::string_view op = t.substr(7, t.size() - 7 - 11);
    return op == "!=" || op == "u==" || op == "ord" || op == "uno";
}

// Executes one instruction by comparing its canonical syntax text with known forms, top to bottom,
// and returning at the first that applies. Several blocks match a broad prefix and fall through
// when the rest does not fit, so a new form must be checked against the blocks above it. The
// result tells the caller to go on at the next instruction, jump to a target, reset, or treat the
// form as not handled; an operand that cannot be decoded comes back as a CoreError. In most forms
// operands are decoded before any state changes, so a decode error leaves registers and memory as
// they were.
template <Bus B>
std::expected<SyntaxOutcome, CoreError> exec_syntax(Cpu& c, B& bus, const isa::IsaEntry& row, uint64_t w,
                                                    uint32_t pc, uint32_t next) {
    using namespace syntax_detail;
    std::string_view t = row.canon;
    // S yields an operand's value, while R yields a register number that still has to index c.r.
    // Both take the operand's position in the syntax, with registers and immediates counted
    // together: in "[R+#i] += #i << R" they are R(0), S(1), S(2) and R(3).
    auto S = [&](size_t k) -> std::expected<uint32_t, CoreError> { return c.slot(row, w, uint32_t(k)); };
    auto R = [&](size_t k) -> std::expected<uint32_t, CoreError> { return c.reg(row, w, uint32_t(k)); };
    auto next_ok = std::expected<SyntaxOutcome, CoreError>(SyntaxOutcome{SyntaxResult::Next});
    auto jump = [](uint32_t target) { return std::expected<SyntaxOutcome, CoreError>(SyntaxOutcome{SyntaxResult::Jump, target}); };
    auto not_handled = std::expected<SyntaxOutcome, CoreError>(SyntaxOutcome{SyntaxResult::NotHandled});

    // A pre-decoded form reached here (the trace or a held pair sent it): run its operation.
    {
        Decoded d{&row, w, pc};
        Fast f = fast_of(d, t);
        if (f.kind != Kind::None) {
            Outcome o = exec_op(c, bus, f, pc, next);
            return o.taken ? jump(o.target) : next_ok;
        }
    }
    // "R = <system register>".
    if (t.starts_with("R = ")) {
        std::string_view n = t.substr(4);
        // Other texts starting with "R = ", such as "R = ftof(R.l)" or the npc loads, fail this
        // test and are picked up by their own blocks below.
        if (is_sreg_name(n)) {
            auto d = R(0);
            if (!d) return std::unexpected(d.error());
            // pc reads as the address of this instruction, taken from the argument and not from
            // the cpu state.
            uint32_t v = n == "pc" ? pc : insn_sreg(c, n);
            c.r[*d] = v;
            return next_ok;
        }
    }
    // "<system register> = R" and "<system register> = #i".
    if (size_t eq = t.find(" = "); eq != std::string_view::npos && is_sreg_name(t.substr(0, eq))) {
        std::string_view n = t.substr(0, eq), rhs = t.substr(eq + 3);
        uint32_t v;
        if (rhs == "R") {
            auto s = R(0);
            if (!s) return std::unexpected(s.error());
            v = c.r[*s];
        } else if (rhs == "#i") {
            auto s = S(0);
            if (!s) return std::unexpected(s.error());
            v = *s;
        } else if (is_sreg_name(rhs)) {
            // Bank moves: "sp = usp", "usp = sp" ... The moves of sp with uspn and sspn move it
            // with the usp and ssp the chip uses now.
            if (rhs == "uspn" || rhs == "sspn") rhs = rhs.substr(0, 3);
            if (rhs == "sp" && (n == "uspn" || n == "sspn")) n = n.substr(0, 3);
            v = sreg_get_named(c, rhs);
        } else {
            return not_handled;
        }
        if (n == "pc") return next_ok;  // the chip does not jump on a pc write
        // Clears bit 0 and bits 27 to 31, so these return addresses are even and stay below
        // 0x08000000: 0x12345679 is stored as 0x02345678. rets is not masked here.
        if (n == "reti" || n == "retx" || n == "rete") v &= 0x07FFFFFEu;
        insn_set_sreg(c, n, v);
        return next_ok;
    }
    if (t == "R.h = #i") {
        auto d = R(0), v = S(1);
        if (!d) return std::unexpected(d.error());
        if (!v) return std::unexpected(v.error());
        // The shift drops immediate bits above 15, and the low half of the register is kept.
        c.r[*d] = (c.r[*d] & 0xFFFF) | (*v << 16);
        return next_ok;
    }
    // Byte and half moves into part of a register: "R.b1 = #i", "R.l = #i", "R.h = R.l".
    if (t.starts_with("R.") && t.size() >= 8) {
        size_t eq = t.find(" = ");
        std::string_view dst = t.substr(2, eq == std::string_view::npos ? 0 : eq - 2), rhs = eq == std::string_view::npos ? "" : t.substr(eq + 3);
        // Turns a part name into a shift and an unshifted mask: "b2" gives 16 and 0xFF, "h" gives
        // 16 and 0xFFFF. On failure the outputs stay unset, so they may be used only after a true
        // result.
        auto lane = [](std::string_view p, unsigned& shift, uint32_t& mask) {
            if (p == "l") { shift = 0; mask = 0xFFFF; return true; }
            if (p == "h") { shift = 16; mask = 0xFFFF; return true; }
            if (p.size() == 2 && p[0] == 'b' && p[1] >= '0' && p[1] <= '3') { shift = 8u * unsigned(p[1] - '0'); mask = 0xFF; return true; }
            return false;
        };
        unsigned ds, ss;
        uint32_t dm, sm;
        if (lane(dst, ds, dm)) {
            auto d = R(0);
            if (!d) return std::unexpected(d.error());
            uint32_t v;
            if (rhs == "#i") {
                auto x = S(1);
                if (!x) return std::unexpected(x.error());
                v = *x & dm;
            } else if (rhs.starts_with("R.") && lane(rhs.substr(2), ss, sm)) {
                auto s = R(1);
                if (!s) return std::unexpected(s.error());
                // Both masks apply, so a wide source is cut to the destination and a narrow one is
                // zero-extended: "R.b1 = R.l" from 0x1234 stores 0x34, and "R.h = R.b0" stores
                // 0x0034.
                v = (c.r[*s] >> ss) & sm & dm;
            } else {
                // Marks a source this block does not know, such as "ftof(R)", which has its own
                // block below. A real value is masked to at most 16 bits and can never be all
                // ones.
                v = 0xFFFFFFFF;
            }
            if (v != 0xFFFFFFFF || rhs == "#i") {
                // Only the chosen lane changes: writing 0x5A to b1 of 0x11223344 gives 0x11225A44.
                c.r[*d] = (c.r[*d] & ~(dm << ds)) | (v << ds);
                return next_ok;
            }
        }
    }
    // Memory read-modify-write: "[R+#i] op= X".
    if (t.starts_with("[R+#i] ")) {
        std::string_view rest = t.substr(7);
        size_t eq = rest.find("= ");
        // For "[R+#i] <<= R" the operator is "<<" and the operand "R". A plain store has "= " at
        // position 0 and is left out here.
        if (eq != std::string_view::npos && eq > 0) {
            std::string_view op = rest.substr(0, eq), x = rest.substr(eq + 2);
            auto b = R(0), off = S(1);
            if (!b) return std::unexpected(b.error());
            if (!off) return std::unexpected(off.error());
            uint32_t operand;
            bool ok = true;
            if (x == "#h" || x == "#i") {
                auto v = S(2);
                if (!v) return std::unexpected(v.error());
                operand = *v;
            } else if (x == "R") {
                auto v = R(2);
                if (!v) return std::unexpected(v.error());
                operand = c.r[*v];
            } else if (x == "~R") {
                auto v = R(2);
                if (!v) return std::unexpected(v.error());
                operand = ~c.r[*v];
            } else if (x == "#i << R" || x == "~(#i << R)") {
                auto k = S(2);
                auto v = R(3);
                if (!k) return std::unexpected(k.error());
                if (!v) return std::unexpected(v.error());
                // The count is cut to 0..31 because a C++ shift by 32 or more is undefined. With
                // immediate 1 and a register holding 35, n is 3, and the "~" form gives
                // 0xFFFFFFF7, which under "&=" clears bit 3 of the word.
                uint32_t n = c.r[*v] & 31;
                operand = *k << n;
                if (x[0] == '~') operand = ~operand;
            } else {
                ok = false;
                operand = 0;
            }
            if (ok) {
                // The sum wraps at 32 bits, so an offset of 0xFFFFFFFC addresses the word 4 below
                // the base.
                uint32_t a = c.r[*b] + *off;
                uint32_t m = bus.read32(a);
                if (op == "&") m &= operand;
                else if (op == "|") m |= operand;
                else if (op == "^") m ^= operand;
                else if (op == "+") m += operand;
                else if (op == "-") m -= operand;
                else if (op == "<<") m = shift_value(Op::Shl, m, reg_shift_count(operand));
                else if (op == ">>") m = shift_value(Op::Shr, m, reg_shift_count(operand));
                else if (op == ">>>") m = shift_value(Op::Sar, m, reg_shift_count(operand));
                else if (op == "<<<") m = uint32_t(qasl(int32_t(m), reg_shift_count(operand)));
                else ok = false;
                // An operator not listed above writes nothing and falls through to the later
                // tests.
                if (ok) {
                    bus.write32(a, m);
                    return next_ok;
                }
            }
        }
    }
    // Float compares that set the flags.
    if (t == "fcmp R, R") {
        auto a = R(0), b = R(1);
        if (!a) return std::unexpected(a.error());
        if (!b) return std::unexpected(b.error());
        c.flags = fcmp_flags(c.r[*a], c.r[*b]);
        return next_ok;
    }
    if (resetting_float_branch(t))
        return std::expected<SyntaxOutcome, CoreError>(SyntaxOutcome{SyntaxResult::Reset});
    // Lists of any special registers: "[--sp] = {S*2}", "{S*2} = [sp++]".
    if (t == "[--sp] = {S*2}" || t == "[--sp] = {S*2} (c)" || t == "{S*2} = [sp++]") {
        // Position is the bit number in the instruction's mask, so this order must not change: bit
        // 3 is rets, bit 5 psr, bit 15 pc.
        static constexpr std::string_view N[] = {"reti", "rete", "retx", "rets", "sr4", "psr", "cnum", "uspn",
                                                 "sspn", "icfgn", "icfgs", "icfg", "usp", "ssp", "sp", "pc"};
        auto m = S(0);
        if (!m) return std::unexpected(m.error());
        if (t[0] == '[') {
            // Pushes run from bit 15 down and pops from bit 0 up, so a pop with the same mask
            // finds each value in its place. Mask 0x28 pushes psr then rets, and pops rets then
            // psr.
            for (int k = 15; k >= 0; --k)
                if ((*m >> k) & 1) push(c, bus, k == 15 ? pc : insn_sreg(c, N[k]));
            // The flags are cleared only after the loop, so psr is read for the push before they
            // change.
            if ((*m >> 5) & 1) c.flags = 0;
        } else {
            for (int k = 0; k < 16; ++k)
                if ((*m >> k) & 1) {
                    uint32_t v = pop(c, bus);
                    // A popped pc is taken off the stack but dropped, so this form never jumps.
                    if (k != 15) insn_set_sreg(c, N[k], v);
                }
        }
        // Runs once after the whole list, not between its entries.
        bus_irq_window(bus);
        return next_ok;
    }
    if (t == "idle") {
        bus_idle(bus, c.cnum);
        return next_ok;
    }
    if (t == "cc = #i") {
        auto v = S(0);
        if (!v) return std::unexpected(v.error());
        // Any nonzero immediate sets C, and the other flags are kept.
        c.flags = (c.flags & ~PSR_C) | (*v ? PSR_C : 0);
        return next_ok;
    }
    if (t == "callns R") {
        auto x = R(0);
        if (!x) return std::unexpected(x.error());
        static constexpr std::string_view BANK[] = {"rets", "reti", "retx", "rete"};
        // Only the low two bits of the register choose the bank, so the index stays in range: 6
        // selects entry 2, retx.
        return jump(sreg_get_named(c, BANK[*x & 3]));
    }
    if (t == "rtx") return jump(c.sregs("retx"));
    if (t == "rte") return jump(c.sregs("rete"));
    if (t == "rtss") return jump(c.rets);
    if (t == "rthw") return jump(c.sregs("retx"));
    // Debug and system-call entries through the firmware's vector table: entry 0 keeps the
    // current stack with rete at the return point; entry 2 enters like an interrupt with reti at
    // the instruction's end, and its handler returns with rti.
    constexpr uint32_t VECTORS = 0x1C7FE00;
    if (t == "bkpt" || t == "hbkpt") {
        // bkpt resumes after itself, while hbkpt leaves rete at its own address.
        c.sr[SR_RETE] = t == "bkpt" ? next : pc;
        return jump(bus.read32(VECTORS));
    }
    if (t == "syscall") {
        // c.pc has to be at the next instruction before the interrupt entry is made, so that the
        // handler returns past the syscall and does not repeat it.
        c.pc = next;
        uint32_t handler = bus.read32(VECTORS + 8);
        c.interrupt(handler, 9);
        return jump(handler);
    }
    if (t == "R = [npc + #i]" || t == "R = [npc + R]") {
        auto d = R(0);
        if (!d) return std::unexpected(d.error());
        uint32_t off;
        if (t.back() == 'R') {
            auto s = R(1);
            if (!s) return std::unexpected(s.error());
            off = c.r[*s];
        } else {
            auto s = S(1);
            if (!s) return std::unexpected(s.error());
            off = *s;
        }
        // npc: the instruction's address + 4, rounded up to a word boundary.
        c.r[*d] = bus.read32(((pc + 4 + 3) & ~3u) + off);
        return next_ok;
    }
    if (t == "R.b#i = #i") {
        auto d = R(0), b = S(1), v = S(2);
        if (!d) return std::unexpected(d.error());
        if (!b) return std::unexpected(b.error());
        if (!v) return std::unexpected(v.error());
        // Here the byte number is an operand and not part of the text, so the lane block above
        // does not match. Only its low two bits count: 2 gives a shift of 16.
        unsigned sh = 8 * (*b & 3);
        c.r[*d] = (c.r[*d] & ~(0xFFu << sh)) | ((*v & 0xFF) << sh);
        return next_ok;
    }
    if (t == "R.l = ftof(R)") {
        auto d = R(0), s = R(1);
        if (!d) return std::unexpected(d.error());
        if (!s) return std::unexpected(s.error());
        // The upper half of the destination is kept, so the converted value must fit in 16 bits.
        c.r[*d] = (c.r[*d] & 0xFFFF0000u) | f32_to_f16(c.r[*s]);
        return next_ok;
    }
    if (t == "R = ftof(R.l)") {
        auto d = R(0), s = R(1);
        if (!d) return std::unexpected(d.error());
        if (!s) return std::unexpected(s.error());
        c.r[*d] = f16_to_f32(uint16_t(c.r[*s]));
        return next_ok;
    }
    if (t == "rtns") return jump(c.sregs("reti"));
    // These have no effect in this executor: wfe does not wait, and the immediate of swi is not
    // even decoded.
    for (std::string_view nop : {"trigger", "sevl", "sevg", "wfe", "swi #i"})
        if (t == nop) return next_ok;
    // Condition-code branches: "ifcs goto #i".
    if (t.starts_with("if") && t.ends_with(" goto #i") && t.size() == 2 + 2 + 8) {
        if (auto cond = flag_cond(t.substr(2, 2), c.flags)) {
            auto off = S(0);
            if (!off) return std::unexpected(off.error());
            // The offset counts from the end of the instruction and wraps: next 0x2000 with offset
            // 0xFFFFFFF0 goes to 0x1FF0.
            return *cond ? jump(next + *off) : next_ok;
        }
    }
    // Compare branches with unnamed conditions reset the chip.
    if (t.find("??") != std::string_view::npos && t.ends_with(" goto #i"))
        return std::expected<SyntaxOutcome, CoreError>(SyntaxOutcome{SyntaxResult::Reset});
    // "ifs2ns goto #i (c)" / "(s)": r0's bit 0 clear / set.
    if (t.starts_with("ifs2ns goto #i")) {
        auto off = S(0);
        if (!off) return std::unexpected(off.error());
        // Any ending other than "(s)" branches on a clear bit.
        const bool want_set = t.ends_with("(s)");
        return ((c.r[0] & 1) != 0) == want_set ? jump(next + *off) : next_ok;
    }
    return not_handled;
}

}  // namespace zt9::core
