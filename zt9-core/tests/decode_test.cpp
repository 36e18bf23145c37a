// The decoding layer: decoded instructions, the records of the routes, routes and flag predicates.
#include <gtest/gtest.h>

#include "zt9/core/decode.hpp"
#include "zt9/testkit/examples.hpp"

#include <map>
#include <set>
#include <string>

using namespace zt9;
using namespace zt9::core;

namespace {

uint64_t window_of(std::string_view hex) {
    uint64_t w = 0;
    unsigned n = 0;
    for (size_t i = 0; i < hex.size(); i += 3)
        w |= uint64_t(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)) << (8 * n++);
    return w;
}

// The bytes of the example that the maker's disassembler printed as `text`.
uint64_t example(std::string_view text, std::string_view form = {}) {
    for (const auto& ex : testkit::examples())
        if (ex.text == text && (form.empty() || ex.form == form)) return window_of(ex.bytes);
    ADD_FAILURE() << "no example prints as " << text;
    return 0;
}

uint16_t route_at(uint64_t w) {
    auto d = decode_any(w, 0x2000000);
    EXPECT_TRUE(d.has_value());
    if (!d) return 0xFFFF;
    std::optional<Alu4> a;
    std::optional<BitTest> b;
    if (d->row->length == 4) a = decode_alu4(w);
    if (d->row->name.substr(0, 2) == "if") b = decode_bittest(w, *d->row);
    return route_of(*d, a, b);
}

}  // namespace

TEST(DecodeAny, UnknownWordsGiveTheDecoderErrorWithTheWindowCutTo48Bits) {
    auto d = decode_any(0x0012, 0x2000000);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().debug(), "UnknownInstruction { raw: 0x000000000012, addr: 0x02000000 }");
    auto hi = decode_any(0xABCD000000000012ull, 0x1234);
    ASSERT_FALSE(hi.has_value());
    EXPECT_EQ(hi.error().raw, 0x12u);
    EXPECT_EQ(hi.error().debug(), "UnknownInstruction { raw: 0x000000000012, addr: 0x00001234 }");
}

TEST(DecodeAny, CachedDecodeSharesOneEntryForWindowsEqualInTheirLow48Bits) {
    uint64_t w = example("r0 = r0 + r0 (f)");
    auto a = isa::decode_win_cached(w, 0);
    size_t n = isa::decode_cache_size();
    auto b = isa::decode_win_cached(w | 0x1234ull << 48, 0x99);
    EXPECT_EQ(isa::decode_cache_size(), n);
    EXPECT_EQ(a.row, b.row);
    EXPECT_EQ(b.window, w | 0x1234ull << 48);
    EXPECT_EQ(b.addr, 0x99u);
}

TEST(Routes, EveryExampleGetsARouteAndNoneOfThe33To38Routes) {
    std::map<uint16_t, std::set<std::string>> by_route;
    for (const auto& ex : testkit::examples()) {
        uint16_t r = route_at(window_of(ex.bytes));
        ASSERT_LE(r, 41) << ex.text;
        by_route[r].insert(std::string(ex.form));
    }
    // Routes 33 and 35-38 belong to names no row of the table has; route 34 is the 16-bit
    // saturation, which the pre-decoder turns into its own operation.
    for (uint16_t r : {33, 35, 36, 37, 38}) EXPECT_EQ(by_route.count(r), 0u) << r;
    EXPECT_EQ(by_route[34], (std::set<std::string>{"sat16.s.rr", "sat16.s.rr.p", "sat16.u.rr", "sat16.u.rr.p"}));
}

TEST(Routes, NamedAndPatternedFormsTakeTheirRoutes) {
    struct Case {
        const char* text;
        uint16_t route;
    } cases[] = {
        {"if ((r0 & r0) == 0) goto 0", 0},
        {"if ((r0 & 1) != 0) goto 0", 0},
        {"[r0+0] += r0", 1},
        {"nop", 2},
        {"csync", 2},
        {"sti r0", 2},
        {"lockset", 3},
        {"r0 = 255", 4},
        {"r0 = 0x0", 8},
        {"[r0+0] |= r0", 9},
        {"r0 = r0 >> 32", 10},
        {"if (r0 < r0) goto 0", 13},
        {"iff (r0 > r0) goto 0", 13},
        {"if (r0 == r0) {", 14},
        {"r0 = r0.b0 (u)", 15},
        {"r1_r0 = d[r0+0]", 16},
        {"r0 = [++r0=0]", 18},
        {"r0 = b[r0++=-1] (s)", 19},
        {"r0 = [r0+r0]", 20},
        {"r1_r0 <<= r0", 21},
        {"r0 = rev8(r0)", 22},
        {"testset b[r0]", 23},
        {"ifeq goto 0", 24},
        {"[--sp] = {rets, r3-r0}", 26},
        {"{rets, r3-r0} = [sp++]", 27},
        {"{pc, r3-r0} = [sp++]", 28},
        {"rep 2 r0 {", 29},
        {"r0 = r0 + r0", 30},
        {"r0 = r0 + r0 (f)", 31},
        {"r0 = [++r0=r0]", 32},
        {"r0 = sat16(r0) (s)", 34},
    };
    for (const Case& c : cases) EXPECT_EQ(route_at(example(c.text)), c.route) << c.text;
    EXPECT_EQ(route_at(example("r0 = b[r0+-1] (u)", "ld.bu.l")), 17);
    EXPECT_EQ(route_at(example("r0 = [r0++=-4]", "ld.w.pin.l")), 19);
    struct Named {
        const char* name;
        uint16_t route;
    } named[] = {
        {"sp_mov_i", 5}, {"ssp_mov_i", 6}, {"usp_mov_i", 7}, {"if_r_eq_i_goto_i_l4", 11},
        {"if_r_eq_i_goto_i_l6", 12}, {"call_i", 30}, {"ifs_r_lt_r_goto_i_3", 13},
    };
    for (const Named& n : named) {
        const isa::IsaEntry* row = isa::find_row(n.name);
        ASSERT_NE(row, nullptr) << n.name;
        EXPECT_EQ(route_at(row->value), n.route) << n.name;
    }
}

TEST(Routes, RulesThatDependOnlyOnNamesAndRecords) {
    const isa::IsaEntry* base = isa::find_row("r_i_add_r");
    ASSERT_NE(base, nullptr);
    uint64_t w = base->value;
    auto with_name = [&](const char* name) {
        static isa::IsaEntry row;
        row = *base;
        row.name = name;
        return route_of(Decoded{&row, w, 0}, std::nullopt, std::nullopt);
    };
    // Both records present: the bit test wins.
    Alu4 a{1, 4, Op::Add, OPND_REG, 2, 4};
    BitTest b{OPND_REG, 1, 0, 2, 8, true};
    EXPECT_EQ(route_of(Decoded{base, w, 0}, a, b), 0);
    EXPECT_EQ(with_name("sp_mov_rets_r_7"), 26);
    EXPECT_EQ(with_name("rets_r_8_mov_sp"), 27);
    EXPECT_EQ(with_name("xyz"), 30);
    EXPECT_EQ(with_name("fpu_xyz"), 31);
    EXPECT_EQ(with_name("sp_load_craw"), 37);
    // An if-block head name with "goto" in it never takes the if-block route.
    for (const isa::IsaEntry& e : isa::table()) {
        if (e.name.substr(0, 2) != "if" || e.name.find("goto") == std::string_view::npos) continue;
        EXPECT_NE(route_at(e.value), 14) << e.name;
    }
}

TEST(Records, BitTestBranch) {
    auto check = [](const char* text, BitTest want) {
        uint64_t w = example(text);
        auto d = decode_any(w, 0);
        ASSERT_TRUE(d);
        auto b = decode_bittest(w, *d->row);
        ASSERT_TRUE(b) << text;
        EXPECT_EQ(*b, want) << text;
    };
    check("if ((r0 & 2147483648) == 0) goto 0", {OPND_IMM, 0, 0x80000000u, 0, 0, false});
    check("if ((r0 & 1) != 0) goto -2", {OPND_IMM, 0, 1, 0, -2, true});
    // Compares that are not bit tests have no record.
    uint64_t w = example("if (r0 == 0) goto 0");
    EXPECT_FALSE(decode_bittest(w, *decode_any(w, 0)->row));
}

TEST(Records, CompareBranchFamiliesMatchTheComparison) {
    struct Case {
        const char* text;
        uint8_t fam;
        bool negate;
    } cases[] = {
        {"if (r0 == r0) goto 0", 0, false},  {"if (r0 != r0) goto 0", 0, true},
        {"if (r0 >= r0) goto 0", 1, false},  {"if (r0 < r0) goto 0", 1, true},
        {"if (r0 > r0) goto 0", 4, false},   {"if (r0 <= r0) goto 0", 4, true},
        {"ifs (r0 >= r0) goto 0", 5, false}, {"ifs (r0 < r0) goto 0", 5, true},
        {"ifs (r0 > r0) goto 0", 6, false},  {"ifs (r0 <= r0) goto 0", 6, true},
        {"iff (r0 == r0) goto 0", 8, false}, {"iff (r0 u!= r0) goto 0", 8, true},
        {"iff (r0 < r0) goto 0", 9, false},  {"iff (r0 u>= r0) goto 0", 9, true},
        {"iff (r0 > r0) goto 0", 12, false}, {"iff (r0 u<= r0) goto 0", 12, true},
    };
    for (const Case& c : cases) {
        uint64_t w = example(c.text);
        auto d = decode_any(w, 0);
        ASSERT_TRUE(d);
        auto r = decode_cmp_rr_branch(w, d->row->length);
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(r->fam, c.fam) << c.text;
        EXPECT_EQ(r->negate, c.negate) << c.text;
        // The condition the family names is the one the text prints, for values on both sides.
        for (auto [x, y] : {std::pair<uint32_t, uint32_t>{1, 2}, {2, 1}, {5, 5}, {0xFFFFFFFF, 1}}) {
            std::string t = c.text;
            if (t.rfind("iff", 0) == 0) break;
            bool is_signed = t.rfind("ifs", 0) == 0;
            int64_t a = is_signed ? int64_t(int32_t(x)) : int64_t(x), b = is_signed ? int64_t(int32_t(y)) : int64_t(y);
            bool want = t.find("== ") != std::string::npos   ? a == b
                        : t.find("!= ") != std::string::npos ? a != b
                        : t.find(">= ") != std::string::npos ? a >= b
                        : t.find("<= ") != std::string::npos ? a <= b
                        : t.find("> ") != std::string::npos  ? a > b
                                                             : a < b;
            EXPECT_EQ(cmp_cond(r->fam, r->negate, x, y), want) << c.text << " " << x << " " << y;
        }
    }
    // A 4-byte compare is not a 6-byte one.
    EXPECT_FALSE(decode_cmp_rr_branch(example("if (r0 == r0) goto 0"), 6));
}

TEST(Records, IfBlockShapes) {
    // "if (r15 == r0) {" with its then/else counts taken from the head's fields.
    uint64_t w = example("if (r0 == r0) {");
    auto s = decode_if_block(w);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->fam, 0);
    EXPECT_FALSE(s->negate);
    EXPECT_EQ(s->rk, OPND_REG);
    const isa::IsaEntry* row = decode_any(w, 0)->row;
    ASSERT_EQ(row->block.size(), 2u);
    EXPECT_EQ(s->then_n, row->block[0].value(w));
    EXPECT_EQ(s->else_n, row->block[1].value(w));
    EXPECT_GE(s->then_n, 1);
    // Float heads the chip runs as a register bit test.
    auto f = decode_if_block(example("iff (r0 != r0) {"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->fam, FAM_BITTEST);
    EXPECT_TRUE(f->negate);
    auto bt = decode_if_block(example("if ((r0 & r0) == 0) {"));
    ASSERT_TRUE(bt);
    EXPECT_EQ(bt->fam, FAM_BITTEST);
    EXPECT_FALSE(bt->negate);
    // The unnamed conditions of the register heads run as the bit test "== 0".
    for (const isa::IsaEntry& e : isa::table()) {
        if (e.canon != "if (R ?? R) {") continue;
        auto u = decode_if_block(e.value);
        ASSERT_TRUE(u) << e.name;
        EXPECT_EQ(u->fam, FAM_BITTEST) << e.name;
        EXPECT_FALSE(u->negate) << e.name;
    }
    // Not a head.
    EXPECT_FALSE(decode_if_block(example("if (r0 == r0) goto 0")));
}

TEST(Records, IncrementMemoryForms) {
    struct Case {
        const char* text;
        IncMem want;
    } cases[] = {
        // base, reg, width, signed, store, high, pre, writeback, inc_reg, inc
        {"r0 = [r0++=-4]", {0, 0, 4, false, false, false, false, true, false, -4}},
        {"r0 = h[++r0=-2] (s)", {0, 0, 2, true, false, false, true, true, false, -2}},
        {"h[++r0=-2] = r0.h", {0, 0, 2, false, true, true, true, true, false, -2}},
        {"r0 = [r0+-4]", {0, 0, 4, false, false, false, true, false, false, -4}},
        {"r15 = b[++r0=r0] (u)", {0, 15, 1, false, false, false, true, true, true, 0}},
    };
    for (const Case& c : cases) {
        auto m = decode_inc_mem(example(c.text));
        ASSERT_TRUE(m) << c.text;
        EXPECT_EQ(*m, c.want) << c.text;
    }
    EXPECT_FALSE(decode_inc_mem(example("r0 = r0 + r0")));
}

TEST(Records, MemoryIncrement) {
    auto a = decode_alu4(example("[r0+-4] -= r0"));
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (Alu4{0, -4, Op::Sub, OPND_REG, 0, 4}));
    auto b = decode_alu4(example("[r0+0] += 0x1FE"));
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, (Alu4{0, 0, Op::Add, OPND_IMM, 0x1FE, 4}));
    EXPECT_FALSE(decode_alu4(example("[r0+0] |= r0")));
    EXPECT_FALSE(decode_alu4(example("r0 = r0 + r0")));
}

TEST(Flags, ReadersAndProducers) {
    auto reads = [](const char* text) { return flags_read(*decode_any(example(text), 0)); };
    EXPECT_NE(reads("ifeq goto 0"), 0);
    EXPECT_NE(reads("ifcs goto 0"), 0);
    EXPECT_EQ(reads("r0 = r0 + r0 + c") & 2, 2);
    EXPECT_NE(reads("[--sp] = {psr, sr4, rets, retx, rete, reti}"), 0);
    EXPECT_EQ(reads("r0 = r0 + r0"), 0);
    EXPECT_EQ(reads("{psr, sr4, rets, retx, rete, reti} = [sp++]"), 0);
    EXPECT_TRUE(is_flag_producer("R = R + R"));
    EXPECT_TRUE(is_flag_producer("R += R"));
    EXPECT_FALSE(is_flag_producer("R = R & R"));
    EXPECT_FALSE(is_flag_producer("R = R * R"));
    EXPECT_FALSE(is_flag_producer("goto #i"));
}

TEST(Canon, PairedFormsShareTheKeyOfTheirPlainForm) {
    for (const isa::IsaEntry& e : isa::table()) {
        EXPECT_NE(e.canon.back(), '#') << e.name;
        bool paired = e.syntax.size() >= 2 && e.syntax.substr(e.syntax.size() - 2) == " #";
        if (paired) {
            EXPECT_EQ(e.canon, e.syntax.substr(0, e.syntax.size() - 2)) << e.name;
        } else {
            EXPECT_EQ(e.canon, e.syntax) << e.name;
        }
    }
}
