// The drawing primitives: text layout, knobs, triangles, rectangles and clipping.
#include <gtest/gtest.h>

#include "zt9/panel/draw.hpp"

#include <numbers>
#include <vector>

using namespace zt9::panel;

namespace {

constexpr uint32_t BG = 0x101010, INK = 0xFFFFFF;

struct Canvas {
    unsigned w, h;
    std::vector<uint32_t> px;
    Canvas(unsigned w_, unsigned h_) : w(w_), h(h_), px(std::size_t(w_) * h_, BG) { CANVAS_W = w_; }
    uint32_t at(int x, int y) const { return px[std::size_t(y) * w + std::size_t(x)]; }
    Frame f() { return px; }
};

// Leftmost and rightmost painted columns.
std::pair<int, int> ink_columns(const Canvas& c) {
    int lo = int(c.w), hi = -1;
    for (unsigned y = 0; y < c.h; ++y)
        for (unsigned x = 0; x < c.w; ++x)
            if (c.at(int(x), int(y)) != BG) {
                lo = std::min(lo, int(x));
                hi = std::max(hi, int(x));
            }
    return {lo, hi};
}

}  // namespace

TEST(PanelText, CentringAndCells) {
    Canvas c(300, 40);
    text(c.f(), "MASTER", 2, INK, 110, 10);
    // Twelve-pixel cells, fourteen-pixel glyphs; the M's first column at 110 + 1 - 36.
    auto [lo, hi] = ink_columns(c);
    EXPECT_EQ(lo, 75);
    EXPECT_EQ(hi, 75 + 5 * 12 + 4 * 2 + 1);  // the R's last column
    EXPECT_EQ(c.at(75, 10), INK);
    EXPECT_EQ(c.at(75, 23), INK);
    EXPECT_EQ(c.at(75, 24), BG);
    EXPECT_EQ(c.at(75, 9), BG);
}

TEST(PanelText, BlanksAndEmpty) {
    Canvas empty(100, 20);
    text(empty.f(), "", 3, INK, 50, 5);
    EXPECT_EQ(empty.px, std::vector<uint32_t>(100 * 20, BG));

    // A character outside printable ASCII (a control code, a byte of a multi-byte character) is a
    // blank cell that still takes its place, as a space does.
    Canvas odd(100, 20), high(100, 20), spaced(100, 20), parts(100, 20);
    text(odd.f(), "A\tB", 1, INK, 50, 5);
    text(high.f(), "A\xC3" "B", 1, INK, 50, 5);
    text(spaced.f(), "A B", 1, INK, 50, 5);
    text(parts.f(), "A", 1, INK, 50 - 6, 5);
    text(parts.f(), "B", 1, INK, 50 + 6, 5);
    EXPECT_EQ(odd.px, parts.px);
    EXPECT_EQ(high.px, parts.px);
    EXPECT_EQ(spaced.px, parts.px);
}

TEST(PanelText, EveryPrintableCharacterHasItsOwnGlyph) {
    // Lower-case letters and signs are drawn as themselves: no two printable characters share a
    // glyph, each stays inside the 5 x 7 cell, and only the blank is empty.
    std::vector<std::array<uint8_t, 5>> seen;
    for (int c = 32; c < 127; ++c) {
        auto g = glyph(char(c));
        bool ink = false;
        for (uint8_t col : g) {
            EXPECT_EQ(col & 0x80, 0) << char(c);
            ink |= col != 0;
        }
        EXPECT_EQ(ink, c != ' ') << char(c);
        for (std::size_t i = 0; i < seen.size(); ++i)
            EXPECT_NE(seen[i], g) << char(c) << " looks like " << char(32 + i);
        seen.push_back(g);
    }
    EXPECT_EQ(glyph(char(127)), (std::array<uint8_t, 5>{}));
    EXPECT_EQ(glyph('\n'), (std::array<uint8_t, 5>{}));
}

TEST(PanelText, TimerColonAndLowerCase) {
    // "0:00" at scale 2: the colon is two 4 x 4 dots in the second cell, between rows of the digits.
    Canvas c(100, 30);
    text(c.f(), "0:00", 2, INK, 50, 5);
    const int left = 50 + 1 - 24;
    const int colon = left + 12;
    for (int y : {7, 10, 13, 16}) {
        EXPECT_EQ(c.at(colon + 2, y), INK) << y;
        EXPECT_EQ(c.at(colon + 5, y), INK) << y;
        EXPECT_EQ(c.at(colon + 6, y), BG) << y;
        EXPECT_EQ(c.at(colon + 1, y), BG) << y;
    }
    for (int y : {5, 12, 17}) EXPECT_EQ(c.at(colon + 3, y), BG) << y;
    // A lower-case letter is smaller than its capital: "a" leaves the two top rows empty, "A" fills them.
    Canvas lower(40, 20), upper(40, 20);
    text(lower.f(), "a", 1, INK, 20, 5);
    text(upper.f(), "A", 1, INK, 20, 5);
    EXPECT_NE(lower.px, upper.px);
    for (int x = 0; x < 40; ++x) {
        EXPECT_EQ(lower.at(x, 5), BG);
        EXPECT_EQ(lower.at(x, 6), BG);
    }
    EXPECT_EQ(upper.at(20 + 0 - 3 + 1, 5), INK);  // the A's apex, column 1 of its glyph
    EXPECT_EQ(lower.at(20 + 0 - 3 + 4, 11), INK);  // the a's stem, column 4, bottom row
}

TEST(PanelText, LargeScalesPaintAtMostFourPixelSquares) {
    Canvas c(200, 60);
    text(c.f(), "II", 5, INK, 100, 0);
    // "I" has its bar in column 2: the first glyph's bar starts at left + 10, the second 30 later.
    int left = 100 + 2 - 60 / 2;
    for (int start : {left + 10, left + 40}) {
        EXPECT_EQ(c.at(start, 12), INK);
        EXPECT_EQ(c.at(start + 3, 12), INK);
        EXPECT_EQ(c.at(start + 4, 12), BG) << start;
        EXPECT_EQ(c.at(start - 1, 12), BG);
    }
    // Rows advance by the scale, squares stay 4 high: row 1 of the bar covers 5..8, 9 is a gap.
    EXPECT_EQ(c.at(left + 10, 8), INK);
    EXPECT_EQ(c.at(left + 10, 9), BG);
}

TEST(PanelText, ClipsAtTheEdges) {
    Canvas c(40, 10);
    // The second W runs past the right edge (columns 38..42) and the glyphs start above the top.
    text(c.f(), "WW", 1, INK, 38, -3);
    EXPECT_EQ(c.at(38, 0), INK);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(c.at(x, y), BG) << x << "," << y;
    Canvas l(40, 10);
    text(l.f(), "W", 2, INK, -4, 0);  // left edge at -9: only its last columns show
    EXPECT_EQ(l.at(0, 0), INK);
    for (int y = 0; y < 10; ++y) EXPECT_EQ(l.at(39, y), BG);
}

TEST(PanelRrect, LinesPillsAndClipping) {
    Canvas c(100, 50);
    rrect(c.f(), INK, INK, 10, 20, 30, 1, 0.5f);
    for (int x = 10; x < 40; ++x) EXPECT_EQ(c.at(x, 20), INK) << x;
    EXPECT_EQ(c.at(9, 20), BG);
    EXPECT_EQ(c.at(40, 20), BG);
    EXPECT_EQ(c.at(20, 19), BG);
    EXPECT_EQ(c.at(20, 21), BG);

    Canvas pill(100, 50);
    rrect(pill.f(), INK, INK, 10, 10, 20, 30, 10);
    EXPECT_EQ(pill.at(20, 25), INK);
    EXPECT_EQ(pill.at(10, 25), INK);
    EXPECT_EQ(pill.at(10, 10), BG);   // the rounded corner
    EXPECT_NE(pill.at(20, 10), BG);   // the top of the arc, anti-aliased
    EXPECT_EQ(pill.at(20, 39), pill.at(20, 10));

    // A negative origin is clipped, not wrapped onto the row above.
    Canvas neg(100, 50);
    rrect(neg.f(), INK, INK, -50, -5, 60, 20, 0);
    EXPECT_EQ(neg.at(0, 0), INK);
    EXPECT_EQ(neg.at(9, 14), INK);
    EXPECT_EQ(neg.at(10, 5), BG);
    for (int y = 0; y < 50; ++y) EXPECT_EQ(neg.at(99, y), BG) << y;
    EXPECT_EQ(neg.at(0, 15), BG);

    // Wholly outside draws nothing.
    Canvas out(100, 50);
    rrect(out.f(), INK, INK, 120, 10, 20, 20, 3);
    rrect(out.f(), INK, INK, 10, -40, 20, 20, 3);
    EXPECT_EQ(out.px, std::vector<uint32_t>(100 * 50, BG));
}

TEST(PanelRrect, VerticalGradient) {
    Canvas c(20, 120);
    rrect(c.f(), 0x000000, 0xC8C8C8, 0, 10, 20, 100, 0);
    EXPECT_EQ(c.at(10, 10), mix(0, 0xC8C8C8, 0.005f));
    EXPECT_EQ(c.at(10, 59), 0x636363u);  // t = 0.495
    EXPECT_EQ(c.at(10, 109), mix(0, 0xC8C8C8, 0.995f));
}

TEST(PanelColour, MixRoundsHalvesUp) {
    EXPECT_EQ(mix(0x000000, 0xFFFFFF, 0.5f), 0x808080u);
    EXPECT_EQ(mix(0x102030, 0x102030, 0.37f), 0x102030u);
    EXPECT_EQ(mix(0xFF0000, 0x0000FF, 1.0f), 0x0000FFu);
    // Against the plain per-channel formula, over many colours and factors.
    uint32_t seed = 99;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 200000; ++i) {
        uint32_t a = next() & 0xFFFFFF, b = next() & 0xFFFFFF;
        float t = float(next() >> 8) / float(1 << 24);
        if (i % 5 == 0) t = float(next() % 9) / 8;  // halves and other exact steps
        uint32_t want = 0;
        for (int sh : {16, 8, 0}) {
            float x = float((a >> sh) & 255), y = float((b >> sh) & 255);
            want |= uint32_t(std::lround(x + (y - x) * t)) << sh;
        }
        ASSERT_EQ(mix(a, b, t), want) << std::hex << a << " " << b << " " << t;
    }
    uint32_t p = 0x123456;
    blend(p, 0xFFFFFF, 0.0f);
    EXPECT_EQ(p, 0x123456u);
    blend(p, 0xABCDEF, 1.5f);
    EXPECT_EQ(p, 0xABCDEFu);
}

TEST(PanelKnob, RingLightAndMark) {
    const float r = 44, cx = 100, cy = 100;
    Canvas two(200, 200), capped(200, 200), dark(200, 200);
    knob(two.f(), cx, cy, r, 0, 2.0f);
    knob(capped.f(), cx, cy, r, 0, 1.25f);
    knob(dark.f(), cx, cy, r, 0, 0.0f);
    EXPECT_EQ(two.px, capped.px);
    // Just outside the body on the left: the ring at full strength, or nothing without light.
    EXPECT_EQ(two.at(int(cx - r - 3), int(cy)), 0xF2A33Au);
    EXPECT_EQ(dark.at(int(cx - r - 3), int(cy)), BG);

    // Angle 0 points straight up, pi/2 to the right.
    EXPECT_EQ(dark.at(100, 100 - 20), 0xEEEAE2u);
    EXPECT_NE(dark.at(100 + 20, 100), 0xEEEAE2u);
    Canvas right(200, 200);
    knob(right.f(), cx, cy, r, std::numbers::pi_v<float> / 2, 0);
    EXPECT_EQ(right.at(100 + 20, 100), 0xEEEAE2u);
    EXPECT_NE(right.at(100, 100 - 20), 0xEEEAE2u);

    // A knob too small for a single dot has no mark.
    Canvas tiny(20, 20), tiny_other(20, 20);
    knob(tiny.f(), 10, 10, 1.5f, 0, 0);
    knob(tiny_other.f(), 10, 10, 1.5f, 2, 0);
    EXPECT_EQ(tiny.px, tiny_other.px);
}

TEST(PanelTri, EitherWindingAndClipping) {
    Canvas a(60, 60), b(60, 60);
    tri(a.f(), {5.3f, 4.1f, 50.2f, 20.7f, 12.9f, 55.5f}, INK);
    tri(b.f(), {5.3f, 4.1f, 12.9f, 55.5f, 50.2f, 20.7f}, INK);
    EXPECT_EQ(a.px, b.px);
    EXPECT_EQ(a.at(20, 25), INK);
    EXPECT_EQ(a.at(55, 55), BG);
    // Edge pixels are partly covered: blended, neither background nor full colour.
    EXPECT_NE(a.at(5, 4), INK);

    Canvas c(60, 60);
    tri(c.f(), {-30, -30, 40, -30, -30, 40}, INK);
    EXPECT_EQ(c.at(0, 0), INK);
    for (int y = 0; y < 60; ++y) EXPECT_EQ(c.at(59, y), BG);
    EXPECT_EQ(c.at(0, 30), BG);
}

TEST(PanelLcd, ChannelsWidenByScaling) {
    EXPECT_EQ(lcd_rgb(0xFFFF), 0xFFFFFFu);
    EXPECT_EQ(lcd_rgb(0xF800), 0xFF0000u);
    EXPECT_EQ(lcd_rgb(0x0020), 0x000400u);
    EXPECT_EQ(lcd_rgb(0x0841), 0x080808u);
    EXPECT_EQ(lcd_rgb(0x8410), 0x838183u);  // not bit replication (that gives 0x848284)
}

namespace {

// The rounded rectangle drawn the plain way: every column of the left scan, then the right scan,
// then the span, with no shortcut.
void plain_rrect(Frame f, uint32_t top, uint32_t bottom, float x, float y, float w, float h, float r) {
    const int W = int(CANVAS_W), H = int(f.size() / CANVAS_W);
    const float cx = x + w / 2, cy = y + h / 2;
    for (int row = int(std::floor(y)) - 1; row <= int(std::ceil(y + h)); ++row) {
        float py = float(row) + 0.5f;
        uint32_t colour = mix(top, bottom, clampf((py - y) / h, 0.0f, 1.0f));
        auto cov = [&](int col) {
            float qx = std::fabs(float(col) + 0.5f - cx) + r - w / 2, qy = std::fabs(py - cy) + r - h / 2;
            float d = std::min(std::max(qx, qy), 0.0f) +
                      std::sqrt(std::max(qx, 0.0f) * std::max(qx, 0.0f) + std::max(qy, 0.0f) * std::max(qy, 0.0f)) - r;
            return clampf(0.5f - d, 0.0f, 1.0f);
        };
        auto put = [&](int col, float k) {
            if (row >= 0 && row < H && col >= 0 && col < W && k > 0) {
                uint32_t& p = f[std::size_t(row) * CANVAS_W + std::size_t(col)];
                p = mix(p, colour, k);
            }
        };
        int jl = -1 << 30, jr = 0;
        for (int col = int(std::floor(x)) - 1; col <= int(std::ceil(x + w)); ++col) {
            if (cov(col) >= 1) {
                jl = col;
                break;
            }
            put(col, cov(col));
        }
        if (jl == -1 << 30) continue;
        for (int col = int(std::ceil(x + w)); col >= jl; --col) {
            if (cov(col) >= 1) {
                jr = col;
                break;
            }
            put(col, cov(col));
        }
        for (int col = std::max(jl, 0); col <= std::min(jr, W - 1); ++col)
            if (row >= 0 && row < H) f[std::size_t(row) * CANVAS_W + std::size_t(col)] = colour;
    }
}

}  // namespace

TEST(PanelRrect, SameAsThePlainScan) {
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    for (int i = 0; i < 3000; ++i) {
        float w = 1 + next() * 90, h = 1 + next() * 90;
        float r = next() * std::min(w, h) / 2;
        if (i % 7 == 0) r = std::min(w, h) / 2;  // pills
        float x = -30 + next() * 140, y = -30 + next() * 100;
        Canvas a(120, 80), b(120, 80);
        for (std::size_t k = 0; k < a.px.size(); ++k) a.px[k] = b.px[k] = uint32_t(k * 2654435761u) & 0xFFFFFF;
        rrect(a.f(), 0xF2A33A, 0x1E3830, x, y, w, h, r);
        plain_rrect(b.f(), 0xF2A33A, 0x1E3830, x, y, w, h, r);
        ASSERT_EQ(a.px, b.px) << "rect " << i << ": " << x << "," << y << " " << w << "x" << h << " r " << r;
        // Drawn again in other colours (the second time from what the first one worked out).
        rrect(a.f(), 0x101010, 0xFFFFFF, x, y, w, h, r);
        plain_rrect(b.f(), 0x101010, 0xFFFFFF, x, y, w, h, r);
        ASSERT_EQ(a.px, b.px) << "again " << i;
    }
}

TEST(PanelShapes, OneColourStampBlendsLikeMix) {
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    Canvas a(64, 64), b(64, 64);
    for (std::size_t k = 0; k < a.px.size(); ++k) a.px[k] = b.px[k] = next() & 0xFFFFFF;
    Dabs d;
    for (uint32_t at = 0; at < 64 * 64; at += 1 + next() % 3) {
        float k = float(next() % 1000 + 1) / 1001.0f;
        if (at % 11 == 0) k = 1.0f;  // some fully covered runs too
        d.add(at, 0, k);
    }
    for (uint32_t colour : {0xF2A33Au, 0x000000u, 0xFFFFFFu, 0x5B8CFFu}) {
        stamp(a.f(), d, colour);
        for (auto& r : d.runs)
            for (uint32_t i = 0; i < r.n; ++i) b.px[r.at + i] = colour;
        for (auto& p : d.part) b.px[p.at] = mix(b.px[p.at], colour, p.k);
        ASSERT_EQ(a.px, b.px) << std::hex << colour;
    }
}
