// The window decoder's search rules and the operand kinds.
#include <gtest/gtest.h>

#include "zt9/isa.hpp"

using namespace zt9::isa;

namespace {
IsaEntry row(std::string_view name, uint64_t mask, uint64_t value, uint8_t len,
             std::span<const uint64_t> exact = {}) {
    IsaEntry e{};
    e.name = name;
    e.mask = mask;
    e.value = value;
    e.length = len;
    e.exact = exact;
    return e;
}
SlotSpec spec(std::initializer_list<BitRange> r, uint8_t kind, int32_t scale = 1, int32_t bias = 0) {
    SlotSpec s{};
    size_t i = 0;
    for (BitRange b : r) s.range_store[i++] = b;
    s.nranges = uint8_t(r.size());
    s.kind = kind;
    s.scale = scale;
    s.bias = bias;
    return s;
}
}  // namespace

TEST(DecodeIn, SearchRulesOverAFixtureTable) {
    static const uint64_t exact_b[] = {0x1234};
    const IsaEntry fpu[] = {row("fpu_x", 0xFFFF, 0xE53F, 4)};
    const IsaEntry branch[] = {row("ifeq_goto_i", 0xFFFF, 0xE840, 4)};
    const IsaEntry main[] = {
        row("broad", 0xFF00, 0x1200, 2),
        row("later_exact", 0xFFF0, 0x1230, 2, exact_b),
        row("r_mov_i_l2", 0xc040, 0x40, 2),
        row("nop", 0xFFFF, 0, 2),
    };
    const IsaEntry fallback = row("pair_mem_any", 0xfff0, 0xec50, 4);
    Regions t{fpu, branch, main, &fallback};
    EXPECT_EQ(decode_in(t, 0xE53F, 0).row->name, "fpu_x");
    EXPECT_EQ(decode_in(t, 0xE840, 0).row->name, "ifeq_goto_i");
    // The first match wins unless a later match lists the window among its exact encodings.
    EXPECT_EQ(decode_in(t, 0x1235, 0).row->name, "broad");
    EXPECT_EQ(decode_in(t, 0xFFFF00001234ull, 0).row->name, "later_exact");
    // "r_mov_i_l2" is admitted only for its two patterns; passed over, a window decodes as "nop".
    EXPECT_EQ(decode_in(t, 0x14C3, 0).row->name, "r_mov_i_l2");
    EXPECT_EQ(decode_in(t, 0x2040, 0).row->name, "r_mov_i_l2");
    EXPECT_EQ(decode_in(t, 0x0040, 0).row->name, "nop");
    // Pair memory words that match no row; anything else matches nothing.
    EXPECT_EQ(decode_in(t, 0xEC5A, 0).row->name, "pair_mem_any");
    EXPECT_EQ(decode_in(t, 0x8000, 7).row, nullptr);
    EXPECT_EQ(decode_in(t, 0x8000, 7).addr, 7u);
}

TEST(DecodeWin, PairMemoryWordsOutsideEveryFormFallBack) {
    // Bit 28 is fixed clear in every pair memory form at 0xEC50..0xEC5F.
    DecodedWin d = decode_win(0x1000EC50, 0);
    ASSERT_NE(d.row, nullptr);
    EXPECT_EQ(d.row->name, "pair_mem_any");
    EXPECT_EQ(d.row->syntax, "d[R] (pair) = R");
    EXPECT_EQ(decode_win(0x0012, 0).row, nullptr);
}

TEST(SlotSpec, Kinds) {
    struct Case {
        SlotSpec s;
        uint64_t window;
        int64_t want;
    } cases[] = {
        {spec({{0, 3}}, 0), 0xF5, 5},
        {spec({{0, 2}, {7, 7}}, 0), 0x85, 13},                 // pieces joined low first
        {spec({{0, 3}}, 1, 2), 0xF, -2},                        // sign-extended, scaled
        {spec({{17, 43}}, 1, 2), 0x0FFFFFFEull << 16, -2},
        {spec({{17, 43}}, 1, 2), 0x07FFFFFEull << 16, 0x3FFFFFF * 2},
        {spec({{0, 2}}, 2, 1, -8), 0x3, 11},                    // raw - bias
        {spec({{0, 3}}, 3), 0x7, 7},
        {spec({{0, 1}}, 4, -4, -2), 0x1, -2},                   // raw * scale - bias
        {spec({}, 5, 1, 16), 0xFFFF, 16},                       // constant
        {spec({{0, 4}}, 6), 0x0, 32},
        {spec({{0, 4}}, 6), 0x7, 7},
        {spec({{0, 4}}, 7), 31, int64_t(0x80000000u)},
        {spec({{0, 4}}, 8), 0, int64_t(0xFFFFFFFEu)},
        {spec({{16, 27}}, 9), 0x03AB0000, int64_t(0xABABABABu)},
        {spec({{16, 27}}, 9), 0x01AB0000, int64_t(0x00AB00ABu)},
        {spec({{16, 27}}, 9), 0x02AB0000, int64_t(0xAB00AB00u)},
        {spec({{16, 27}}, 9), 0x00AB0000, 0xAB},
        {spec({{16, 27}}, 9), 0x04000000, int64_t(0x80000000u)}, // 0x80 rotated right by 8
        {spec({{16, 27}}, 9), 0x0FFF0000, 0x1FE},
        {spec({{16, 27}}, 10), 0x0FFF0000, int64_t(0xFFFFFE01u)},
        {spec({}, 0), 0xFFFF, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.s.value(c.window), c.want) << std::hex << c.window;
}
