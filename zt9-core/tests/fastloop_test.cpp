// The fast block loop and the careful tiers: the same results as single slow steps, pairs,
// stops, the self-loop skip, RAM code and the clock.
#include <gtest/gtest.h>

#include "zt9/core/fastloop.hpp"
#include "zt9/testkit/assembler.hpp"
#include "zt9/testkit/chip_bus.hpp"
#include "zt9/testkit/encode.hpp"

#include <fmt/format.h>

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace zt9;
using namespace zt9::core;
using testkit::ChipBus;

namespace {

constexpr uint32_t FLASH = 0x2000000;
constexpr uint32_t RAM = RAM_BASE;
constexpr uint32_t HALT = 0x100;  // outside every window: no block, the runs stop there
constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();

static_assert(ClockBus<ChipBus>);

std::vector<uint8_t> assemble(uint32_t base, const std::vector<std::string>& lines) {
    return testkit::assemble(base, lines);
}

void put(ChipBus& bus, uint32_t base, const std::vector<std::string>& lines) { bus.load(base, assemble(base, lines)); }

// Runs until pc reaches HALT: stretches of the fast block loop, with a single step wherever a
// stretch runs nothing. `pick` chooses each stretch's budget and may set up the bus before it.
// The failure, or "".
std::string run_to_halt(Cpu& c, ChipBus& bus, const std::function<uint32_t()>& pick, bool probing = false) {
    for (int guard = 0; c.pc != HALT; ++guard) {
        if (guard == 200000) return fmt::format("no halt, pc {:#x}", c.pc);
        const uint32_t budget = pick();
        StretchResult r = probing ? run_stretch(c, bus, budget) : run_fast(c, bus, budget);
        if (!r) return r.error().debug();
        if (r->count == 0 && c.pc != HALT) {
            auto s = step_one(c, bus);
            if (!s) return s.error().debug();
        }
    }
    return {};
}

std::string step_to_halt(Cpu& c, ChipBus& bus) {
    for (int guard = 0; c.pc != HALT; ++guard) {
        if (guard == 200000) return fmt::format("no halt, pc {:#x}", c.pc);
        auto s = step_one(c, bus);
        if (!s) return s.error().debug();
    }
    return {};
}

// The program's listing, for failure messages.
std::string listing(const std::vector<uint8_t>& img, uint32_t base) {
    std::string out;
    for (size_t at = 0; at < img.size();) {
        uint64_t w = 0;
        for (size_t i = 0; i < 8 && at + i < img.size(); ++i) w |= uint64_t(img[at + i]) << (8 * i);
        auto d = decode_any(w, base + uint32_t(at));
        if (!d) break;
        out += fmt::format("\n  {:#x}: {}", base + at, isa::disassemble(*d->row, w));
        at += d->row->length;
    }
    return out;
}

// ---------------------------------------------------------------- random programs

// Register roles: r0..r6 data, r7 loop counter, r8 and r9 small indexes, r10..r13 pointers
// into the data area of RAM, r14 the halt address. Random instructions write only data
// registers, so every memory operand stays in the data area or the stack.
constexpr uint32_t DATA = RAM + 0x80000;
constexpr uint32_t STACK = RAM + 0xF0000;

enum class Role : uint8_t { Data, Pair, Base, Index, Imm, MemImm, Const, Bad };

std::vector<Role> roles_of(const isa::IsaEntry& row) {
    std::vector<Role> roles(row.slots.size(), Role::Bad);
    for (size_t k = 0; k < row.slots.size(); ++k)
        if (row.slots[k].kind == 5) roles[k] = Role::Const;
    std::string_view t = row.text;
    int depth = 0, regs_inside = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        char ch = t[i];
        if (ch == '{' && i + 1 < t.size() && t[i + 1] == '{') {
            ++i;
            continue;
        }
        if (ch == '[') {
            ++depth;
            regs_inside = 0;
        } else if (ch == ']') {
            --depth;
        } else if (ch == '{') {
            size_t j = t.find('}', i);
            if (j == std::string_view::npos) break;
            size_t k = size_t(std::stoul(std::string(t.substr(i + 1, j - i - 1))));
            i = j;
            if (k >= roles.size() || roles[k] == Role::Const) continue;
            switch (row.slots[k].print) {
            case isa::Print::Reg:
                roles[k] = depth ? (regs_inside++ == 0 ? Role::Base : Role::Index) : Role::Data;
                break;
            case isa::Print::Pair: roles[k] = depth ? Role::Bad : Role::Pair; break;
            case isa::Print::Dec: case isa::Print::DecU: case isa::Print::Hex: case isa::Print::PlusDec:
                roles[k] = depth ? Role::MemImm : Role::Imm;
                break;
            default: roles[k] = Role::Bad; break;
            }
        }
    }
    return roles;
}

struct Gen {
    std::mt19937 rng;
    explicit Gen(uint32_t seed) : rng(seed) {}
    uint32_t below(uint32_t n) { return uint32_t(rng() % n); }
    bool chance(uint32_t n) { return below(n) == 0; }
    // Register values; they are shift counts too, so some have a small low byte under bits
    // that a count must ignore.
    uint32_t value() {
        switch (below(7)) {
        case 0: return below(8);
        case 1: return uint32_t(int32_t(below(64)) - 32);
        case 2: return 1u << below(32);
        case 3: return below(2) ? 0x80000000u : 0x7FFFFFFFu;
        case 4: return (uint32_t(rng()) & ~0xFFu) | below(72);
        default: return uint32_t(rng());
        }
    }
    int64_t imm() {
        switch (below(4)) {
        case 0: return below(32);
        case 1: return int64_t(below(256)) - 128;
        case 2: return int64_t(1) << below(31);
        default: return int64_t(rng());
        }
    }
    int64_t mem_imm() { return below(2) ? int64_t(below(16)) * 4 : int64_t(below(128)) - 64; }
};

// Operand values for a row by its roles; none when the row cannot be encoded with them. Data
// registers are often `fav` when it is given.
std::optional<uint64_t> encode_random(Gen& g, const isa::IsaEntry& row, const std::vector<Role>& roles,
                                      int fav = -1) {
    for (int attempt = 0; attempt < 24; ++attempt) {
        std::vector<int64_t> v(row.slots.size());
        for (size_t k = 0; k < v.size(); ++k) {
            switch (roles[k]) {
            case Role::Data: v[k] = fav >= 0 && g.chance(2) ? fav : g.below(7); break;
            case Role::Pair: v[k] = 2 * g.below(3); break;  // r0_r1 .. r4_r5
            case Role::Base: v[k] = 10 + g.below(4); break;
            case Role::Index: v[k] = 8 + g.below(2); break;
            case Role::Imm: v[k] = g.imm(); break;
            case Role::MemImm: v[k] = g.mem_imm(); break;
            case Role::Const: v[k] = row.slots[k].value(row.exact.empty() ? row.value : row.exact[0]); break;
            case Role::Bad: return std::nullopt;
            }
        }
        if (auto w = testkit::encode(row, v)) return w;
    }
    return std::nullopt;
}

bool safe_kind(Kind k) {
    switch (k) {
    case Kind::Mov: case Kind::MovI: case Kind::Alu3: case Kind::Alu3I: case Kind::Alu2: case Kind::Alu2I:
    case Kind::Ld: case Kind::St: case Kind::FOp: case Kind::A4: case Kind::LdIdx: case Kind::StIdx:
    case Kind::Rmw: case Kind::LdPost: case Kind::StPost: case Kind::Ext: case Kind::MemA4: case Kind::Nop:
    case Kind::AddC: case Kind::MinMax: case Kind::LdW: case Kind::LdWSp: case Kind::LdBu: case Kind::StW:
    case Kind::StWSp: case Kind::AddRI: case Kind::ShlI: case Kind::SarI: case Kind::RFromSp: case Kind::BitExt:
    case Kind::BitIns: case Kind::Raw: case Kind::LdPair: case Kind::StPair: case Kind::Mov2: case Kind::Mov2I:
    case Kind::Un: case Kind::Div: case Kind::LdPre: case Kind::StPre: case Kind::LdPostR: case Kind::StPostR:
        return true;
    default:
        return false;
    }
}

void set_regs(Cpu& c, Gen& g) {
    for (size_t i = 0; i < 7; ++i) c.r[i] = g.value();
    c.r[7] = 0;
    c.r[8] = g.below(64);
    c.r[9] = g.below(64) * 4;
    for (size_t i = 10; i < 14; ++i) c.r[i] = DATA + 0x2000 * uint32_t(i - 10);
    c.r[14] = HALT;
    c.r[15] = g.value();
    c.sp = c.ssp = STACK;
    c.flags = g.below(16);
}

// Rows that random programs use: plain instructions with a pre-decoded op of a kind that
// touches only registers, flags and memory, and heads of pairs (with or without an op).
struct Pool {
    struct Entry {
        const isa::IsaEntry* row;
        std::vector<Role> roles;
    };
    // Heads with a pre-decoded op, those of them that can pair in blocks (their register
    // writes are known and they leave the flags alone), and heads without one (single steps);
    // plain instructions that leave the flags alone and all of them.
    std::vector<Entry> plain, quiet, heads, pairing_heads, slow_heads;
    std::vector<const isa::IsaEntry*> ifs;

    static const Pool& get() {
        static const Pool pool = [] {
            Pool p;
            Gen g(1);
            ChipBus bus;
            Cpu c(RAM);
            for (const isa::IsaEntry& row : isa::table()) {
                if (row.hw != isa::HW_NONE || row.canon.find("??") != std::string_view::npos) continue;
                const bool if_head = row.block.size() == 2 && row.canon.starts_with("if");
                if (if_head && row.canon.find("((") == std::string_view::npos) {
                    p.ifs.push_back(&row);
                    continue;
                }
                auto roles = roles_of(row);
                if (std::find(roles.begin(), roles.end(), Role::Bad) != roles.end()) continue;
                // Try it once: it must decode to this row, run without an error and leave the
                // pointers, the counter and the stack pointer alone.
                auto w = encode_random(g, row, roles);
                if (!w) continue;
                uint8_t bytes[8];
                for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(*w >> (8 * i));
                bus.load(RAM, bytes);
                c.pc = RAM;
                c.held_pair.reset();
                set_regs(c, g);
                auto slot = fetch_at(c, bus, RAM);
                if (!slot) continue;
                const HotOp h = c.hot_ops[*slot];
                if (c.lines[*slot].row != &row) continue;
                const std::string_view canon = c.lines[*slot].syntax;
                const bool no_memory = canon.find('[') == std::string_view::npos;
                const bool to_data = canon.starts_with("R") || canon.starts_with("r_r ");
                bool ok = h.op.kind == Kind::None ? h.hash_tail && no_memory && to_data : safe_kind(h.op.kind);
                // Heads of route 22 are left out: the careful tier counts their destination as
                // written whatever its value, single steps only the lanes that changed.
                if (h.op.kind == Kind::Raw && (!no_memory || (h.hash_tail && h.op.x == 22))) ok = false;
                if (!ok) continue;
                auto saved = c.r;
                const uint32_t sp = c.sp, rets = c.rets;
                const auto sr = c.sr;
                if (!step_one(c, bus)) continue;
                c.held_pair.reset();
                bool kept = c.sp == sp && c.rets == rets && c.sr == sr && c.pc == RAM + h.len;
                for (size_t i = 7; i < 16; ++i) kept = kept && (c.r[i] == saved[i] || (i >= 10 && i <= 13));
                if (!kept) continue;
                Entry e{&row, roles};
                if (h.hash_tail) {
                    (h.op.kind == Kind::None ? p.slow_heads : p.heads).push_back(e);
                    if (h.op.kind != Kind::None && regs_rw(h.op) && !sets_flags(h.op)) p.pairing_heads.push_back(e);
                } else {
                    p.plain.push_back(e);
                    if (!sets_flags(h.op)) p.quiet.push_back(e);
                }
            }
            return p;
        }();
        return pool;
    }
};

// A random program: straight runs with pair heads, forward branches, counted loops, countdown
// self-loops, if-blocks with else parts, repeat loops and a call; it ends by jumping to HALT.
std::vector<uint8_t> random_program(Gen& g, uint32_t base) {
    const Pool& pool = Pool::get();
    testkit::Assembler a(base);
    int labels = 0;
    std::vector<std::vector<uint8_t>> functions;
    int fav = -1;  // the last head's first register: the second half often uses it
    auto bytes_of = [&](const Pool::Entry& e) -> std::vector<uint8_t> {
        auto w = encode_random(g, *e.row, e.roles, fav);
        if (!w) return {};
        std::vector<uint8_t> b(e.row->length);
        for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(*w >> (8 * i));
        fav = -1;
        if (!e.roles.empty() && (e.roles[0] == Role::Data || e.roles[0] == Role::Pair))
            fav = int(e.row->slots[0].value(*w) & 15);
        return b;
    };
    auto plain = [&]() {
        std::vector<uint8_t> b;
        while (b.empty()) b = bytes_of(pool.plain[g.below(uint32_t(pool.plain.size()))]);
        return b;
    };
    auto pick = [&](const std::vector<Pool::Entry>& from) {
        std::vector<uint8_t> b;
        while (b.empty()) b = bytes_of(from[g.below(uint32_t(from.size()))]);
        return b;
    };
    // One instruction, or a pair head and a plain second half (often one that leaves the flags
    // alone, so that the pair is not held back by a flag reader).
    auto some = [&](std::vector<uint8_t>& out, bool heads) {
        if (heads && g.chance(3)) {
            const uint32_t which = g.below(4);
            auto h = pick(which == 0 ? pool.slow_heads : which == 1 ? pool.heads : pool.pairing_heads);
            out.insert(out.end(), h.begin(), h.end());
            auto b = pick(g.chance(2) ? pool.quiet : pool.plain);
            out.insert(out.end(), b.begin(), b.end());
            return;
        }
        fav = -1;
        auto b = plain();
        out.insert(out.end(), b.begin(), b.end());
    };
    auto run_of = [&](uint32_t n, bool heads) {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < n; ++i) some(out, heads);
        return out;
    };
    auto reg = [&] { return fmt::format("r{}", g.below(7)); };
    static const char* const CMP[] = {"==", "!=", "<", ">", "<=", ">="};

    const uint32_t segments = 4 + g.below(6);
    for (uint32_t s = 0; s < segments; ++s) {
        switch (g.below(8)) {
        case 0:
        case 1:
            a.bytes(run_of(1 + g.below(6), true));
            break;
        case 2: {  // forward branch over a few instructions
            std::string l = fmt::format("f{}", labels++);
            std::string rhs = g.below(2) ? reg() : std::to_string(g.below(8));
            const uint32_t op = g.below(6);
            const bool sgn = op >= 2 && g.chance(3);  // signed forms only order
            a.line(fmt::format("{} ({} {} {}) goto {}", sgn ? "ifs" : "if", reg(), CMP[op], rhs, l));
            a.bytes(run_of(1 + g.below(4), true));
            a.label(l);
            break;
        }
        case 3: {  // counted loop
            std::string l = fmt::format("l{}", labels++);
            a.line(fmt::format("r7 = {}", 1 + g.below(4)));
            a.label(l);
            a.bytes(run_of(1 + g.below(4), true));
            a.line(fmt::format("if (--r7 != 0) goto {}", l));
            break;
        }
        case 4: {  // countdown loop on itself
            std::string l = fmt::format("s{}", labels++);
            a.line(fmt::format("r7 = {}", 1 + g.below(300)));
            a.label(l);
            a.line(fmt::format("if (--r7 != 0) goto {}", l));
            break;
        }
        case 5: {  // if-block, with an else part most of the time
            const isa::IsaEntry& row = *pool.ifs[g.below(uint32_t(pool.ifs.size()))];
            const uint32_t then_n = 1 + g.below(3), else_n = g.below(4);
            std::vector<Role> roles = roles_of(row);
            std::optional<uint64_t> w = encode_random(g, row, roles);
            if (w) w = testkit::encode_slot(row.block[0], then_n, *w);
            if (w) w = testkit::encode_slot(row.block[1], else_n, *w);
            auto shape = w ? decode_if_block(*w) : std::nullopt;
            if (!shape || shape->then_n != then_n || shape->else_n != else_n) break;
            std::vector<uint8_t> b(row.length);
            for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(*w >> (8 * i));
            a.bytes(b);
            a.bytes(run_of(then_n + else_n, false));
            break;
        }
        case 6: {  // repeat loop
            const isa::IsaEntry* row = isa::find_row("rep_i_i");
            std::vector<uint8_t> body = run_of(1 + g.below(3), false);
            std::vector<int64_t> v{int64_t(body.size()), int64_t(1 + g.below(3))};
            auto w = testkit::encode(*row, v);
            if (!w) break;
            std::vector<uint8_t> b(row->length);
            for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(*w >> (8 * i));
            a.bytes(b);
            a.bytes(body);
            break;
        }
        default: {  // call
            std::string l = fmt::format("fn{}", functions.size());
            a.line("call " + l);
            functions.push_back(run_of(1 + g.below(4), true));
            break;
        }
        }
    }
    a.line("goto r14");
    for (size_t i = 0; i < functions.size(); ++i) {
        a.label(fmt::format("fn{}", i));
        a.bytes(functions[i]);
        a.line("rts");
    }
    return a.assemble();
}

// A core that keeps the decode caches and the block store of `old`.
Cpu fresh_core(uint32_t pc, Cpu& old) {
    Cpu c(pc);
    c.hot_ops.swap(old.hot_ops);
    c.lines.swap(old.lines);
    c.blocks = std::move(old.blocks);
    c.block_count = old.block_count;
    return c;
}

void expect_same(const Cpu& want, const Cpu& got, const ChipBus& wbus, const ChipBus& gbus, const std::string& what) {
    EXPECT_EQ(got.r, want.r) << what;
    EXPECT_EQ(got.flags, want.flags) << what;
    EXPECT_EQ(got.sp, want.sp) << what;
    EXPECT_EQ(got.pc, want.pc) << what;
    EXPECT_EQ(got.rets, want.rets) << what;
    EXPECT_EQ(got.executed, want.executed) << what;
    EXPECT_EQ(got.held_pair, want.held_pair) << what;
    EXPECT_EQ(got.redirects, want.redirects) << what;
    EXPECT_EQ(got.loop_end, want.loop_end) << what;
    EXPECT_TRUE(gbus.ram == wbus.ram) << what;
}

}  // namespace

// ---------------------------------------------------------------- the same results as single steps

TEST(FastLoop, RandomProgramsGiveTheResultsOfSingleSlowSteps) {
    const Pool& pool = Pool::get();
    ASSERT_GT(pool.plain.size(), 100u);
    ASSERT_GT(pool.quiet.size(), 20u);
    ASSERT_GT(pool.heads.size(), 20u);
    ASSERT_GT(pool.pairing_heads.size(), 10u);
    ASSERT_GT(pool.slow_heads.size(), 20u);
    ASSERT_FALSE(pool.ifs.empty());
    struct Mode {
        const char* what;
        uint32_t base;
        bool probing;
    } modes[] = {
        {"flash", FLASH, false},
        {"RAM", RAM + 0x10000, false},
        {"flash, probing", FLASH + 0x80000, true},
    };
    for (const Mode& m : modes) {
        ChipBus fbus, sbus;
        Cpu fast_prev(m.base), slow_prev(m.base);
        for (uint32_t seed = 1; seed <= 100; ++seed) {
            const uint32_t base = m.base + (seed - 1) * 0x800;
            Gen g(seed * 7919 + m.base);
            const std::vector<uint8_t> img = random_program(g, base);
            ASSERT_LT(img.size(), 0x800u);
            for (ChipBus* b : {&fbus, &sbus}) {
                std::fill(b->ram.begin(), b->ram.end(), 0);
                b->load(base, img);
            }
            Cpu slow = fresh_core(base, slow_prev), fast = fresh_core(base, fast_prev);
            Gen a(seed), b(seed);
            set_regs(slow, a);
            set_regs(fast, b);
            slow.force_slow = true;
            const std::string what = fmt::format("{} seed {}", m.what, seed);
            std::string err = step_to_halt(slow, sbus);
            ASSERT_EQ(err, "") << what << listing(img, base);
            // Stretches of random budgets, some cut short by the next event, some by a
            // pending interrupt source, some probing at a random address of the program.
            std::mt19937 pick(seed);
            err = run_to_halt(
                fast, fbus,
                [&] {
                    fbus.next_event = pick() % 4 == 0 ? fbus.cycles + 1 + pick() % 24 : NEVER;
                    fbus.pending_irq = pick() % 8 == 0;
                    fast.probe_pc = base + 2 * uint32_t(pick() % (img.size() / 2));
                    return pick() % 2 ? 1 + uint32_t(pick() % 40) : 100000u;
                },
                m.probing);
            ASSERT_EQ(err, "") << what << listing(img, base);
            expect_same(slow, fast, sbus, fbus, what + listing(img, base));
            if (HasFailure()) return;
            slow_prev = std::move(slow);
            fast_prev = std::move(fast);
        }
    }
}

// ---------------------------------------------------------------- pairs

// The tiers a pair can run through, each from pc to HALT.
struct Executor {
    const char* what;
    std::function<std::string(Cpu&, ChipBus&)> run;
};
const std::vector<Executor>& fast_executors() {
    static const std::vector<Executor> list = {
        {"fast loop", [](Cpu& c, ChipBus& b) { return run_to_halt(c, b, [] { return 1000u; }); }},
        {"careful tier",
         [](Cpu& c, ChipBus& b) {
             c.brk_pending = 1;  // the stretch starts careful
             return run_to_halt(c, b, [] { return 1000u; });
         }},
        {"one instruction a stretch", [](Cpu& c, ChipBus& b) { return run_to_halt(c, b, [] { return 1u; }); }},
        {"deadline between the halves",
         [](Cpu& c, ChipBus& b) {
             return run_to_halt(c, b, [&] {
                 b.next_event = b.cycles + 1;
                 return 1000u;
             });
         }},
    };
    return list;
}
const std::vector<Executor>& all_executors() {
    static const std::vector<Executor> list = [] {
        std::vector<Executor> l = fast_executors();
        l.push_back({"single steps", [](Cpu& c, ChipBus& b) { return step_to_halt(c, b); }});
        l.push_back({"slow single steps", [](Cpu& c, ChipBus& b) {
                         c.force_slow = true;
                         return step_to_halt(c, b);
                     }});
        return l;
    }();
    return list;
}

TEST(FastLoop, PairsGiveThePairedResultInEveryTier) {
    struct Case {
        const char* what;
        std::vector<std::string> code;
        std::array<uint32_t, 4> r;  // r0..r3 before
        std::function<void(const Cpu&, const ChipBus&)> check;
    };
    const Case cases[] = {
        {"the second half reads the old value", {"r1 = r2  #", "r2 = r1", "goto r14"}, {0, 1, 2, 0},
         [](const Cpu& c, const ChipBus&) {
             EXPECT_EQ(c.r[1], 2u);
             EXPECT_EQ(c.r[2], 1u);
         }},
        {"both write one register: the head's value stays", {"r1 = r2  #", "r1 = r3", "goto r14"}, {0, 1, 2, 3},
         [](const Cpu& c, const ChipBus&) { EXPECT_EQ(c.r[1], 2u); }},
        {"a head writing the old value still wins", {"r1 = r2  #", "r1 = r3", "goto r14"}, {0, 2, 2, 3},
         [](const Cpu& c, const ChipBus&) { EXPECT_EQ(c.r[1], 2u); }},
        {"a half-register head keeps the other half of the second",
         {"r0.h = r1.l  #", "r0 = r2", "goto r14"},
         {0x11112222, 0x3333ABCD, 0x55556666, 0},
         [](const Cpu& c, const ChipBus&) { EXPECT_EQ(c.r[0], 0xABCD6666u); }},
        {"a branch in the second half is taken, on the old value",
         {"r1 = r2  #", "if (r1 == 7) goto out", "r3 = 1", "out:", "goto r14"},
         {0, 7, 0, 0},
         [](const Cpu& c, const ChipBus&) {
             EXPECT_EQ(c.r[3], 0u);
             EXPECT_EQ(c.r[1], 0u);
         }},
        {"a store in the second half stores the old value", {"r0 = r2  #", "[r10+0] = r0", "goto r14"},
         {5, 0, 9, 0},
         [](const Cpu& c, const ChipBus& b) {
             EXPECT_EQ(b.read32(DATA), 5u);
             EXPECT_EQ(c.r[0], 9u);
         }},
    };
    for (const Case& k : cases) {
        for (const Executor& e : all_executors()) {
            ChipBus bus;
            put(bus, FLASH, k.code);
            Cpu c(FLASH);
            for (size_t i = 0; i < 4; ++i) c.r[i] = k.r[i];
            c.r[10] = DATA;
            c.r[14] = HALT;
            SCOPED_TRACE(std::string(k.what) + " / " + e.what);
            ASSERT_EQ(e.run(c, bus), "");
            k.check(c, bus);
            EXPECT_FALSE(c.held_pair);
            EXPECT_EQ(c.executed, k.code.size() - (k.code.size() == 5 ? 2 : 0));
        }
    }
}

TEST(FastLoop, RawHeadWritingTheOldValueOfItsDestinationStillWins) {
    // rev16 of 0 leaves r1 as it was; the head still counts as writing it.
    for (const Executor& e : fast_executors()) {
        ChipBus bus;
        put(bus, FLASH, {"r1 = rev16(r2)  #", "r1 = r3", "goto r14"});
        Cpu c(FLASH);
        c.r[3] = 5;
        c.r[14] = HALT;
        ASSERT_EQ(e.run(c, bus), "") << e.what;
        EXPECT_EQ(c.r[1], 0u) << e.what;
    }
}

TEST(FastLoop, RawHeadOfRoute40HoldsOneByteOfItsDestination) {
    // No row of the table reaches this route: the head has no effect of its own here, so the
    // held byte keeps its old value while the other three take the second half's.
    ChipBus bus;
    Cpu c(FLASH);
    c.r[3] = 0x11223344;
    const uint32_t raw = (3u << 28) | (2u << 26);  // destination r3, byte 2
    exec_fast_paired(c, bus, mk::raw(40, raw), true, FLASH + 4);
    ASSERT_TRUE(c.held_pair);
    EXPECT_EQ(c.held_pair->masks[3], 0x00FF0000u);
    c.pc = FLASH + 4;
    exec_fast_paired(c, bus, mk::movi(3, 0xAABBCCDD), false, FLASH + 8);
    EXPECT_FALSE(c.held_pair);
    EXPECT_EQ(c.r[3], 0xAA22CCDDu);
}

TEST(CarefulTier, ResultsOfOneOp) {
    constexpr uint32_t P = FLASH + 0x40;
    struct Case {
        const char* what;
        std::function<void(Cpu&)> setup;
        Fast op;
        bool first_half, was_careful, irq_pending;
        CarefulResult want;
        uint32_t want_pc;
    } cases[] = {
        {"nop, nothing pending", [](Cpu&) {}, mk::unit(Kind::Nop), false, false, true, {false, false}, P + 2},
        {"the last redirect resolved, careful before, interrupt pending",
         [](Cpu& c) { c.redirects.push_back({P + 2, P + 10, P - 4}); }, mk::unit(Kind::Nop), false, true, true,
         {false, true}, P + 10},
        {"the same, not careful before", [](Cpu& c) { c.redirects.push_back({P + 2, P + 10, P - 4}); },
         mk::unit(Kind::Nop), false, false, true, {false, false}, P + 10},
        {"a redirect still pending", [](Cpu& c) { c.redirects.push_back({P + 6, P + 10, P - 4}); },
         mk::unit(Kind::Nop), false, true, true, {true, false}, P + 2},
        {"a repeat loop active", [](Cpu& c) { c.loop_end = P + 0x40; }, mk::unit(Kind::Nop), false, false, false,
         {true, false}, P + 2},
        {"a head is held", [](Cpu&) {}, mk::mov(1, 2), true, true, true, {true, false}, P + 2},
        {"a rare kind", [](Cpu& c) { c.r[5] = P + 0x100; }, mk::gotor(5), false, false, false, {false, false},
         P + 0x100},
    };
    for (const Case& k : cases) {
        ChipBus bus;
        bus.pending_irq = k.irq_pending;
        Cpu c(P);
        k.setup(c);
        CarefulResult r = exec_careful(c, bus, k.op, k.first_half, k.was_careful, P + 2);
        EXPECT_EQ(r, k.want) << k.what;
        EXPECT_EQ(c.pc, k.want_pc) << k.what;
        EXPECT_EQ(c.executed, 1u) << k.what;
    }
}

TEST(CarefulTier, PairResultBits) {
    struct Case {
        const char* what;
        bool careful;
        uint32_t left;
        bool deadline_next, irq;
        uint8_t want;
        uint32_t want_pc;
        bool held;
    } cases[] = {
        {"both halves inline", false, 10, false, false, 2, FLASH + 4, false},
        {"both halves inline, interrupt pending", false, 10, false, true, 2 | CAREFUL_LEAVE, FLASH + 4, false},
        {"careful: both through the careful path", true, 10, false, false, 2, FLASH + 4, false},
        {"careful, interrupt pending as it ends", true, 10, false, true, 2 | CAREFUL_LEAVE, FLASH + 4, false},
        {"deadline between the halves", false, 10, true, false, 1 | CAREFUL_CUT | CAREFUL_NEXT, FLASH + 2, true},
        {"no room for the second half", false, 1, false, false, 1 | CAREFUL_NEXT, FLASH + 2, true},
    };
    for (const Case& k : cases) {
        ChipBus bus;
        put(bus, FLASH, {"r1 = r2  #", "r2 = r1", "goto r14"});
        Cpu c(FLASH);
        c.r[1] = 1;
        c.r[2] = 2;
        auto blk = block_at(c, bus, FLASH);
        ASSERT_TRUE(blk && blk->block);
        ASSERT_EQ(c.blocks.ops[blk->first].op.kind, Kind::Swap);
        bus.pending_irq = k.irq;
        bus.cycles = 100;
        if (k.deadline_next) bus.next_event = 101;
        uint8_t r = exec_careful_op(c, bus, blk->first, k.careful, FLASH + 4, k.left);
        EXPECT_EQ(r, k.want) << k.what;
        EXPECT_EQ(c.pc, k.want_pc) << k.what;
        EXPECT_EQ(c.held_pair.has_value(), k.held) << k.what;
        EXPECT_EQ(c.executed, uint64_t(r & CAREFUL_INSNS)) << k.what;
        EXPECT_EQ(bus.cycles, (r & CAREFUL_INSNS) == 2 || k.deadline_next ? 101u : 100u) << k.what;
        if (!k.held) {
            EXPECT_EQ(c.r[1], 2u) << k.what;
            EXPECT_EQ(c.r[2], 1u) << k.what;
        }
    }
}

// ---------------------------------------------------------------- the loop

TEST(FastLoop, CountdownLoopOnItselfRunsItsIterationsAtOnce) {
    constexpr uint32_t LOOP = FLASH + 2, PAST = LOOP + 4;
    struct Case {
        const char* what;
        bool probing;
        bool preceded;      // another instruction runs first in the stretch
        uint32_t budget;
        uint64_t deadline;  // from the start cycle
        StretchOk want;
        uint32_t want_r7, want_pc;
        uint64_t want_cycles;
    } cases[] = {
        // Probing: the stretch ends after the iterations.
        {"ample budget", true, false, 100000, NEVER, {1000, false}, 0, PAST, 999},
        // Plain: it goes on; after an instruction (one tick), the iterations tick 1000 times.
        {"after another instruction", false, true, 100000, NEVER, {1003, false}, 0, HALT, 1 + 1000 + 1},
        {"probing budget 100: 64 kept in hand", true, false, 100, NEVER, {36, false}, 964, LOOP, 35},
        {"plain budget 100", false, false, 100, NEVER, {100, false}, 900, LOOP, 99},
        // 50 iterations fit before the event; the next one's tick reaches it.
        {"next event after 50 cycles", false, false, 100000, 50, {50, true}, 950, LOOP, 50},
    };
    for (const Case& k : cases) {
        ChipBus bus;
        put(bus, FLASH, {"r0 = 1", "loop:", "if (--r7 != 0) goto loop", "goto r14"});
        Cpu c(k.preceded ? FLASH : LOOP);
        c.r[7] = k.preceded ? 1001 : 1000;
        c.r[14] = HALT;
        bus.next_event = k.deadline;
        StretchResult r = k.probing ? run_stretch(c, bus, k.budget) : run_fast(c, bus, k.budget);
        ASSERT_TRUE(r) << k.what;
        EXPECT_EQ(*r, k.want) << k.what;
        EXPECT_EQ(c.r[7], k.want_r7) << k.what;
        EXPECT_EQ(c.pc, k.want_pc) << k.what;
        EXPECT_EQ(bus.cycles, k.want_cycles) << k.what;
        EXPECT_EQ(c.executed, k.want.count) << k.what;
    }
}

TEST(FastLoop, ProbingStopsAtTheProbeInsideABlock) {
    struct Case {
        const char* what;
        uint32_t probe;
        uint32_t want_count, want_pc;
    } cases[] = {
        {"third instruction", FLASH + 4, 2, FLASH + 4},
        {"first instruction: the block runs", FLASH, 5, HALT},
        {"elsewhere: the block runs", FLASH + 0x400, 5, HALT},
    };
    for (const Case& k : cases) {
        ChipBus bus;
        put(bus, FLASH, {"r0 = 1", "r1 = 2", "r2 = 3", "r3 = 4", "goto r14"});
        Cpu c(FLASH);
        c.r[14] = HALT;
        c.probe_pc = k.probe;
        StretchResult r = run_stretch(c, bus, 1000);
        ASSERT_TRUE(r) << k.what;
        EXPECT_EQ(r->count, k.want_count) << k.what;
        EXPECT_EQ(c.pc, k.want_pc) << k.what;
        EXPECT_EQ(c.executed, k.want_count) << k.what;
    }
}

TEST(FastLoop, ClockTicksOncePerInstructionAfterTheFirst) {
    ChipBus bus;
    put(bus, FLASH, {"r0 = 1", "r1 = 2", "r2 = 3", "r3 = 4", "r4 = 5", "goto r14"});
    struct Case {
        uint64_t deadline;
        StretchOk want;
        uint32_t want_pc;
    } cases[] = {
        {NEVER, {6, false}, HALT},
        {3, {3, true}, FLASH + 6},  // the fourth instruction's tick reaches the deadline
        {0, {1, true}, FLASH + 2},  // the first instruction runs whatever the deadline
    };
    for (const Case& k : cases) {
        Cpu c(FLASH);
        c.r[14] = HALT;
        bus.cycles = 0;
        bus.next_event = k.deadline;
        StretchResult r = run_fast(c, bus, 1000);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, k.want) << k.deadline;
        EXPECT_EQ(c.pc, k.want_pc) << k.deadline;
        EXPECT_EQ(bus.cycles, k.deadline == NEVER ? 5u : std::max<uint64_t>(k.deadline, 1)) << k.deadline;
    }
}

TEST(FastLoop, StopBetweenTheHalvesOfAnOrderedPairOwesABreak) {
    ChipBus bus;
    put(bus, FLASH, {"r0 = 1", "r3 = r1  #", "r4 = r5", "goto r14"});
    Cpu c(FLASH);
    c.r[1] = 7;
    c.r[5] = 9;
    c.r[14] = HALT;
    auto blk = block_at(c, bus, FLASH);
    ASSERT_TRUE(blk && blk->block);
    ASSERT_TRUE(c.blocks.ops[blk->first + 1].paired);
    bus.next_event = 2;  // the tick before the second half
    StretchResult r = run_fast(c, bus, 1000);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (StretchOk{2, true}));
    EXPECT_EQ(c.pc, FLASH + 4);
    EXPECT_EQ(c.brk_pending, 1u);
    EXPECT_FALSE(c.plain_state());
    // The next stretch starts careful and clears it.
    bus.next_event = NEVER;
    r = run_fast(c, bus, 1000);
    ASSERT_TRUE(r);
    EXPECT_EQ(c.brk_pending, 0u);
    EXPECT_EQ(c.r[3], 7u);
    EXPECT_EQ(c.r[4], 9u);
    EXPECT_EQ(c.pc, HALT);
}

TEST(FastLoop, StoreIntoRamCodeEndsTheBlockOfRamCodeOnly) {
    for (uint32_t at : {RAM + 0x200, FLASH}) {
        ChipBus bus;
        const uint32_t other = RAM + 0x600;
        put(bus, other, {"r5 = 5", "rts"});
        put(bus, at, {"[r10+0] = r0", "r1 = 1", "goto r14"});
        Cpu c(at);
        ASSERT_TRUE(block_at(c, bus, other));  // its words now hold code
        c.r[0] = bus.read32(other);            // the same bytes: the generation moves all the same
        c.r[10] = other;
        c.r[14] = HALT;
        const uint64_t gen = bus.generation;
        StretchResult r = run_fast(c, bus, 1000);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->count, 3u);
        EXPECT_NE(bus.generation, gen);
        EXPECT_EQ(c.r[1], 1u);
        // Leaving the block after the store builds a block where it went on.
        bool split = false;
        for (const Block& b : c.blocks.records) split = split || b.start == at + 4;
        EXPECT_EQ(split, at != FLASH) << std::hex << at;
    }
}

TEST(FastLoop, StoreIntoTheRunningBlockRunsTheNewCode) {
    // Each pass rewrites the instruction at "patch", in the block that runs, alternating
    // between two operations.
    const uint32_t at = RAM + 0x300;
    auto word = [](const char* line) {
        auto b = assemble(RAM, {line});
        return uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
    };
    const uint32_t XOR = word("r3 = r3 ^ r4"), OR = word("r3 = r3 | r5");
    testkit::Assembler a(at);
    a.label("loop");
    a.line("[r10+0] = r0");
    a.line("r0 = r0 ^ r2");
    a.label("patch");
    a.line("r3 = r3 ^ r4");
    a.line("if (--r7 != 0) goto loop");
    a.line("goto r14");
    const std::vector<uint8_t> img = a.assemble();
    uint32_t want = 1;
    for (int i = 0; i < 6; ++i) want = i % 2 == 0 ? (want | 0x100) : (want ^ 0x100);  // stale code gives 0x101
    std::vector<Executor> executors = {
        {"fast loop", [](Cpu& c, ChipBus& b) { return run_to_halt(c, b, [] { return 1000u; }); }},
        {"short stretches",
         [](Cpu& c, ChipBus& b) {
             uint32_t n = 0;
             return run_to_halt(c, b, [&] { return 1 + n++ % 3; });
         }},
        {"slow single steps",
         [](Cpu& c, ChipBus& b) {
             c.force_slow = true;
             return step_to_halt(c, b);
         }},
    };
    for (const Executor& e : executors) {
        ChipBus bus;
        bus.load(at, img);
        Cpu c(at);
        c.r[0] = OR;
        c.r[2] = XOR ^ OR;
        c.r[3] = 1;
        c.r[4] = 0x100;
        c.r[5] = 0x100;
        c.r[7] = 6;
        c.r[10] = a.address_of("patch");
        c.r[14] = HALT;
        ASSERT_EQ(e.run(c, bus), "") << e.what;
        EXPECT_EQ(c.r[3], want) << e.what;
        EXPECT_EQ(c.executed, 6u * 4 + 1) << e.what;
    }
}

TEST(FastLoop, LeavingThePcWindowsEndsOneStretch) {
    ChipBus bus;
    put(bus, FLASH, {"r0 = 1", "goto r14"});
    Cpu c(FLASH);
    c.r[14] = HALT;
    c.pc_windows = std::array<uint32_t, 4>{RAM, RAM + 0xFFFF, RAM + 0x20000, RAM + 0x2FFFF};
    StretchResult r = run_fast(c, bus, 100);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (StretchOk{0, false}));
    EXPECT_TRUE(c.left_window);
    EXPECT_TRUE(c.outside_window);
    EXPECT_EQ(c.pc, FLASH);
    c.left_window = false;
    r = run_fast(c, bus, 100);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->count, 2u);
    EXPECT_FALSE(c.left_window);
    EXPECT_EQ(c.pc, HALT);
}

TEST(FastLoop, BlockErrorStopsWithPcAndCountUpToDate) {
    ChipBus bus;
    testkit::Assembler a(FLASH);
    a.line("r0 = 1");
    a.line("goto next");
    a.line("r9 = 9");
    a.label("next");
    bus.load(FLASH, a.assemble());
    const uint32_t next = a.address_of("next");
    const uint8_t bad[] = {0x12, 0, 0, 0, 0, 0};  // no row decodes it
    bus.load(next, bad);
    Cpu c(FLASH);
    StretchResult r = run_fast(c, bus, 1000);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().get_if<CoreError::Decode>(), nullptr);
    EXPECT_EQ(c.pc, next);
    EXPECT_EQ(c.executed, 2u);
}

TEST(FastLoop, TimedFormChargesTheCostOfEachOp) {
    struct Case {
        const char* what;
        std::vector<std::string> code;
        uint32_t r7;
        uint64_t want_cycles;
        uint32_t want_count;
    } cases[] = {
        // Two moves (5 each) and a backward jump (38): ticks between them and cost - 1 each.
        {"straight run", {"r0 = r1", "r2 = r3", "goto r14"}, 0, 2 + 4 + 4 + 37, 3},
        // The countdown loop steps: nine taken to its own address (not below it: 52), one
        // falling through (7), then the jump.
        {"countdown loop", {"loop:", "if (--r7 != 0) goto loop", "goto r14"}, 10, 10 + 9 * 51 + 6 + 37, 11},
    };
    for (const Case& k : cases) {
        ChipBus bus;
        put(bus, FLASH, k.code);
        Cpu c(FLASH);
        c.timing = true;
        c.r[7] = k.r7;
        c.r[14] = HALT;
        StretchResult r = run_fast(c, bus, 1000);
        ASSERT_TRUE(r) << k.what;
        EXPECT_EQ(r->count, k.want_count) << k.what;
        EXPECT_EQ(bus.cycles, k.want_cycles) << k.what;
        EXPECT_EQ(c.pc, HALT) << k.what;
    }
}
