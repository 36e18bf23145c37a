// The ZT-9 panel: where its controls are, what a point hits, and colours probed on drawn frames.
#include <gtest/gtest.h>

#include "zt9/panel/panel.hpp"

#include <cmath>
#include <optional>
#include <vector>

using namespace zt9::panel;

namespace {

std::vector<uint16_t> lcd_fill(uint16_t v) { return std::vector<uint16_t>(240 * 240, v); }

struct Drawn {
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[std::size_t(y) * WIDTH + std::size_t(x)]; }
};

Drawn drawn(const Theme& t, State s, const std::vector<uint16_t>& lcd) {
    s.lcd = lcd;
    auto bg = base(t);
    Drawn d{std::vector<uint32_t>(bg.size())};
    draw(d.px, bg, s, t);
    return d;
}

Drawn drawn(const Theme& t, const State& s = {}) { return drawn(t, s, lcd_fill(0)); }

const Theme& DEFAULT = THEMES[0].theme;

}  // namespace

TEST(PanelHit, Table) {
    struct Case {
        float x, y;
        std::optional<Hit> want;
    } cases[] = {
        {250, 185, Hit{Hit::Enc, 0}},      // exactly on the SELECT circle
        {250, 185.5f, std::nullopt},
        {110, 135, Hit{Hit::Master, 0}},
        {110, 85, Hit{Hit::Master, 0}},    // on the MASTER circle
        {110, 295, Hit{Hit::Enc, 1}},
        {250, 295, Hit{Hit::Enc, 2}},
        {935, 162, Hit{Hit::Enc, 3}},      // radius 42
        {935, 162.5f, std::nullopt},
        {1211, 120, Hit{Hit::Enc, 6}},
        {174, 420, std::nullopt},          // the right edge of OCT- is outside
        {173.9f, 420, Hit{Hit::Button, 0}},
        {62, 398, Hit{Hit::Button, 0}},    // left and top edges are inside
        {186, 441.9f, Hit{Hit::Button, 1}},
        {1245.9f, 371.9f, Hit{Hit::Button, 13}},
        {1246, 371, std::nullopt},
        {100, 600, Hit{Hit::Key, 15}},
        {100, 700, Hit{Hit::Key, 14}},
        {130, 670, std::nullopt},          // between the rows
        {1217.9f, 700, Hit{Hit::Key, 40}},
        {1218, 700, std::nullopt},
        {-1, -1, std::nullopt},
        {1300, 900, std::nullopt},
        {640, 300, std::nullopt},          // the LCD
    };
    for (auto& c : cases) EXPECT_EQ(hit(c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(PanelHit, EveryKeyAndButtonFindsItself) {
    for (auto& b : buttons()) EXPECT_EQ(hit(float(b.x + b.w / 2), float(b.y + b.h / 2)), (Hit{Hit::Button, b.id}));
    for (auto& k : keys()) {
        EXPECT_EQ(hit(float(k.x), float(k.y)), (Hit{Hit::Key, k.id}));
        // A key's MIDI note is 53 + id - 14: F3 .. G5, black keys on the sharps.
        int n = (53 + k.id - 14) % 12;
        bool sharp = n == 1 || n == 3 || n == 6 || n == 8 || n == 10;
        EXPECT_EQ(k.black, sharp) << int(k.id);
    }
    EXPECT_EQ(keys().size(), 27u);
    EXPECT_EQ(buttons().size(), 14u);
}

TEST(PanelThemes, IdsMatchExactly) {
    EXPECT_EQ(find_theme("default"), &THEMES[0]);
    EXPECT_EQ(find_theme("white-blue"), &THEMES[6]);
    EXPECT_EQ(find_theme("Default"), nullptr);
    EXPECT_EQ(find_theme("DEFAULT"), nullptr);
    EXPECT_EQ(find_theme("Grey (Emulator Classic)"), nullptr);
    EXPECT_EQ(find_theme(""), nullptr);
}

TEST(PanelZt9, BodyAndCanvasInEveryTheme) {
    for (auto& row : THEMES) {
        auto d = drawn(row.theme);
        EXPECT_EQ(d.at(0, 0), 0x18191Bu) << row.id;
        EXPECT_EQ(d.at(1279, 819), 0x18191Bu) << row.id;
        // The body's gradient, away from its edges.
        EXPECT_EQ(d.at(20, 400), mix(row.theme.body_top, row.theme.body_bottom, (400.5f - 14) / 792)) << row.id;
        // The plates and the printed names.
        EXPECT_EQ(d.at(55, 420), row.theme.plate) << row.id;
        EXPECT_EQ(d.at(1140, 375), row.theme.plate) << row.id;     // inside the PLAY/REC frame
        EXPECT_EQ(d.at(1134, 340), 0x3C6B43u) << row.id;           // the frame itself
        EXPECT_EQ(d.at(75, 67), row.theme.legend) << row.id;       // the M of MASTER
        // Fixed colours: the LCD bezel and the keyboard bed.
        EXPECT_EQ(d.at(360, 300), mix(0x0E0E10, 0x0B0B0C, (300.5f - 24) / 516)) << row.id;
        EXPECT_EQ(d.at(45, 700), mix(0x2F2F33, 0x27272A, (700.5f - 562) / 236)) << row.id;
    }
    EXPECT_EQ(drawn(DEFAULT).at(20, 400), 0x54575Cu);
    EXPECT_EQ(drawn(THEMES[5].theme).at(20, 400), 0xAB82BFu);
}

TEST(PanelZt9, LcdDoubledInsideTheBezel) {
    struct Case {
        uint16_t v;
        uint32_t rgb;
    } cases[] = {{0xFFFF, 0xFFFFFF}, {0xF800, 0xFF0000}, {0x0020, 0x000400}, {0x0841, 0x080808}};
    for (auto& c : cases) {
        auto d = drawn(DEFAULT, {}, lcd_fill(c.v));
        EXPECT_EQ(d.at(370, 42), c.rgb) << c.v;
        EXPECT_EQ(d.at(849, 521), c.rgb) << c.v;
        EXPECT_NE(d.at(369, 42), c.rgb) << c.v;
        EXPECT_NE(d.at(850, 521), c.rgb) << c.v;
        EXPECT_NE(d.at(849, 522), c.rgb) << c.v;
    }
    // Each LCD pixel is a 2 x 2 block.
    std::vector<uint16_t> one(240 * 240, 0);
    one[1 * 240 + 2] = 0xFFFF;
    auto d = drawn(DEFAULT, {}, one);
    EXPECT_EQ(d.at(374, 44), 0xFFFFFFu);
    EXPECT_EQ(d.at(375, 45), 0xFFFFFFu);
    EXPECT_EQ(d.at(376, 44), 0u);
    EXPECT_EQ(d.at(373, 44), 0u);
}

TEST(PanelZt9, KnobMarksAndRings) {
    auto d = drawn(DEFAULT);
    const uint32_t MARK = 0xEEEAE2;
    for (auto& e : encoders()) EXPECT_EQ(d.at(e.cx, e.cy - 15), MARK) << e.name;
    // MASTER at 0 points 135 degrees left of straight up: toward the lower left.
    EXPECT_EQ(d.at(95, 148), MARK);
    EXPECT_NE(d.at(110, 120), MARK);
    // No ring lights: just outside SELECT's body is its shadow or the body colour.
    EXPECT_EQ(d.at(250 - 47, 135), mix(DEFAULT.body_top, DEFAULT.body_bottom, (135.5f - 14) / 792));

    State s;
    s.enc[0] = 20;  // a whole turn
    EXPECT_EQ(drawn(DEFAULT, s).px, d.px);
    s.enc[0] = -5;  // a quarter turn back: pointing left
    s.turn[0] = 5;  // half-strength ring
    s.master = 1023;
    auto t = drawn(DEFAULT, s);
    EXPECT_EQ(t.at(250 - 15, 135), MARK);
    EXPECT_NE(t.at(250, 120), MARK);
    EXPECT_EQ(t.at(250 - 47, 135), 0x7A5B33u);  // g = 0.4
    EXPECT_EQ(t.at(124, 148), MARK);            // MASTER at +135 degrees: lower right
    s.turn[0] = 10;
    EXPECT_EQ(drawn(DEFAULT, s).at(250 - 47, 135), 0xCA8B38u);  // g = 0.8
}

TEST(PanelZt9, ButtonLights) {
    const auto& fx = buttons()[2];  // "FX" at 906, 232
    const int tx = 920, ty = 257;   // the first column of its F
    auto probe = [&](const Drawn& d) { return d.at(fx.x + 3, fx.y + 32); };
    const float t = 32.5f / 64;

    State s;
    auto dark = drawn(DEFAULT, s);
    EXPECT_EQ(probe(dark), mix(DEFAULT.button_top, DEFAULT.button_bottom, t));
    EXPECT_EQ(dark.at(tx, ty), DEFAULT.button_text);

    s.led[2] = 0.02f;  // s = 0.5: 42.5 % and 35 % toward amber, text unchanged
    auto half = drawn(DEFAULT, s);
    EXPECT_EQ(probe(half), mix(mix(DEFAULT.button_top, 0xF2A33A, 0.425f), mix(DEFAULT.button_bottom, 0xF2A33A, 0.35f), t));
    EXPECT_EQ(half.at(tx, ty), DEFAULT.button_text);

    s.led[2] = 0.5f;
    s.led[12] = 1;
    auto full = drawn(DEFAULT, s);
    EXPECT_EQ(probe(full), mix(mix(DEFAULT.button_top, 0xF2A33A, 0.85f), mix(DEFAULT.button_bottom, 0xF2A33A, 0.7f), t));
    EXPECT_EQ(full.at(tx, ty), 0x2A1A03u);
    const auto& play = buttons()[12];
    EXPECT_EQ(full.at(play.x + 1, play.y + 32),  // its name fills all but a pixel each side
              mix(mix(DEFAULT.button_top, 0x62D36E, 0.85f), mix(DEFAULT.button_bottom, 0x62D36E, 0.7f), t));

    // Pressed: two pixels lower, name and all.
    State p;
    p.pressed[2] = true;
    auto down = drawn(DEFAULT, p);
    EXPECT_EQ(down.at(tx, ty + 2), DEFAULT.button_text);
    EXPECT_NE(down.at(tx, ty), DEFAULT.button_text);
}

TEST(PanelZt9, KeyLightsAndPresses) {
    const auto& c4 = keys()[4];  // id 21, a white key
    ASSERT_EQ(c4.id, 21);
    const int sx = c4.x + 30;                  // inside the strip (columns x + 29 .. x + 32)
    const int fx = c4.x + 10, fy = c4.y + 53;  // on the face beside it
    for (auto& row : THEMES) {
        const Theme& th = row.theme;
        auto d = drawn(th);
        EXPECT_EQ(d.at(sx, c4.y + 40), th.key_strip) << row.id;
        EXPECT_EQ(d.at(fx, fy), mix(th.key_top, th.key_bottom, 53.5f / 106)) << row.id;

        State s;
        s.pressed[21] = true;
        s.led[21] = 1;  // ignored while pressed: 55 % amber whatever the light
        auto p = drawn(th, s);
        EXPECT_EQ(p.at(sx, c4.y + 40), 0xFFE2B0u) << row.id;
        EXPECT_EQ(p.at(fx, fy + 3), mix(mix(th.key_top, 0xF2A33A, 0.55f), mix(th.key_bottom, 0xF2A33A, 0.44f), 53.5f / 106))
            << row.id;
        // Drawn 3 pixels lower: the strip starts at y + 21 instead of y + 18.
        EXPECT_EQ(d.at(sx, c4.y + 19), th.key_strip) << row.id;
        EXPECT_NE(p.at(sx, c4.y + 19), 0xFFE2B0u) << row.id;
        EXPECT_EQ(p.at(sx, c4.y + 22), 0xFFE2B0u) << row.id;
    }
}

TEST(PanelZt9, BrokenCallsStop) {
    auto bg = base(DEFAULT);
    std::vector<uint32_t> small(bg.size() - 1);
    auto lcd = lcd_fill(0);
    State s;
    s.lcd = lcd;
    EXPECT_DEATH(draw(small, bg, s, DEFAULT), "the frame and the background differ in size");
    std::vector<uint32_t> frame(bg.size());
    std::vector<uint16_t> short_lcd(100);
    s.lcd = short_lcd;
    EXPECT_DEATH(draw(frame, bg, s, DEFAULT), "fewer than 57600");
}
