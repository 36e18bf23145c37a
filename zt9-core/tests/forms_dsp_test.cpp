// The DSP forms executed by their own semantics: lane modes, saturation and flags, lane and pair
// shifts, packs, compares, multiplies and the memory multiply-accumulates, with the values the chip
// gave for them.
#include <gtest/gtest.h>

#include "zt9/core/cpu.hpp"
#include "zt9/core/forms.hpp"
#include "zt9/testkit/encode.hpp"
#include "zt9/testkit/flat_bus.hpp"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace zt9;
using namespace zt9::core;

namespace {

// Base address of the test RAM. The same value goes to the Cpu constructor, to the bus and to the
// decoder as the address of the instruction, so the three agree on where the code lies.
constexpr uint32_t kRam = 0x2000000;

using Regs = std::vector<std::pair<unsigned, uint32_t>>;

// The forms the core executes itself.
bool core_own(std::string_view ref) {
    // The table-wide tests skip these four names, plain and twin alike, because they run a row
    // through the FormImpl that form_impl returns for it. The comparison is on the full ref, so
    // the sat8 forms are still tested.
    return ref == "sat16.u.rr" || ref == "sat16.u.rr.p" || ref == "sat16.s.rr" || ref == "sat16.s.rr.p";
}

// An instruction together with the table row it was built from. The row points into isa::table()
// and is not owned; tests compare such pointers to tell one row from another.
struct Encoded {
    const isa::IsaEntry* row;
    uint64_t window;
};

// The row of `ref` printed as `syntax` (the project's notation) that encodes `slots`.
std::optional<Encoded> encode_form(std::string_view ref, std::string_view syntax, const std::vector<int64_t>& slots) {
    // Several rows can share a ref and a syntax. One that cannot hold the slot values makes encode
    // return nothing and the search goes on, so the first row that fits is used.
    for (const isa::IsaEntry& r : isa::table())
        if (r.ref_id == ref && r.syntax == syntax && r.slots.size() == slots.size())
            if (auto w = testkit::encode(r, slots)) return Encoded{&r, *w};
    // An empty result is no failure by itself. The caller decides: run records one, and the twin
    // test asserts on it.
    return std::nullopt;
}

// A processor with 64 KiB of RAM at kRam. The tests build a new one for each case, so registers,
// flags and memory do not carry over from one case to the next.
struct Machine {
    Cpu cpu{kRam};
    testkit::FlatBus bus{kRam, 0x10000};

    // Runs the implementation of the row directly, without decoding, so row and window must belong
    // together. It does not advance pc itself.
    FormOutcome exec(const isa::IsaEntry& row, uint64_t window) {
        // ADD_FAILURE lets the test go on, and the Unknown returned here is also what the copex
        // cases expect. A missing implementation still fails such a case through the recorded
        // failure.
        const FormImpl* impl = form_impl(row);
        if (!impl) {
            ADD_FAILURE() << "no implementation for " << row.name;
            return {FormStatus::Unknown, 0};
        }
        // The memory view is made from this machine's own bus, so the loads of a form read the
        // words a test wrote there beforehand.
        FormMem mem = form_mem(bus);
        // The last argument is the address just past the instruction: for a row of 4 bytes it is
        // pc + 4. The row supplies params as well, so one exec function can serve several forms.
        return impl->exec(cpu, mem, row, impl->params, window, cpu.pc + row.length);
    }

    // Takes a form from its printed notation to its result: encode the slots, check that the
    // decoder agrees, then execute.
    FormOutcome run(std::string_view ref, std::string_view syntax, const std::vector<int64_t>& slots) {
        auto e = encode_form(ref, syntax, slots);
        // A misspelt syntax, a wrong number of slots or a value out of range ends here. The return
        // is needed because e is empty and must not be dereferenced below.
        if (!e) {
            ADD_FAILURE() << "no row of " << ref << " encodes " << syntax;
            return {FormStatus::Unknown, 0};
        }
        // The round trip compares row pointers, so it also catches a window that the decoder gives
        // to another row of the same form. It is an EXPECT, so the intended row is executed even
        // after a mismatch.
        EXPECT_EQ(isa::decode_win(e->window, kRam).row, e->row) << syntax;
        return exec(*e->row, e->window);
    }
};

// One run of a register form: registers and flags before, registers and flags after.
struct Case {
    const char* ref;
    const char* syntax;
    // Values in the order of the row's slots, registers by number and immediates by value. For
    // "R.l = R.l <<< #i" the slots {3, 1, 16} mean destination r3, source r1 and count 16. A pair
    // is named by its even register, so 4 stands for r5:r4.
    std::vector<int64_t> slots;
    // Registers not listed keep the value the Cpu starts with. A case that checks a kept half of
    // the destination must therefore set the destination here too.
    Regs in;
    // Only the registers listed are compared after the run.
    Regs out;
    // With N as 8, Z as 4, C as 2 and V as 1, the value 0xB leaves just Z clear. A stray write
    // then shows in both directions, whether it clears N, C or V or sets Z.
    uint32_t flags_in = 0xB;  // N, C, V: kept by every form that does not say otherwise
    uint32_t flags_out = 0xB;
};

// Runs a table of register cases, each on its own machine. The checks are EXPECTs, so a wrong case
// does not hide the ones after it.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // The trace adds form and syntax to the failure messages of this case, including those
        // raised inside run.
        SCOPED_TRACE(std::string(c.ref) + "  " + c.syntax);
        Machine m;
        for (auto [r, v] : c.in) m.cpu.r[r] = v;
        m.cpu.flags = c.flags_in;
        FormOutcome o = m.run(c.ref, c.syntax, c.slots);
        // The status is checked apart from the registers, because a form that did nothing could
        // still leave the expected values when input and output are equal.
        EXPECT_EQ(o.status, FormStatus::Done);
        for (auto [r, v] : c.out) EXPECT_EQ(m.cpu.r[r], v) << "r" << r;
        EXPECT_EQ(m.cpu.flags, c.flags_out);
    }
}

// A small deterministic generator for register states.
struct Lcg {
    // The whole state is this one number, so copying it or seeding two generators alike gives the
    // same sequence twice. The comparison tests rely on that.
    uint64_t s;
    uint32_t next() {
        // The product wraps modulo 2^64, which unsigned arithmetic defines, so the sequence is the
        // same on every platform.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The high half is returned because the low bits of a generator with a power-of-two
        // modulus repeat after short periods.
        return uint32_t(s >> 32);
    }
};

// Fills registers, flags and the start of RAM from the generator. Two machines filled from equal
// generator states come out identical, so any later difference is due to the instruction.
void random_state(Machine& m, Lcg& g) {
    for (uint32_t& r : m.cpu.r) {
        // v >> 20 is at most 0xFFF, so these pointers stay within the first 4 KiB of RAM. For
        // example 0x30000000 is divisible by 3 and becomes kRam + 0x300. A word loaded at offset
        // 0xFFF ends at 0x1002, which is why the fill below runs to 0x1003.
        uint32_t v = g.next();
        // A third of the registers point into RAM so that the memory forms load something.
        r = v % 3 == 0 ? kRam + (v >> 20) : v;
    }
    // Only the four flag bits are drawn. The every-row test relies on this when it checks that no
    // higher bit is set after a form has run.
    m.cpu.flags = g.next() & 15;
    // Multiplying by an odd number modulo 2^32 is one-to-one, so the words of the filled range all
    // differ and a load from a wrong word gives a different value.
    for (uint32_t a = 0; a < 0x1004; a += 4) m.bus.write32(kRam + a, a * 0x9E3779B9u);
}

// Reads the operands back out of an encoded window, in the slot order that encode takes. This is
// how the operands of one row are carried over to another row.
std::vector<int64_t> slot_values(const isa::IsaEntry& row, uint64_t w) {
    std::vector<int64_t> v;
    for (const isa::SlotSpec& s : row.slots) v.push_back(s.value(w));
    return v;
}

// A window of the row with random operand bits. Operand bits that another row of the form owns
// (a zero count field that means 16) are drawn again.
uint64_t random_window(const isa::IsaEntry& row, Lcg& g) {
    // A shift by 64 would be undefined, so rows of 8 bytes get the full mask directly. A row of 4
    // bytes gives 0xFFFFFFFF, which keeps random bits out of the part of the window after the
    // instruction.
    const uint64_t len_mask = row.length >= 8 ? ~0ull : (1ull << (8 * row.length)) - 1;
    uint64_t w = 0;
    for (int tries = 0; tries < 64; ++tries) {
        // The fixed bits come from row.value, and random bits enter only where row.mask is clear,
        // so the opcode stays intact.
        w = row.value | ((uint64_t(g.next()) << 32 | g.next()) & len_mask & ~row.mask);
        // The decoder has the last word on which row owns the bits, and the comparison is by
        // address within the table.
        if (isa::decode_win(w, kRam).row == &row) break;
    }
    // After 64 draws without a match the last window is returned all the same. The every-row test
    // decodes it once more and asserts the row before it executes anything.
    return w;
}

// Derives the status from the name alone. "cmp.unknown14to15.rrr.v" gives Reset, "copex.ppi.p"
// gives Unknown, and the remaining forms must finish with Done.
FormStatus expected_status(std::string_view ref) {
    if (ref.find(".unknown") != std::string_view::npos) return FormStatus::Reset;
    if (ref.starts_with("copex.")) return FormStatus::Unknown;
    return FormStatus::Done;
}

}  // namespace

// ---------------------------------------------------------------- every row

TEST(DspForms, EveryRowOfTheGroupIsImplementedAndRunsWithItsStatus) {
    // A fixed seed makes a failure repeatable. The generator runs on through all rows, so each row
    // gets operands and states of its own.
    Lcg g{42};
    size_t rows = 0;
    for (const isa::IsaEntry& row : isa::table()) {
        if (row.family != "dsp" || core_own(row.ref_id)) continue;
        // Counted after the filter, so the check at the end fails if the family name no longer
        // matches a row and the loop has tested nothing.
        ++rows;
        const FormImpl* impl = form_impl(row);
        ASSERT_NE(impl, nullptr) << row.name << " (" << row.ref_id << ")";
        for (int k = 0; k < 3; ++k) {
            Machine m;
            // The state is drawn before the window from the same generator, so changing this order
            // changes which operands and values are tested.
            random_state(m, g);
            uint64_t w = random_window(row, g);
            ASSERT_EQ(isa::decode_win(w, kRam).row, &row) << row.name;
            // Both copies must be taken before exec. They are what the registers and flags of a
            // form without a normal result are compared with.
            auto before = m.cpu.r;
            uint32_t flags = m.cpu.flags;
            FormOutcome o = m.exec(row, w);
            FormStatus want = expected_status(row.ref_id);
            ASSERT_EQ(o.status, want) << row.name;
            // A form that ends in Reset or Unknown must leave registers and flags untouched. For
            // Done forms the values are left to the tables below, and only the status and the
            // range of the flags are checked here.
            if (want != FormStatus::Done) {
                EXPECT_EQ(m.cpu.r, before) << row.name;
                EXPECT_EQ(m.cpu.flags, flags) << row.name;
            }
            // flags holds four bits. A form that wrote its result into higher ones would go
            // unnoticed in comparisons of single flags.
            EXPECT_EQ(m.cpu.flags & ~15u, 0u) << row.name;
        }
    }
    EXPECT_GT(rows, 0u);
}

// Executes each ".p" row and its plain form on the same operands and the same starting state, and
// expects equal status, registers and flags. The twins thus need no expected values of their own.
TEST(DspForms, ParallelTwinsComputeAsTheirPlainForms) {
    Lcg g{7};
    for (const isa::IsaEntry& row : isa::table()) {
        if (row.family != "dsp" || !row.ref_id.ends_with(".p") || core_own(row.ref_id)) continue;
        // Cutting the last two characters turns "sat8.s.rhrh.p" into "sat8.s.rhrh", the name under
        // which the plain row is looked up.
        std::string plain_ref(row.ref_id.substr(0, row.ref_id.size() - 2));
        std::string_view syn = row.syntax;
        // The mark is removed only where it is present, since some twins are printed without it,
        // such as "any.lt.ppp.v.p".
        if (syn.ends_with(" #")) syn.remove_suffix(2);
        for (int k = 0; k < 4; ++k) {
            uint64_t w = random_window(row, g);
            // The plain row has other fixed bits, so the window cannot be reused. Its operand
            // values are read out and encoded again.
            auto plain = encode_form(plain_ref, syn, slot_values(row, w));
            ASSERT_TRUE(plain) << row.name;
            Machine a, b;
            // Two copies of the current state give both machines the same registers, flags and
            // RAM.
            Lcg ga{g.s}, gb{g.s};
            random_state(a, ga);
            random_state(b, gb);
            // Drawing from the copies left g where it was, so it is moved on here before the next
            // window is drawn.
            g.next();
            FormOutcome oa = a.exec(row, w), ob = b.exec(*plain->row, plain->window);
            EXPECT_EQ(oa.status, ob.status) << row.name;
            EXPECT_EQ(a.cpu.r, b.cpu.r) << row.name;
            EXPECT_EQ(a.cpu.flags, b.cpu.flags) << row.name;
        }
    }
}

// A form the chip executes as another form gives that form's result on the same operands.
TEST(DspForms, FormsTheChipRunsAsAnotherFormMatchIt) {
    // For a row marked HW_AS, hw_as names the form whose result it must give. That name can cover
    // several rows with different modes, so the test looks for one that agrees on all trials
    // instead of fixing which one it is.
    Lcg g{99};
    size_t checked = 0;
    for (const isa::IsaEntry& row : isa::table()) {
        if (row.family != "dsp" || row.hw != isa::HW_AS) continue;
        // Only rows with a FormImpl are candidates, because both sides are run through exec.
        std::vector<const isa::IsaEntry*> targets;
        for (const isa::IsaEntry& t : isa::table())
            if (t.ref_id == row.hw_as && form_impl(t)) targets.push_back(&t);
        if (targets.empty()) continue;  // executed by the core itself
        bool matched = false;
        for (const isa::IsaEntry* t : targets) {
            // Stays true only while this candidate agrees, and the loop condition ends its trials
            // at the first difference.
            bool all = true;
            // Each candidate starts again from the same generator state, so all of them face the
            // same windows and register states and none is favoured by its draw.
            Lcg gt{g.s};
            for (int k = 0; k < 6 && all; ++k) {
                uint64_t w = random_window(row, gt);
                auto tw = testkit::encode(*t, slot_values(row, w));
                // A candidate that cannot hold these operand values cannot be the matching form,
                // so it is dropped and the next one is tried.
                if (!tw) {
                    all = false;
                    break;
                }
                Machine a, b;
                // The seed is drawn once and used twice, which gives the two machines equal states
                // that still change from trial to trial.
                uint64_t seed = gt.next();
                Lcg ga{seed}, gb{seed};
                random_state(a, ga);
                random_state(b, gb);
                a.exec(row, w);
                b.exec(*t, *tw);
                // RAM is compared along with registers and flags, so a difference in what the two
                // forms store would also reject the candidate.
                all = a.cpu.r == b.cpu.r && a.cpu.flags == b.cpu.flags && a.bus.ram == b.bus.ram;
            }
            // One candidate that agrees throughout is enough, and later ones that differ do not
            // undo it.
            matched |= all;
        }
        EXPECT_TRUE(matched) << row.name << " as " << row.hw_as;
        ++checked;
        // The trials used copies, so g is advanced here once per row to give the next row other
        // operands.
        g.next();
    }
    // Guards against a test that passes because no row had a target to compare with.
    EXPECT_GT(checked, 0u);
}

// ---------------------------------------------------------------- status-only forms

TEST(DspForms, UnnamedConditionsResetAndCopexIsUnknown) {
    struct S {
        const char* ref;
        const char* syntax;
        std::vector<int64_t> slots;
        FormStatus want;
    };
    const std::vector<S> cases = {
        {"all.unknown4to7.ppp.v", "r_r = all(r_r ?? r_r) (v)", {0, 2, 4}, FormStatus::Reset},
        {"cmp.unknown14to15.rrr.v", "R = cmp(R ?? R) (v)", {1, 2, 3}, FormStatus::Reset},
        {"any.unknown4to7.rrr.v.p", "R = any(R ?? R) (v)", {1, 2, 3}, FormStatus::Reset},
        {"copex.ppi", "r_r = copex(r_r) (#i)", {0, 2, 15}, FormStatus::Unknown},
        {"copex.ppi.p", "r_r = copex(r_r) (#i) #", {0, 2, 15}, FormStatus::Unknown},
    };
    for (const S& c : cases) {
        SCOPED_TRACE(c.ref);
        Machine m;
        // In each of these cases r2 and r3 are sources, as a pair or singly. Nonzero values make
        // it more likely that a computed result would show in the destination.
        m.cpu.r[2] = 0x10000000;
        m.cpu.r[3] = 0x08000000;
        auto before = m.cpu.r;
        // All four flags start set, so clearing any of them shows.
        m.cpu.flags = 0xF;
        // run also checks the encoding and the decoder, so these rows must be decoded as rows of
        // their own although executing them gives no result.
        EXPECT_EQ(m.run(c.ref, c.syntax, c.slots).status, c.want);
        EXPECT_EQ(m.cpu.r, before);
        EXPECT_EQ(m.cpu.flags, 0xFu);
    }
}

// ---------------------------------------------------------------- saturation

TEST(DspForms, SaturationToEightAndSixteenBitsSetsNAndZ) {
    // These forms write N and Z from the result and pass C and V through. In the first case 0x8000
    // is 32768 unsigned and clamps to 0xFF; only the low half of r3 changes, N is cleared and 0xB
    // becomes 0x3. In the first signed case 0xFF7F is -129 and clamps to -128, stored as 0xFF80,
    // so N is set and 0x3 becomes 0xB.
    run_cases({
        // Unsigned sources: bit 15 does not make the value negative.
        {"sat8.u.rhrh", "R.l = sat8(R.h) (u)", {3, 1}, {{1, 0x80001234}, {3, 0xAAAA5555}}, {{3, 0xAAAA00FF}}, 0xB, 0x3},
        {"sat8.u.rhrh", "R.h = sat8(R.l) (u)", {3, 1}, {{1, 0x000000FF}, {3, 0}}, {{3, 0x00FF0000}}, 0x0, 0x0},
        {"sat8.u.rhrh", "R.l = sat8(R.l) (u)", {3, 1}, {{1, 0xFFFF0000}, {3, 0x12345678}}, {{3, 0x12340000}}, 0x8, 0x4},
        // Signed: clamped to -128..127, sign-extended to 16 bits; N is bit 15 of the half.
        {"sat8.s.rhrh", "R.h = sat8(R.l) (s)", {3, 1}, {{1, 0x0000FF7F}, {3, 0xAAAA5555}}, {{3, 0xFF805555}}, 0x3, 0xB},
        {"sat8.s.rhrh", "R.l = sat8(R.l) (s)", {3, 1}, {{1, 0x00000080}, {3, 0}}, {{3, 0x0000007F}}, 0xF, 0x3},
        {"sat8.s.rhrh.p", "R.l = sat8(R.h) (s) #", {3, 1}, {{1, 0xFF800000}, {3, 0}}, {{3, 0x0000FF80}}, 0x0, 0x8},
        // The register sat8 forms saturate to 16 bits, as sat16.
        {"sat8.u.rr", "R = sat8(R) (u)", {3, 1}, {{1, 0x80000000}}, {{3, 0x0000FFFF}}, 0xF, 0x3},
        {"sat8.u.rr", "R = sat8(R) (u)", {3, 1}, {{1, 0x00001234}}, {{3, 0x00001234}}, 0x0, 0x0},
        {"sat8.s.rr", "R = sat8(R) (s)", {3, 1}, {{1, 0xFFFF7FFF}}, {{3, 0xFFFF8000}}, 0x0, 0x8},
        {"sat8.s.rr", "R = sat8(R) (s)", {3, 1}, {{1, 0x00008000}}, {{3, 0x00007FFF}}, 0xB, 0x3},
        {"sat8.s.rr.p", "R = sat8(R) (s) #", {3, 1}, {{1, 0}}, {{3, 0}}, 0x0, 0x4},
    });
}

// ---------------------------------------------------------------- shifts

TEST(DspForms, HalfwordLaneShifts) {
    // No flags are given, so all these forms must keep 0xB. Right shifts differ between the two ><
    // forms: the count 0x1F reads as -1, and 0x8000 becomes 0x4000 in the plain form, which fills
    // with zeros, but 0xC000 in the saturating one, which copies the sign. A saturating left shift
    // clamps only what does not fit: 0xFFFF by 3 is -8, or 0xFFF8, while 0xB42A by 16 becomes
    // 0x8000.
    run_cases({
        // Saturating left shifts; the other half of rd is kept.
        {"shl3.rhrhi", "R.l = R.l <<< #i", {3, 1, 16}, {{1, 0x0000B42A}, {3, 0x12340000}}, {{3, 0x12348000}}},
        {"shl3.rhrhi", "R.l = R.l <<< #i", {3, 1, 14}, {{1, 0x00007F80}, {3, 0}}, {{3, 0x00007FFF}}},
        {"shl3.rhrhi", "R.h = R.l <<< #i", {3, 1, 3}, {{1, 0x0000FFFF}, {3, 0x5555}}, {{3, 0xFFF85555}}},
        {"shl3.rhrhr", "R.l = R.h <<< R", {3, 1, 2}, {{1, 0x00010000}, {2, 0x46}, {3, 0}}, {{3, 0x7FFF}}},
        {"shl3.rhrhr", "R.l = R.h <<< R", {3, 1, 2}, {{1, 0x0000FFFF}, {2, 0x46}, {3, 0x1}}, {{3, 0}}},
        // The count is the register's low 8 bits; 16 and up shift everything out.
        {"lsl.rhrhr", "R.l = R.l << R", {3, 1, 2}, {{1, 0x00AB}, {2, 0x108}, {3, 0}}, {{3, 0xAB00}}},
        {"lsl.rhrhr", "R.l = R.l << R", {3, 1, 2}, {{1, 0x00AB}, {2, 0x80000008}, {3, 0}}, {{3, 0xAB00}}},
        {"lsl.rhrhr", "R.l = R.l << R", {3, 1, 2}, {{1, 0x00AB}, {2, 0x46}, {3, 0}}, {{3, 0}}},
        {"lsr.rhrhr", "R.h = R.h >> R", {3, 1, 2}, {{1, 0x80000000}, {2, 0x81}, {3, 0x1111}}, {{3, 0x00001111}}},
        {"lsl.rhrhi", "R.l = R.l << #i", {3, 1, 16}, {{1, 0xFFFF}, {3, 0}}, {{3, 0}}},
        {"asr.rhrhi", "R.l = R.h >>> #i", {3, 1, 16}, {{1, 0x80000000}, {3, 0}}, {{3, 0xFFFF}}},
        {"asr.rhrhi", "R.l = R.h >>> #i", {3, 1, 4}, {{1, 0x80000000}, {3, 0}}, {{3, 0xF800}}},
        {"asr.v.rrr", "R = R >>> R (v)", {3, 1, 2}, {{1, 0x80007FFF}, {2, 0x11}}, {{3, 0xFFFF0000}}},
        {"lsl.v.rri", "R = R << #i (v)", {3, 1, 4}, {{1, 0x12348001}}, {{3, 0x23400010}}},
        {"shl3.v.rri", "R = R <<< #i (v)", {3, 1, 1}, {{1, 0x4000C000}}, {{3, 0x7FFF8000}}},
        // >< takes a signed low-5-bit count: negative shifts right.
        {"xchg.rhrhr", "R.l = R.h >< R", {3, 1, 2}, {{1, 0x80000000}, {2, 0x1F}, {3, 0}}, {{3, 0x4000}}},
        {"xchg.rhrhr", "R.l = R.h >< R", {3, 1, 2}, {{1, 0x80010000}, {2, 0x23}, {3, 0}}, {{3, 0x0008}}},
        {"xchg.rhrhr.sat", "R.l = R.l >< R (sat)", {3, 1, 2}, {{1, 0x8000}, {2, 0x1F}, {3, 0}}, {{3, 0xC000}}},
        {"xchg.rhrhr.sat", "R.l = R.l >< R (sat)", {3, 1, 2}, {{1, 0x4000}, {2, 2}, {3, 0}}, {{3, 0x7FFF}}},
        {"xchg.rhrhr.sat", "R.l = R.l >< R (sat)", {3, 1, 2}, {{1, 0x8000}, {2, 0x10}, {3, 0}}, {{3, 0xFFFF}}},
        {"xchg.v.rrr", "R = R >< R (v)", {3, 1, 2}, {{1, 0xFFFFFFFF}, {2, 0x10}}, {{3, 0}}},
        {"xchg.rrr.sat.v", "R = R >< R (sat,v)", {3, 1, 2}, {{1, 0x4000C000}, {2, 1}}, {{3, 0x7FFF8000}}},
    });
}

// The groups differ in how many count bits they read and which flags they write. They also treat a
// count of zero differently: both >< groups keep C as it was, while the r_r >> forms clear it. The
// cases with counts 0x40, 0x80 and 0x100 pin this down, since their low 6, 7 and 8 bits are zero.
TEST(DspForms, SignedCountAndPairShiftsSetTheLastBitOutInC) {
    const uint32_t N = PSR_N, Z = PSR_Z, C = PSR_C, V = PSR_V;
    // In the second case 0x3F reads as -1: 0x80000001 shifts right to 0xC0000000 and the 1 that
    // falls out goes to C. For the pair forms the odd register is the high word, so r5 = 0x123 and
    // r4 = 0x45678900 shifted right by 8 give 0x123456789, which exceeds 32 bits and clamps to
    // 0xFFFFFFFF. The signed shift of 0xFFFFFFF000000000 by 4 gives -2^32 and clamps to
    // 0x80000000.
    run_cases({
        // R = R >< R (sat): signed low-6-bit count; N, Z, C written, V kept.
        {"xchg.rrr.sat", "R = R >< R (sat)", {3, 1, 2}, {{1, 0x40000001}, {2, 1}}, {{3, 0x7FFFFFFF}}, 0xF, V},
        {"xchg.rrr.sat", "R = R >< R (sat)", {3, 1, 2}, {{1, 0x80000001}, {2, 0x3F}}, {{3, 0xC0000000}}, 0, N | C},
        {"xchg.rrr.sat", "R = R >< R (sat)", {3, 1, 2}, {{1, 0x80000000}, {2, 0x20}}, {{3, 0xFFFFFFFF}}, 0, N | C},
        {"xchg.rrr.sat", "R = R >< R (sat)", {3, 1, 2}, {{1, 0x80000001}, {2, 0x40}}, {{3, 0x80000001}}, C | V, N | C | V},
        // r_r ><= R: signed low-7-bit count, only C changes.
        {"xchg.pr", "r_r ><= R", {4, 1}, {{4, 0x80000000}, {5, 1}, {1, 1}}, {{4, 0}, {5, 3}}, 0xF, N | Z | V},
        {"xchg.pr", "r_r ><= R", {4, 1}, {{4, 1}, {5, 0x80000000}, {1, 0x7F}}, {{4, 0}, {5, 0x40000000}}, 0, C},
        {"xchg.pr", "r_r ><= R", {4, 1}, {{4, 5}, {5, 0x80000000}, {1, 0x40}}, {{4, 0}, {5, 0}}, 0, C},
        {"xchg.pr", "r_r ><= R", {4, 1}, {{4, 5}, {5, 6}, {1, 0x80}}, {{4, 5}, {5, 6}}, C, C},
        {"xchg.pr.sat", "r_r ><= R (sat)", {4, 1}, {{4, 0}, {5, 0x40000000}, {1, 1}}, {{4, 0xFFFFFFFF}, {5, 0x7FFFFFFF}}, 0, 0},
        {"xchg.pr.sat", "r_r ><= R (sat)", {4, 1}, {{4, 0}, {5, 0x80000000}, {1, 0x40}}, {{4, 0xFFFFFFFF}, {5, 0xFFFFFFFF}}, 0, C},
        // R = r_r >> n (u|s): clamped to 32 bits; C = last bit out (bit 63 from 64 on, 0 for 0).
        {"lsr.u.rpr", "R = r_r >> R (u)", {3, 4, 1}, {{4, 0}, {5, 1}, {1, 1}}, {{3, 0x80000000}}, V, N | V},
        {"lsr.u.rpr", "R = r_r >> R (u)", {3, 4, 1}, {{4, 0}, {5, 0x80000000}, {1, 0x6B}}, {{3, 0}}, 0, Z | C},
        {"lsr.u.rpr", "R = r_r >> R (u)", {3, 4, 1}, {{4, 0x45678900}, {5, 0x123}, {1, 0x108}}, {{3, 0xFFFFFFFF}}, 0, N},
        {"lsr.u.rpr", "R = r_r >> R (u)", {3, 4, 1}, {{4, 5}, {5, 0}, {1, 0x100}}, {{3, 5}}, C, 0},
        {"lsr.s.rpr", "R = r_r >> R (s)", {3, 4, 1}, {{4, 0}, {5, 0x80000000}, {1, 0xC0}}, {{3, 0xFFFFFFFF}}, 0, N | C},
        {"lsr.s.rpi", "R = r_r >> #i (s)", {3, 4, 4}, {{4, 0}, {5, 0xFFFFFFF0}}, {{3, 0x80000000}}, 0, N},
        {"lsr.s.rpi", "R = r_r >> #i (s)", {3, 4, 8}, {{4, 0x00000080}, {5, 0x00000000}}, {{3, 0}}, 0, Z | C},
        {"lsr.u.rpi", "R = r_r >> #i (u)", {3, 4, 4}, {{4, 0x1F}, {5, 0}}, {{3, 1}}, 0, C},
        // The destination may be a register of the source pair.
        {"lsr.u.rpi", "R = r_r >> #i (u)", {4, 4, 32}, {{4, 7}, {5, 9}}, {{4, 9}, {5, 9}}, 0, 0},
    });
}

// ---------------------------------------------------------------- lane arithmetic

TEST(DspForms, HalfwordLaneModes) {
    // In the first average 0 - 0x82EE is negative; modulo 2^17 it is 0x17D12, and half of that is
    // 0xBE89. Signed averages round down: -1 and -2 sum to -3 and give -2, while rnd adds 1 before
    // halving and gives -1. Doubling comes before the clamp, so 0x8001 - 1 = 0x8000 doubles to
    // 0x10000, which is too large for the lane.
    run_cases({
        // Averages: a negative unsigned difference is taken modulo 2^17 before halving.
        {"sub.rhrhrhe", "R.l = R.l - R.l (uavg)", {3, 1, 2}, {{1, 0}, {2, 0x82EE}, {3, 0x11110000}}, {{3, 0x1111BE89}}},
        {"add.rhrhrhe", "R.l = R.l + R.l (uavg)", {3, 1, 2}, {{1, 0xFFFF}, {2, 0xFFFF}, {3, 0}}, {{3, 0xFFFF}}},
        {"add.rhrhrhe", "R.l = R.l + R.l (rnd,uavg)", {3, 1, 2}, {{1, 1}, {2, 2}, {3, 0}}, {{3, 2}}},
        {"add.rhrhrhe", "R.l = R.l + R.l (savg)", {3, 1, 2}, {{1, 0xFFFF}, {2, 0xFFFE}, {3, 0}}, {{3, 0xFFFE}}},
        {"add.rhrhrhe", "R.l = R.l + R.l (rnd,savg)", {3, 1, 2}, {{1, 0xFFFF}, {2, 0xFFFE}, {3, 0}}, {{3, 0xFFFF}}},
        // Doubling: a subtracted lane whose double does not fit gives 0, an added one 0xffff.
        {"sub.rhrhrhe", "R.l = R.l - R.l (usat,x2)", {3, 1, 2}, {{1, 0x8001}, {2, 1}, {3, 0}}, {{3, 0}}},
        {"sub.rhrhrhe", "R.l = R.l - R.l (usat,x2)", {3, 1, 2}, {{1, 0x6A61}, {2, 0}, {3, 0}}, {{3, 0xD4C2}}},
        {"sub.rhrhrhe", "R.l = R.l - R.l (usat,x2)", {3, 1, 2}, {{1, 0x7FFF}, {2, 0}, {3, 0}}, {{3, 0xFFFE}}},
        {"add.rhrhrhe", "R.l = R.l + R.l (usat,x2)", {3, 1, 2}, {{1, 0x8000}, {2, 0}, {3, 0}}, {{3, 0xFFFF}}},
        {"add.rhrhrhe", "R.h = R.l + R.h (ssat,x2)", {3, 1, 2}, {{1, 0xC000}, {2, 0xFFFF0000}, {3, 0x1234}}, {{3, 0x80001234}}},
        {"add.rhrhrhe", "R.l = R.h + R.l (ssat,x2)", {3, 1, 2}, {{1, 0x40000000}, {2, 0}, {3, 0}}, {{3, 0x7FFF}}},
        // Clamps.
        {"sub.rhrhrhe", "R.l = R.l - R.l (usat)", {3, 1, 2}, {{1, 1}, {2, 2}, {3, 0}}, {{3, 0}}},
        {"sub.rhrhrhe", "R.l = R.l - R.l (ssat)", {3, 1, 2}, {{1, 0x8000}, {2, 1}, {3, 0}}, {{3, 0x8000}}},
        {"add.rhrhrhe", "R.l = R.l + R.l (ssat)", {3, 1, 2}, {{1, 0x7FFF}, {2, 1}, {3, 0}}, {{3, 0x7FFF}}},
        // Plain lane adds wrap.
        {"add.rhrhrh", "R.h = R.l + R.h", {3, 1, 2}, {{1, 0xFFFF}, {2, 0x00020000}, {3, 0x5555}}, {{3, 0x00015555}}},
        {"add.rhrhi", "R.l = R.h + #i", {3, 1, 255}, {{1, 0xFF010000}, {3, 0x7777AAAA}}, {{3, 0x77770000}}},
        {"sub.rhrhi", "R.l = R.l - #i", {3, 1, 1}, {{1, 0}, {3, 0}}, {{3, 0xFFFF}}},
        {"addsub.rhrhi.sat", "R.h = R.l - #i (ssat)", {3, 1, 255}, {{1, 0x8000}, {3, 0x4444}}, {{3, 0x80004444}}},
        {"addsub.rhrhi.sat", "R.l = R.l + #i (usat)", {3, 1, 255}, {{1, 0xFF80}, {3, 0}}, {{3, 0xFFFF}}},
    });
}

// Each printed operand has its own slot, so the forms that name both halves of a register list its
// number twice. In the first case r1 supplies 0x8001 and 1, r2 supplies 5 and 1: (0x8001 - 5) * 2
// = 0xFFF8 goes to the high half and (1 + 1) * 2 = 4 to the low half.
TEST(DspForms, TwoAndFourLaneArithmeticKeepsTheLaneOrder) {
    // In "+|-|+|-" lane 3 is the high half of the odd register: 3 + 2 = 5, then 2 - 2 = 0, 0xFFFF
    // + 2 clamps to 0xFFFF, and 1 - 2 clamps to 0. In the word form with slots {14, 4, 5, 12, 13},
    // r15 takes r4 + r12 = 30, and r14 takes r5 - r13 = -2, which clamps to 0 under usat and stays
    // 0xFFFFFFFE under ssat.
    run_cases({
        // The first lane printed is the high half of rd.
        {"subadd.rrhrhrhrh.usat.x2", "R = R.l,R.h -|+ R.h,R.l (usat,x2)", {3, 1, 1, 2, 2},
         {{1, 0x00018001}, {2, 0x00050001}}, {{3, 0xFFF80004}}},
        {"subsub.rrhrhrhrh.usat.x2", "R = R.l,R.h -|- R.l,R.h (usat,x2)", {3, 1, 1, 2, 2},
         {{1, 0x80018000}, {2, 0x00010001}}, {{3, 0xFFFE0000}}},
        {"addsub.rrhrhrhrh.ssat", "R = R.h,R.l +|- R.l,R.h (ssat)", {3, 1, 1, 2, 2},
         {{1, 0x7FF08005}, {2, 0x00060020}}, {{3, 0x7FFF8000}}},
        {"addsub.rrhrhrhrh.uavg", "R = R.l,R.l +|- R.l,R.l (uavg)", {3, 1, 1, 2, 2},
         {{1, 0}, {2, 0x82EE}}, {{3, 0x4177BE89}}},
        {"addsub.rhrhi.mode", "R = R.l,R.h +|- #i (ssat)", {3, 1, 1, 16}, {{1, 0x80087FF8}}, {{3, 0x7FFF8000}}},
        {"addsub.rhrhi.mode", "R = R.l,R.h +|+ #i (usat)", {3, 1, 1, 32}, {{1, 0xFFF00001}}, {{3, 0x0021FFFF}}},
        // Signs are printed from lane 3 down to lane 0.
        {"addsub.ppp.mode", "r_r = r_r +|-|+|- r_r (usat)", {4, 6, 8},
         {{6, 0xFFFF0001}, {7, 0x00030002}, {8, 0x00020002}, {9, 0x00020002}}, {{4, 0xFFFF0000}, {5, 0x00050000}}},
        {"addsub.ppp.mode", "r_r = r_r -|-|-|+ r_r (rnd,savg)", {4, 6, 8},
         {{6, 0x00040003}, {7, 0x80000010}, {8, 0x00010002}, {9, 0x7FFFFFF0}}, {{4, 0x00020003}, {5, 0x80010010}}},
        // Word lanes: the first names and sign belong to the odd register.
        {"addsub.pqq.sat", "r_r = R,R +|- R,R (usat)", {14, 4, 5, 12, 13},
         {{4, 10}, {5, 5}, {12, 20}, {13, 7}}, {{15, 30}, {14, 0}}},
        {"addsub.pqq.sat", "r_r = R,R +|- R,R (ssat)", {14, 4, 5, 12, 13},
         {{4, 0x7FFFFFFF}, {5, 5}, {12, 20}, {13, 7}}, {{15, 0x7FFFFFFF}, {14, 0xFFFFFFFE}}},
        {"add.rrre", "R = R + R (usat)", {3, 1, 2}, {{1, 0xFFFFFFF0}, {2, 0x20}}, {{3, 0xFFFFFFFF}}},
        {"add.rrre", "R = R + R (ssat)", {3, 1, 2}, {{1, 0x7FFFFFF0}, {2, 0x20}}, {{3, 0x7FFFFFFF}}},
        {"sub.rrre", "R = R - R (usat)", {3, 1, 2}, {{1, 1}, {2, 2}}, {{3, 0}}},
        {"sub.rrre", "R = R - R (ssat)", {3, 1, 2}, {{1, 0x80000000}, {2, 1}}, {{3, 0x80000000}}},
    });
}

// Byte 0 gives the low half of the even register and byte 3 the high half of the odd one. Results
// are 16 bits wide, so the sum 0xFF + 0xFF = 0x1FE is kept whole. In the add4.ppr case a lane that
// overflows wraps by itself: 0xFFFF + 1 gives 0 and the lane above still gets 1 + 2 = 3.
TEST(DspForms, ByteLaneForms) {
    // The mode (m) mixes signs: the first source is unsigned and the second signed, so 0xC4 * 0xFF
    // is 196 * -1 = 0xFF3C. In the rounding average 0x80 and 0xFF give (0x80 + 0xFF + 1) >> 1 =
    // 0xC0. The sum.acc cases start with different values in r3 and expect the same result, so
    // what the destination held before does not count.
    run_cases({
        // Byte sums and differences as 16-bit lanes (0 - 0x55 = 0xffab).
        {"add4.prr", "r_r = R -|-|-|- R", {4, 1, 2}, {{1, 0x10FF0300}, {2, 0x20010255}}, {{4, 0x0001FFAB}, {5, 0xFFF000FE}}},
        {"add4.prr", "r_r = R +|+|+|+ R", {4, 1, 2}, {{1, 0xFF000080}, {2, 0xFF000080}}, {{4, 0x00000100}, {5, 0x01FE0000}}},
        {"add4.ppr", "r_r = r_r +|+|+|+ R", {4, 6, 1}, {{6, 0x0001FFFF}, {7, 0x00030002}, {1, 0x04030201}},
         {{4, 0x00030000}, {5, 0x00070005}}},
        // Each lane saturates on its own, without carrying into the next.
        {"sad4.acc.prr", "r_r += abs(R -|-|-|- R) (usat)", {4, 1, 2},
         {{4, 0x0001FFF0}, {5, 0x00100000}, {1, 0x000500FF}, {2, 0x000AFF00}}, {{4, 0x0100FFFF}, {5, 0x00100005}}},
        {"mul4.u.prr", "r_r = R *|*|*|* R (u)", {4, 1, 2}, {{1, 0xFF000002}, {2, 0xFF0000FF}}, {{4, 0x000001FE}, {5, 0xFE010000}}},
        {"mul4.m.prr", "r_r = R *|*|*|* R (m)", {4, 1, 2}, {{1, 0x010203C4}, {2, 0x7F8001FF}}, {{4, 0x0003FF3C}, {5, 0x007FFF00}}},
        {"mul4.m.pri", "r_r = R *|*|*|* #i (m)", {4, 1, -128}, {{1, 0x000000FF}}, {{4, 0x00008080}, {5, 0}}},
        // The rounding byte average, also what the three sum.acc register forms do.
        {"add4.rrr.rnd.uavg", "R = R +|+|+|+ R (rnd, uavg)", {3, 1, 2}, {{1, 0xFF80017F}, {2, 0xFFFF7F80}}, {{3, 0xFFC04080}}},
        {"sum.acc.ssat.rrr", "R += sum(R *|*|*|* R) (ssat)", {3, 1, 2}, {{1, 0xFF80017F}, {2, 0xFFFF7F80}, {3, 0x12345678}},
         {{3, 0xFFC04080}}},
        {"sum.acc.msat.rrr.p", "R += sum(R *|*|*|* R) (msat) #", {3, 1, 2}, {{1, 0xFF80017F}, {2, 0xFFFF7F80}, {3, 1}},
         {{3, 0xFFC04080}}},
    });
}

// Under stou the source is signed and the result unsigned, so 0xFFFF and 0x8000 become 0 while
// 0x0100 becomes 0xFF. Two unpack cases differ only in sign or zero extension of the same bytes.
TEST(DspForms, PacksUnpacksAndInterleaves) {
    // The case that unpacks r5 into r5:r4 requires the source to be read before either half is
    // written. mts0 interleaves bytes and mts1 halfwords: from the same inputs r4 is 0x22661155 in
    // one and 0x22116655 in the other. The align forms join the low bytes of the first source to
    // the top bytes of the second, so align8 gives 0xDD followed by 0x112233.
    run_cases({
        // Lane 0 (even low half) is byte 0; unsigned saturation reads 0x8000 as unsigned.
        {"packb.rpe", "R = packb(r_r) (usat)", {3, 4}, {{4, 0x80000100}, {5, 0x001200FF}}, {{3, 0x12FFFFFF}}},
        {"packb.rpe", "R = packb(r_r) (ssat)", {3, 4}, {{4, 0xFF800080}, {5, 0x80000005}}, {{3, 0x8005807F}}},
        {"packb.rp", "R = packb(r_r)", {3, 4}, {{4, 0x12345678}, {5, 0x9ABCDEF0}}, {{3, 0xBCF03478}}},
        {"packb.rp.stou", "R = packb(r_r) (stou)", {3, 4}, {{4, 0xFFFF0100}, {5, 0x007F8000}}, {{3, 0x7F0000FF}}},
        {"vsat16.u.rp", "R = vsat16(r_r) (u)", {3, 4}, {{4, 0x80000100}, {5, 0x001200FF}}, {{3, 0x12FFFFFF}}},
        {"vsat16.s.rp.p", "R = vsat16(r_r) (s) #", {3, 4}, {{4, 0xFF800080}, {5, 0x80000005}}, {{3, 0x8005807F}}},
        {"unpackb.s.pr", "r_r = unpackb(R) (s)", {4, 1}, {{1, 0x807FFF01}}, {{4, 0xFFFF0001}, {5, 0xFF80007F}}},
        {"unpackb.u.pr", "r_r = unpackb(R) (u)", {4, 1}, {{1, 0x807FFF01}}, {{4, 0x00FF0001}, {5, 0x0080007F}}},
        {"unpackb.u.pr", "r_r = unpackb(R) (u)", {4, 5}, {{5, 0x04030201}}, {{4, 0x00020001}, {5, 0x00040003}}},
        {"unpack4.s.pr", "r_r = unpack4(R) (s)", {4, 1}, {{1, 0x807FFF01}}, {{4, 0xFFFF0001}, {5, 0xFF80007F}}},
        // Lanes from low to high: rt0, rs0, rt1, rs1 ...
        {"mts0.prr", "r_r = mts0(R, R)", {4, 1, 2}, {{1, 0x44332211}, {2, 0x88776655}}, {{4, 0x22661155}, {5, 0x44883377}}},
        {"mts1.prr", "r_r = mts1(R, R)", {4, 1, 2}, {{1, 0x44332211}, {2, 0x88776655}}, {{4, 0x22116655}, {5, 0x44338877}}},
        {"pack.rrhrh", "R = pack(R.h, R.l)", {3, 1, 2}, {{1, 0x11112222}, {2, 0x33334444}}, {{3, 0x11114444}}},
        {"align8.rrr", "R = align8(R, R)", {3, 1, 2}, {{1, 0xAABBCCDD}, {2, 0x11223344}}, {{3, 0xDD112233}}},
        {"align16.rrr", "R = align16(R, R)", {3, 1, 2}, {{1, 0xAABBCCDD}, {2, 0x11223344}}, {{3, 0xCCDD1122}}},
        {"align24.rrr", "R = align24(R, R)", {3, 1, 2}, {{1, 0xAABBCCDD}, {2, 0x11223344}}, {{3, 0xBBCCDD11}}},
    });
}

// The most negative value has no positive counterpart in its width, so 0x8000 gives 0x7FFF and
// 0x80000000 gives 0x7FFFFFFF instead of wrapping back to itself. The flags must stay as they
// were, even for negative results.
TEST(DspForms, AbsNegsMinMaxSaturateTheMostNegativeValue) {
    // The min and max cases use values whose order depends on the sign. In the vector cases 0x8000
    // meets 0x7FFF and 0x0001 meets 0xFFFF, so umax picks 0x8000FFFF and smax picks 0x7FFF0001.
    run_cases({
        {"abs.rhrh", "R.h = abs(R.l)", {3, 1}, {{1, 0x8000}, {3, 0x1234}}, {{3, 0x7FFF1234}}},
        {"negs.rhrh", "R.l = negs(R.h)", {3, 1}, {{1, 0x00010000}, {3, 0x12340000}}, {{3, 0x1234FFFF}}},
        {"negs.rhrh", "R.l = negs(R.h)", {3, 1}, {{1, 0x80000000}, {3, 0}}, {{3, 0x7FFF}}},
        {"abs.v.rr", "R = abs(R) (v)", {3, 1}, {{1, 0x8000FFFF}}, {{3, 0x7FFF0001}}},
        {"negs.v.rr", "R = negs(R) (v)", {3, 1}, {{1, 0x80000005}}, {{3, 0x7FFFFFFB}}},
        {"abs.rr", "R = abs(R)", {3, 1}, {{1, 0x80000000}}, {{3, 0x7FFFFFFF}}},
        {"abs.rr", "R = abs(R)", {3, 1}, {{1, 0xFFFFFFFF}}, {{3, 1}}},
        {"negs.rr", "R = negs(R)", {3, 1}, {{1, 0x80000000}}, {{3, 0x7FFFFFFF}}},
        {"negs.rr", "R = negs(R)", {3, 1}, {{1, 5}}, {{3, 0xFFFFFFFB}}},
        {"umax.rhrhrh", "R.l = umax(R.h, R.l)", {3, 1, 2}, {{1, 0x80000000}, {2, 0x7FFF}, {3, 0x55550000}}, {{3, 0x55558000}}},
        {"smax.rhrhrh", "R.l = smax(R.h, R.l)", {3, 1, 2}, {{1, 0x80000000}, {2, 0x7FFF}, {3, 0x55550000}}, {{3, 0x55557FFF}}},
        {"umin.rhrhrh", "R.h = umin(R.h, R.l)", {3, 1, 2}, {{1, 0x80000000}, {2, 0x7FFF}, {3, 0x5555}}, {{3, 0x7FFF5555}}},
        {"smin.rhrhrh", "R.h = smin(R.h, R.l)", {3, 1, 2}, {{1, 0x80000000}, {2, 0x7FFF}, {3, 0x5555}}, {{3, 0x80005555}}},
        {"umax.v.rrr", "R = umax(R, R) (v)", {3, 1, 2}, {{1, 0x80000001}, {2, 0x7FFFFFFF}}, {{3, 0x8000FFFF}}},
        {"smax.v.rrr", "R = smax(R, R) (v)", {3, 1, 2}, {{1, 0x80000001}, {2, 0x7FFFFFFF}}, {{3, 0x7FFF0001}}},
        {"umin.v.rrr", "R = umin(R, R) (v)", {3, 1, 2}, {{1, 0x80000001}, {2, 0x7FFFFFFF}}, {{3, 0x7FFF0001}}},
        {"smin.v.rrr", "R = smin(R, R) (v)", {3, 1, 2}, {{1, 0x80000001}, {2, 0x7FFFFFFF}}, {{3, 0x8000FFFF}}},
        {"umax.rrr", "R = umax(R, R)", {3, 1, 2}, {{1, 0x80000000}, {2, 0x7FFFFFFF}}, {{3, 0x80000000}}},
        {"smax.rrr", "R = smax(R, R)", {3, 1, 2}, {{1, 0x80000000}, {2, 0x7FFFFFFF}}, {{3, 0x7FFFFFFF}}},
        {"smin.rrr.p", "R = smin(R, R) #", {3, 1, 2}, {{1, 0x80000000}, {2, 0x7FFFFFFF}}, {{3, 0x80000000}}},
    });
}

// A true lane is filled with ones and a false one with zeros. The forms with an s after the base
// name compare as signed: 0x80 < 0x7F and 0xFF < 0x00 hold only there, so the same inputs give
// 0x00FF0000 for cmp and 0xFFFF00FF for cmps.
TEST(DspForms, VectorCompares) {
    // One equal byte, 0x05, decides both the all and the any case: all(!=) fails and any(==)
    // holds. Where the expected result is zero for an all or any form, the destination starts
    // nonzero, so the case shows that the zeros are really written.
    run_cases({
        // Byte lanes of registers, least significant first.
        {"cmp.lt.rrr.v", "R = cmp(R < R) (v)", {3, 1, 2}, {{1, 0x800105FF}, {2, 0x7F020500}}, {{3, 0x00FF0000}}},
        {"cmps.lt.rrr.v", "R = cmps(R < R) (v)", {3, 1, 2}, {{1, 0x800105FF}, {2, 0x7F020500}}, {{3, 0xFFFF00FF}}},
        {"all.ne.rrr.v", "R = all(R != R) (v)", {3, 1, 2}, {{1, 0x800105FF}, {2, 0x7F020500}, {3, 7}}, {{3, 0}}},
        {"any.eq.rrr.v", "R = any(R == R) (v)", {3, 1, 2}, {{1, 0x800105FF}, {2, 0x7F020500}}, {{3, 0xFFFFFFFF}}},
        {"alls.le.rrr.v", "R = alls(R <= R) (v)", {3, 1, 2}, {{1, 0x80FF0102}, {2, 0x7F000102}}, {{3, 0xFFFFFFFF}}},
        // Halfword lanes of pairs; all/any fill the whole destination pair.
        {"all.ge.ppp.v", "r_r = all(r_r >= r_r) (v)", {4, 6, 8},
         {{6, 0x00018000}, {7, 0x00030002}, {8, 0x00017FFF}, {9, 0x00030002}}, {{4, 0xFFFFFFFF}, {5, 0xFFFFFFFF}}},
        {"alls.ge.ppp.v", "r_r = alls(r_r >= r_r) (v)", {4, 6, 8},
         {{6, 0x00018000}, {7, 0x00030002}, {8, 0x00017FFF}, {9, 0x00030002}, {4, 1}, {5, 1}}, {{4, 0}, {5, 0}}},
        {"cmp.gt.ppp.v", "r_r = cmp(r_r > r_r) (v)", {4, 6, 8},
         {{6, 0x00000005}, {7, 0x0001FFFF}, {8, 0x00000004}, {9, 0x00020001}}, {{4, 0x0000FFFF}, {5, 0x0000FFFF}}},
        {"anys.lt.ppp.v", "r_r = anys(r_r < r_r) (v)", {4, 6, 8},
         {{6, 0x0000FFFF}, {7, 0}, {8, 0}, {9, 0}}, {{4, 0xFFFFFFFF}, {5, 0xFFFFFFFF}}},
        {"any.lt.ppp.v.p", "r_r = any(r_r < r_r) (v)", {4, 6, 8},
         {{6, 0x0000FFFF}, {7, 0}, {8, 0}, {9, 0}, {4, 9}, {5, 9}}, {{4, 0}, {5, 0}}},
    });
}

// ---------------------------------------------------------------- multiplies

TEST(DspForms, HalfwordMultipliesClampOnceAfterTheAccumulate) {
    // In the first case the product is 0, yet the half 0xAAAA counts as 43690 and clamps to
    // 0x7FFF; read as signed it would have stayed negative. Despite their name, the sum forms on
    // pairs do not add the two products: -1 * 5 goes to r5 and 2 * 7 to r4. In the accumulating
    // one both products are 0x3FFF0001, so r5 clamps at 0x7FFFFFFF while r4 reaches 0xBFFF0001.
    run_cases({
        // 16-bit results; the accumulator half is read as unsigned even under ssat.
        {"madd.rhrhrhe", "R.l += R.l * R.l (ssat)", {3, 1, 2}, {{3, 0x1234AAAA}, {1, 0}, {2, 5}}, {{3, 0x12347FFF}}},
        {"msub.rhrhrhe", "R.h -= R.l * R.h (ssat)", {3, 1, 2}, {{3, 0x00005555}, {1, 0x0100}, {2, 0x01000000}}, {{3, 0x80005555}}},
        {"madd.rhrhrhe", "R.l += R.l * R.l (usat)", {3, 1, 2}, {{3, 0xFFF0}, {1, 4}, {2, 5}}, {{3, 0xFFFF}}},
        {"mul.rhrhrhe", "R.l = R.h * R.l (usat)", {3, 1, 2}, {{1, 0x01000000}, {2, 0x0100}, {3, 0}}, {{3, 0xFFFF}}},
        {"mul.rhrhrhe", "R.l = R.h * R.l (ssat,x2)", {3, 1, 2}, {{1, 0x40000000}, {2, 1}, {3, 0}}, {{3, 0x7FFF}}},
        {"mul.rhrhrhe", "R.h = R.h * R.l (ssat)", {3, 1, 2}, {{1, 0xFFFF0000}, {2, 5}, {3, 0x2222}}, {{3, 0xFFFB2222}}},
        // 32-bit results.
        {"mul.rrhrhe", "R = R.l * R.l (usat,x2)", {3, 1, 2}, {{1, 0xFFFF}, {2, 0xFFFF}}, {{3, 0xFFFFFFFF}}},
        {"mul.rrhrhe", "R = R.l * R.l (ssat,x2)", {3, 1, 2}, {{1, 0x8000}, {2, 0x8000}}, {{3, 0x7FFFFFFF}}},
        {"mul.rrhrhe", "R = R.h * R.l (ssat)", {3, 1, 2}, {{1, 0x80000000}, {2, 0x7FFF}}, {{3, 0xC0008000}}},
        {"madd.rrhrhe", "R += R.l * R.l (ssat)", {3, 1, 2}, {{3, 0x80000000}, {1, 0xFFFF}, {2, 1}}, {{3, 0x80000000}}},
        {"madd.rrhrhe", "R += R.l * R.l (usat)", {3, 1, 2}, {{3, 0x80000000}, {1, 0xFFFF}, {2, 1}}, {{3, 0x8000FFFF}}},
        {"msub.rrhrhe", "R -= R.l * R.l (usat)", {3, 1, 2}, {{3, 5}, {1, 3}, {2, 2}}, {{3, 0}}},
        {"mul.rrhi.ssat", "R = R.h * #i (ssat)", {3, 1, -256}, {{1, 0x80000000}}, {{3, 0x00800000}}},
        {"mul.rrhi.usat", "R = R.l * #i (usat)", {3, 1, 511}, {{1, 0xFFFF}}, {{3, 0x01FEFE01}}},
        {"madd.rrhi.usat", "R += R.l * #i (usat)", {3, 1, 2}, {{3, 0xFFFFFF00}, {1, 0x100}}, {{3, 0xFFFFFFFF}}},
        {"msub.rrhi.usat", "R -= R.h * #i (usat)", {3, 1, 11}, {{3, 10}, {1, 0x10000}}, {{3, 0}}},
        {"msub.rrhi.ssat", "R -= R.l * #i (ssat)", {3, 1, 1}, {{3, 0x80000000}, {1, 1}}, {{3, 0x80000000}}},
        // Two 16-bit lanes: the first product printed is the high half.
        {"mul2.rrhrhrhrhe", "R = R.h,R.l *|* R.l,R.h (ssat)", {3, 1, 1, 2, 2}, {{1, 0x0100FFFF}, {2, 0x00030200}},
         {{3, 0x7FFFFFFD}}},
        {"madd.mul2.rrhrhrhrhe", "R += R.l,R.h *|* R.l,R.h (ssat)", {3, 1, 1, 2, 2},
         {{3, 0xAAAA0010}, {1, 0x00010002}, {2, 0x00000003}}, {{3, 0x7FFF0010}}},
        // Two 32-bit lanes in a pair: the first product printed is the odd register.
        {"mul2.prhrhrhrhe", "r_r = R.l,R.h *|* R.l,R.h (usat,x2)", {4, 1, 1, 2, 2}, {{1, 0x0002FFFF}, {2, 0x0003FFFF}},
         {{5, 0xFFFFFFFF}, {4, 12}}},
        {"sum.s.prhrhrhrh", "r_r = sum(R.h,R.l *|* R.h,R.l) (s)", {4, 1, 1, 2, 2}, {{1, 0xFFFF0002}, {2, 0x00050007}},
         {{5, 0xFFFFFFFB}, {4, 14}}},
        {"sum.acc.s.prhrhrhrh", "r_r += sum(R.l,R.l *|* R.l,R.l) (s)", {4, 1, 1, 2, 2},
         {{5, 0x7FFFFFFF}, {4, 0x80000000}, {1, 0x7FFF}, {2, 0x7FFF}}, {{5, 0x7FFFFFFF}, {4, 0xBFFF0001}}},
        {"madd.mul2.prhrhi.ssat", "r_r += R.l,R.h *|* #i (ssat)", {4, 1, 1, -256},
         {{5, 0x80000000}, {4, 0x80000000}, {1, 0x00018000}}, {{5, 0x80800000}, {4, 0x80000000}}},
        {"msub.mul2.prhrhi.usat", "r_r -= R.h,R.l *|* #i (usat)", {4, 1, 1, 3}, {{5, 5}, {4, 100}, {1, 0x00020001}},
         {{5, 0}, {4, 97}}},
    });
}

// ---------------------------------------------------------------- memory multiply-accumulates

TEST(DspForms, MemoryMultipliesLoadPostIncrementAndSetOnlyC) {
    // Like Case, with RAM contents added. It needs its own loop below because the words must be in
    // place before the run and RAM is checked afterwards.
    struct M {
        const char* ref;
        const char* syntax;
        std::vector<int64_t> slots;  // pair, first pointer, increment, second pointer, increment
        Regs in;
        // Address and value. The bus is little-endian as these cases use it: with 0x1234FFFE at A,
        // the halfword at A is 0xFFFE.
        std::vector<std::pair<uint32_t, uint32_t>> words;  // RAM words before
        Regs out;
        uint32_t flags_in, flags_out;
    };
    // The two areas are 256 bytes apart, so the operands do not overlap and a swapped pointer
    // would load a different word.
    const uint32_t A = kRam + 0x100, B = kRam + 0x200;
    // In the first accumulate 0xFFFFFFFF squared is 0xFFFFFFFE00000001; adding 0x200000000 passes
    // 2^64, leaves 1 and sets C. In the signed subtract 5 - (-2) = 7, but as unsigned 64-bit
    // values 5 is smaller than 0xFFFFFFFFFFFFFFFE, so there is a borrow and C is cleared. With one
    // base register for both operands, both loads read address A before it moves: 3 * 3 = 9, and
    // r1 ends at A - 2.
    const std::vector<M> cases = {
        // A halfword at the first address (sign-extended), a word at the second; rs moves by the
        // signed high half of rt, ru by its low half, in bytes.
        {"mul.mem2.hw.rh.s", "r_r = h[R ++= R.h]*[R ++= R.l] (s)", {4, 1, 2, 3, 2},
         {{1, A}, {3, B}, {2, 0xFFFE0008}}, {{A, 0x1234FFFE}, {B, 0x00010000}},
         {{4, 0xFFFE0000}, {5, 0xFFFFFFFF}, {1, A - 2}, {3, B + 8}}, 0xF, 0xF},
        {"mul.mem2.hw.rh.u", "r_r = h[R ++= R.h]*[R ++= R.l] (u)", {4, 1, 2, 3, 2},
         {{1, A}, {3, B}, {2, 0xFFFE0008}}, {{A, 0x1234FFFE}, {B, 0x00010000}},
         {{4, 0xFFFE0000}, {5, 0}, {1, A - 2}, {3, B + 8}}, 0x0, 0x0},
        // The hh spelling still loads a whole word second.
        {"mul.mem2.hh.rh.u", "r_r = h[R ++= R.h]*h[R ++= R.l] (u)", {4, 1, 2, 3, 2},
         {{1, A}, {3, B}, {2, 0x00020002}}, {{A, 0x1234FFFE}, {B, 0x00010000}},
         {{4, 0xFFFE0000}, {5, 0}, {1, A + 2}, {3, B + 2}}, 0x0, 0x0},
        // 64-bit accumulate with the carry out in C; N, Z, V kept.
        {"madd.mem2.ww.rh.u", "r_r += [R ++= R.h]*[R ++= R.l] (u)", {4, 1, 2, 3, 2},
         {{1, A}, {3, B}, {2, 0x00040004}, {4, 0}, {5, 2}}, {{A, 0xFFFFFFFF}, {B, 0xFFFFFFFF}},
         {{4, 1}, {5, 0}, {1, A + 4}, {3, B + 4}}, 0x0, PSR_C},
        {"madd.mem2.hw.rh.s", "r_r += h[R ++= R.h]*[R ++= R.l] (s)", {4, 1, 2, 3, 2},
         {{1, A}, {3, B}, {2, 0}, {4, 0}, {5, 0}}, {{A, 0xFFFE}, {B, 3}},
         {{4, 0xFFFFFFFA}, {5, 0xFFFFFFFF}}, 0xF, 0xD},
        // Subtract: C is "no borrow".
        {"msub.mem2.ww.rh.s", "r_r -= [R ++= R.h]*[R ++= R.l] (s)", {4, 1, 2, 3, 2},
         {{1, A}, {3, B}, {2, 0}, {4, 5}, {5, 0}}, {{A, 0xFFFFFFFF}, {B, 2}}, {{4, 7}, {5, 0}}, 0xF, 0xD},
        {"msub.mem2.ww.rh.u", "r_r -= [R ++= R.h]*[R ++= R.l] (u)", {4, 1, 2, 3, 2},
         {{1, A}, {3, B}, {2, 0}, {4, 10}, {5, 0}}, {{A, 2}, {B, 3}}, {{4, 4}, {5, 0}}, 0x0, PSR_C},
        // One base register for both: it keeps the first update, not the sum.
        {"mul.mem2.ww.rh.u", "r_r = [R ++= R.h]*[R ++= R.l] (u)", {4, 1, 2, 1, 2},
         {{1, A}, {2, 0xFFFE0008}}, {{A, 3}}, {{4, 9}, {5, 0}, {1, A - 2}}, 0x0, 0x0},
        // A pointer in the destination pair: the pair write wins.
        {"mul.mem2.ww.rh.u", "r_r = [R ++= R.h]*[R ++= R.l] (u)", {4, 4, 2, 3, 2},
         {{4, A}, {3, B}, {2, 0x00040004}}, {{A, 3}, {B, 5}}, {{4, 15}, {5, 0}, {3, B + 4}}, 0x0, 0x0},
        // The increment register in the destination pair: its original value moves the pointers.
        {"mul.mem2.ww.rh.u", "r_r = [R ++= R.h]*[R ++= R.l] (u)", {4, 1, 5, 3, 5},
         {{1, A}, {3, B}, {5, 0x00040008}}, {{A, 3}, {B, 5}}, {{4, 15}, {5, 0}, {1, A + 4}, {3, B + 8}}, 0x0, 0x0},
    };
    for (const M& c : cases) {
        SCOPED_TRACE(std::string(c.ref) + "  " + c.syntax);
        Machine m;
        for (auto [r, v] : c.in) m.cpu.r[r] = v;
        for (auto [a, v] : c.words) m.bus.write32(a, v);
        // Copied after the words are written, so the copy holds the inputs, and before the run, so
        // any store shows as a difference.
        auto ram = m.bus.ram;
        m.cpu.flags = c.flags_in;
        EXPECT_EQ(m.run(c.ref, c.syntax, c.slots).status, FormStatus::Done);
        // The pointers are among the expected registers, which checks the increments along with
        // the product.
        for (auto [r, v] : c.out) EXPECT_EQ(m.cpu.r[r], v) << "r" << r;
        EXPECT_EQ(m.cpu.flags, c.flags_out);
        // Compares the whole RAM, so a store outside the two operand areas is caught as well.
        EXPECT_EQ(m.bus.ram, ram) << "no stores";
    }
}
