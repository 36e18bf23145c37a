// Shift and rotate counts taken from a register: only the low 8 bits count and a count above
// the width acts as the width, in every form that takes one and in every tier (slow single
// steps, single steps, the block loop and the careful tier). The expected results come from
// a wide-arithmetic model of each family; the chip's own recorded cases are checked exactly.
#include "tiers.hpp"
#include "zt9/core/helpers.hpp"
#include "zt9/testkit/assembler.hpp"
#include "zt9/testkit/chip_bus.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zt9::core {
namespace {

using testkit::ChipBus;
using tiertest::DATA;
using tiertest::Tier;
using tiertest::TierRig;
using tiertest::tiers;

constexpr uint32_t N = PSR_N, Z = PSR_Z, C = PSR_C, V = PSR_V;

constexpr uint32_t COUNTS[] = {0, 1, 31, 32, 33, 0xFF, 0x100, 0x105, 0xFFFFFFFF};

// ---------------------------------------------------------------- the model

// The state a case sees and leaves: r0..r3, the word at DATA and the flags.
struct State {
    uint32_t r0 = 0, r1 = 0, r2 = 0, r3 = 0;
    uint32_t mem = 0;
    uint32_t flags = 0;
    bool operator==(const State&) const = default;
};

std::string show(const State& s) {
    return fmt::format("r0 {:#x} r1 {:#x} r2 {:#x} r3 {:#x} [DATA] {:#x} flags {:#x}", s.r0, s.r1, s.r2, s.r3, s.mem,
                       s.flags);
}

uint32_t count32(uint32_t t) { return std::min<uint32_t>(t % 256, 32); }
uint32_t count64(uint32_t t) { return std::min<uint32_t>(t % 256, 64); }

uint32_t nz(uint32_t v) { return (v == 0 ? Z : 0) | (v >> 31 ? N : 0); }
uint32_t with_c(uint32_t flags, bool c) { return (flags & ~C) | (c ? C : 0); }

enum class Sh { Lsl, Shl3, Lsr, Asr };

// A word shifted by n (0..32) and the last bit shifted out, in 64-bit arithmetic.
struct Shifted {
    uint32_t value;
    bool c;
};
Shifted shift32(Sh op, uint32_t v, uint32_t n) {
    const int64_t sv = int32_t(v);
    switch (op) {
    case Sh::Lsl: return {uint32_t(uint64_t(v) << n), bool(((uint64_t(v) << n) >> 32) & 1)};
    case Sh::Shl3: {
        const int64_t wide = sv * (int64_t(1) << n);
        const int64_t sat = std::clamp<int64_t>(wide, INT32_MIN, INT32_MAX);
        return {uint32_t(sat), bool(((uint64_t(v) << n) >> 32) & 1)};
    }
    case Sh::Lsr: {
        const uint64_t x = (uint64_t(v) << 32) >> n;
        return {uint32_t(x >> 32), bool((x >> 31) & 1)};
    }
    default: {
        const int64_t x = (sv * (int64_t(1) << 32)) >> n;
        return {uint32_t(uint64_t(x) >> 32), bool((uint64_t(x) >> 31) & 1)};
    }
    }
}

// Flags of a word shift: N and Z from the result, C the last bit out (kept for 0), V kept.
void word_shift(State& s, uint32_t& dst, Sh op, uint32_t v, uint32_t t) {
    const uint32_t n = count32(t);
    const Shifted r = n == 0 ? Shifted{v, (s.flags & C) != 0} : shift32(op, v, n);
    dst = r.value;
    s.flags = nz(r.value) | (r.c ? C : 0) | (s.flags & V);
}

__extension__ using u128 = unsigned __int128;
__extension__ using i128 = __int128;

uint64_t pair_of(const State& s) { return uint64_t(s.r1) << 32 | s.r0; }
void set_pair(State& s, uint64_t v) {
    s.r0 = uint32_t(v);
    s.r1 = uint32_t(v >> 32);
}

// A pair shifted by its register count (above 64 acts as 64); only C is written.
void pair_shift(State& s, Sh op, uint32_t t) {
    const uint32_t n = count64(t);
    if (n == 0) return;
    const uint64_t v = pair_of(s);
    uint64_t res;
    bool c;
    if (op == Sh::Lsl || op == Sh::Shl3) {
        const u128 x = u128(v) << n;
        res = uint64_t(x);
        c = uint64_t(x >> 64) & 1;
        if (op == Sh::Shl3) {
            const i128 wide = i128(int64_t(v)) * (i128(1) << n);
            const i128 lo = i128(INT64_MIN), hi = i128(INT64_MAX);
            res = uint64_t(wide < lo ? lo : wide > hi ? hi : wide);
        }
    } else {
        const u128 x = op == Sh::Asr ? u128(i128(int64_t(v)) * (i128(1) << 64) >> n) : (u128(v) << 64) >> n;
        res = uint64_t(x >> 64);
        c = uint64_t(x >> 63) & 1;
    }
    set_pair(s, res);
    s.flags = with_c(s.flags, c);
}

// A 16-bit lane shifted by a register count (above 16 acts as 16).
uint32_t lane_shift(Sh op, uint32_t lane, uint32_t t) {
    const uint32_t n = std::min<uint32_t>(t % 256, 16);
    const int64_t sv = int16_t(lane);
    switch (op) {
    case Sh::Lsl: return uint32_t(uint64_t(lane) << n) & 0xFFFF;
    case Sh::Shl3: return uint32_t(std::clamp<int64_t>(sv * (int64_t(1) << n), -32768, 32767)) & 0xFFFF;
    case Sh::Lsr: return uint32_t(lane >> n);
    default: return uint32_t(sv >> std::min<uint32_t>(n, 15)) & 0xFFFF;
    }
}

struct Form {
    std::string id;
    std::vector<std::string> code;  // before "goto r14"
    uint32_t value;                 // r2, or the pair r1_r0's high word (low word 0x80000003)
    std::function<void(State&)> model;  // with the count in r3
};

std::vector<Form> forms() {
    std::vector<Form> f;
    const std::pair<Sh, const char*> WORD[] = {
        {Sh::Lsl, "<<"}, {Sh::Shl3, "<<<"}, {Sh::Lsr, ">>"}, {Sh::Asr, ">>>"}};
    const char* const NAMES[] = {"lsl", "shl3", "lsr", "asr"};
    for (int k = 0; k < 4; ++k) {
        const auto [op, text] = WORD[k];
        const std::string name = NAMES[k];
        for (bool twin : {false, true}) {
            const std::string tail = twin ? "  #" : "";
            const std::string sfx = twin ? ".p" : "";
            const std::vector<std::string> second = twin ? std::vector<std::string>{"r15 = r15"}
                                                         : std::vector<std::string>{};
            auto code = [&](std::string line) {
                std::vector<std::string> c{line + tail};
                c.insert(c.end(), second.begin(), second.end());
                return c;
            };
            for (uint32_t v : {0xF0000003u, 0x40000001u}) {
                f.push_back({((name + ".rr" + sfx)), code(fmt::format("r2 {}= r3", text)), v,
                             [op](State& s) { word_shift(s, s.r2, op, s.r2, s.r3); }});
                f.push_back({((name + ".rrr" + sfx)), code(fmt::format("r1 = r2 {} r3", text)), v,
                             [op](State& s) { word_shift(s, s.r1, op, s.r2, s.r3); }});
                f.push_back({((name + ".pair.r" + sfx)), code(fmt::format("r1_r0 {}= r3", text)), v,
                             [op](State& s) { pair_shift(s, op, s.r3); }});
            }
        }
        // Memory: flags and registers left alone.
        f.push_back({(("rmw." + name + ".r")), {fmt::format("[r10+0] {}= r3", text)},
                     0xC0000005u, [op](State& s) {
                         const uint32_t n = count32(s.r3);
                         s.mem = n == 0 ? s.mem : shift32(op, s.mem, n).value;
                     }});
        // Halfword lanes: the flags are left alone.
        f.push_back({((name + ".rhrhr")), {fmt::format("r1.l = r2.h {} r3", text)}, 0x9A5C0000u,
                     [op](State& s) { s.r1 = (s.r1 & 0xFFFF0000u) | lane_shift(op, s.r2 >> 16, s.r3); }});
        f.push_back({((name + ".v.rrr")), {fmt::format("r1 = r2 {} r3 (v)", text)}, 0x9A5C4001u,
                     [op](State& s) {
                         s.r1 = lane_shift(op, s.r2 & 0xFFFF, s.r3) | lane_shift(op, s.r2 >> 16, s.r3) << 16;
                     }});
    }
    // Rotates through the carry: 33 and 65 bits, C the new carry.
    for (bool twin : {false, true}) {
        std::vector<std::string> code{std::string("r1 = r2 <c> r3") + (twin ? "  #" : "")};
        if (twin) code.push_back("r15 = r15");
        f.push_back({twin ? "cycc.rrr.p" : "cycc.rrr", code, 0xF0000003u, [](State& s) {
                         const uint32_t n = count32(s.r3);
                         const u128 x = u128(s.flags & C ? 1 : 0) << 32 | s.r2;
                         const u128 m = (u128(1) << 33) - 1;
                         const u128 y = n == 0 ? x : ((x >> n) | (x << (33 - n))) & m;
                         s.r1 = uint32_t(y);
                         s.flags = nz(s.r1) | (uint32_t(y >> 32) & 1 ? C : 0) | (s.flags & V);
                     }});
    }
    f.push_back({"cycc.pr", {"r1_r0 <c>= r3"}, 0xF0000003u, [](State& s) {
                     const uint32_t n = count64(s.r3);
                     if (n == 0) return;
                     const u128 x = u128(s.flags & C ? 1 : 0) << 64 | pair_of(s);
                     const u128 m = (u128(1) << 65) - 1;
                     const u128 y = ((x >> n) | (x << (65 - n))) & m;
                     set_pair(s, uint64_t(y));
                     s.flags = with_c(s.flags, uint64_t(y >> 64) & 1);
                 }});
    // Plain rotates take their count modulo the width; no C.
    f.push_back({"ror.rrr", {"r1 = r2 <> r3"}, 0xF0000003u, [](State& s) {
                     const uint32_t n = s.r3 % 32;
                     s.r1 = uint32_t((uint64_t(s.r2) << 32 | s.r2) >> n);
                     s.flags = nz(s.r1) | (s.flags & (C | V));
                 }});
    f.push_back({"ror.pr", {"r1_r0 <>= r3"}, 0xF0000003u, [](State& s) {
                     const uint32_t n = s.r3 % 64;
                     const u128 v = pair_of(s);
                     set_pair(s, uint64_t((v << 64 | v) >> n));
                 }});
    // A pair shifted right into one word, clamped: 64 and up shift everything out.
    for (bool sgn : {false, true}) {
        f.push_back({sgn ? "lsr.s.rpr" : "lsr.u.rpr", {std::string("r2 = r1_r0 >> r3 ") + (sgn ? "(s)" : "(u)")},
                     0xF0000003u, [sgn](State& s) {
                         const uint32_t n = count64(s.r3);
                         const uint64_t v = pair_of(s);
                         const i128 top = sgn ? i128(int64_t(v)) : i128(v);
                         const i128 q = top >> std::min<uint32_t>(n, 64);
                         const i128 lo = sgn ? i128(INT32_MIN) : 0, hi = sgn ? i128(INT32_MAX) : i128(UINT32_MAX);
                         s.r2 = uint32_t(uint64_t(q < lo ? lo : q > hi ? hi : q));
                         const bool c = n == 0 ? false : n >= 64 ? (v >> 63) & 1 : (v >> (n - 1)) & 1;
                         s.flags = nz(s.r2) | (c ? C : 0) | (s.flags & V);
                     }});
    }
    return f;
}


// Runs program `i` with r0..r3, the word at DATA and the flags of `in`.
State run(TierRig& rig, const Tier& tier, size_t i, const State& in) {
    rig.bus.write32(DATA, in.mem);
    const Cpu& c = rig.run(tier, i, {in.r0, in.r1, in.r2, in.r3}, in.flags);
    return {c.r[0], c.r[1], c.r[2], c.r[3], rig.bus.read32(DATA), c.flags};
}

}  // namespace

TEST(RegisterShiftCount, LowEightBitsCountAndAboveTheWidthActsAsTheWidth) {
    const std::vector<Form> all = forms();
    std::vector<std::vector<std::string>> programs;
    for (const Form& form : all) programs.push_back(form.code);
    for (const Tier& t : tiers()) {
        TierRig rig(programs);
        for (size_t i = 0; i < all.size(); ++i) {
            const Form& form = all[i];
            for (uint32_t count : COUNTS) {
                for (uint32_t flags : {0u, C | V}) {
                    const State in{0x80000003u, form.value, form.value, count, form.value, flags};
                    State want = in;
                    form.model(want);
                    const State got = run(rig, t, i, in);
                    EXPECT_EQ(got, want) << form.id << " count " << fmt::format("{:#x}", count) << " flags "
                                         << flags << " / " << t.what << "\n  got  " << show(got) << "\n  want "
                                         << show(want);
                }
            }
        }
    }
}

TEST(RegisterShiftCount, TheChipsRecordedCases) {
    struct Case {
        const char* line;
        std::vector<std::pair<unsigned, uint32_t>> in;
        unsigned reg;
        uint32_t want;
        int want_c;  // -1: not recorded
    } cases[] = {
        {"r1 = r2 << r3", {{2, 3}, {3, 0x100}}, 1, 3, -1},
        {"r1 = r2 << r3", {{2, 3}, {3, 0x105}}, 1, 0x60, 0},
        {"r1 = r2 >> r3", {{2, 0xF0000003}, {3, 0x105}}, 1, 0x07800000, -1},
        {"r1 = r2 >>> r3", {{2, 0xF0000003}, {3, 0x100}}, 1, 0xF0000003, -1},
        {"r5 >>= r5", {{5, 0xFFFF0000}}, 5, 0xFFFF0000, -1},
        {"r0 <<= r0", {{0, 0x40000000}}, 0, 0x40000000, -1},
        {"r0 = r7 << r4", {{4, 0x3F800000}, {7, 0xF1875DF2}}, 0, 0xF1875DF2, -1},
        // A count of 255 acts as 64 on the rounding pair shift.
        {"r2 = r1_r0 >> r3 (round)", {{0, 0xFD5BEB7C}, {1, 0xA5E8EBF4}, {3, 255}}, 2, 1, -1},
    };
    std::vector<std::vector<std::string>> programs;
    for (const auto& k : cases) programs.push_back({k.line});
    for (const Tier& t : tiers()) {
        TierRig rig(programs);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const auto& k = cases[i];
            std::array<uint32_t, 16> r{};
            for (auto [n, v] : k.in) r[n] = v;
            const Cpu& c = rig.run(t, i, r, C);
            EXPECT_EQ(c.r[k.reg], k.want) << k.line << " / " << t.what;
            if (k.want_c >= 0) {
                EXPECT_EQ((c.flags & C) != 0, k.want_c == 1) << k.line << " / " << t.what;
            }
        }
    }
}

}  // namespace zt9::core
