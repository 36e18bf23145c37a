// The KPX-37 panel: its controls, hit testing with key depth, and colours probed on drawn frames.
#include <gtest/gtest.h>

#include "zt9/panel/panel_kpx.hpp"

#include <optional>
#include <vector>

using namespace zt9::panel_kpx;
using zt9::panel::mix;

namespace {

struct Drawn {
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[std::size_t(y) * WIDTH + std::size_t(x)]; }
};

const std::vector<uint32_t>& background() {
    static const std::vector<uint32_t> bg = base();
    return bg;
}

Drawn drawn(State s = {}) {
    static const std::vector<uint16_t> lcd(240 * 240, 0);
    if (s.lcd.empty()) s.lcd = lcd;
    Drawn d{std::vector<uint32_t>(background().size())};
    draw(d.px, background(), s);
    return d;
}

std::optional<Hit> key(uint8_t id, float depth) { return Hit{Hit::Key, id, depth}; }

}  // namespace

TEST(PanelKpxHit, Table) {
    struct Case {
        float x, y;
        std::optional<Hit> want;
    } cases[] = {
        {822, 197, Hit{Hit::Knob, 0}},  // on the circle
        {822, 197.5f, std::nullopt},
        {822 + 89 * 7, 158, Hit{Hit::Knob, 7}},
        {790, 240, Hit{Hit::Pad, 0}},
        {790, 340, Hit{Hit::Pad, 8}},
        {860, 240, std::nullopt},       // pad 0 ends at 860, pad 1 starts at 873
        {873, 236, Hit{Hit::Pad, 1}},
        {1482.9f, 409.9f, Hit{Hit::Pad, 15}},
        {1560, 100, Hit{Hit::Fader, 0}},
        {1560, 344, std::nullopt},
        {1532, 64, Hit{Hit::Fader, 0}},
        {1592, 200, std::nullopt},
        {1808 + 59.9f, 343.9f, Hit{Hit::Fader, 3}},
        {54, 70, Hit{Hit::Pitch}},
        {121.9f, 283.9f, Hit{Hit::Pitch}},
        {122, 200, std::nullopt},
        {150, 200, Hit{Hit::Mod}},
        {60, 400, Hit{Hit::Button, 37}},
        {1600, 430, Hit{Hit::Button, 44}},
        {1879.9f, 505.9f, Hit{Hit::Button, 54}},
        {110, 700, key(1, (700 - 584) / 172.0f)},  // the first black key, over C and D
        {110, 800, key(0, (800 - 584) / 272.0f)},
        {49, 584, key(0, 0)},
        {1870.9f, 855.9f, key(36, (855.9f - 584) / 272)},
        {1871, 700, std::nullopt},      // the last white key ends at 1871
        {-5, 700, std::nullopt},
        {2000, 900, std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(hit(c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(PanelKpxHit, KeyLayout) {
    auto k = keys();
    ASSERT_EQ(k.size(), 37u);
    const int blacks[] = {1, 3, 6, 8, 10, 13, 15, 18, 20, 22, 25, 27, 30, 32, 34};
    const int black_x[] = {105, 188, 354, 437, 520, 686, 769, 935, 1018, 1101, 1267, 1350, 1516, 1599, 1682};
    for (int i = 0; i < 15; ++i) {
        EXPECT_TRUE(k[std::size_t(blacks[i])].black);
        EXPECT_EQ(k[std::size_t(blacks[i])].x, black_x[i]);
    }
    int whites = 0;
    for (auto& e : k)
        if (!e.black) {
            EXPECT_EQ(e.x, 49 + 83 * whites++);
        }
    EXPECT_EQ(whites, 22);
    EXPECT_EQ(k[36].x, 1792);
    EXPECT_EQ(buttons().size(), 18u);
    EXPECT_EQ(key_legend(0), "CHN 1");
    EXPECT_EQ(key_legend(29), "1/16T");
    EXPECT_EQ(key_legend(33), "");
    EXPECT_EQ(key_legend(36), "RESET");
}

TEST(PanelKpx, AllZeroState) {
    auto d = drawn();
    EXPECT_EQ(d.at(0, 0), 0x18191Bu);
    // Fader caps centred at 324: the white line covers rows 323 and 324.
    for (unsigned f = 0; f < FADERS; ++f) {
        int x = 1541 + 92 * int(f) + 20;
        EXPECT_EQ(d.at(x, 323), 0xE6E6E2u) << f;
        EXPECT_EQ(d.at(x, 324), 0xE6E6E2u) << f;
        EXPECT_NE(d.at(x, 322), 0xE6E6E2u) << f;
    }
    // The pitch mark at the bottom (t clamped to 1), the modulation mark at the top (clamped to 0).
    EXPECT_EQ(d.at(49, 283), 0xB9BBBFu);
    EXPECT_EQ(d.at(49, 284), 0xB9BBBFu);
    EXPECT_NE(d.at(49, 70), 0xB9BBBFu);
    EXPECT_EQ(d.at(145, 69), 0xB9BBBFu);
    EXPECT_EQ(d.at(145, 70), 0xB9BBBFu);
    EXPECT_NE(d.at(145, 283), 0xB9BBBFu);
    // Knob marks straight up.
    for (unsigned k = 0; k < KNOBS; ++k) EXPECT_EQ(d.at(knob_x(k), KNOB_Y - 12), 0xF2F2EEu) << k;
    // Dark pads with their shadow, no halos.
    EXPECT_EQ(d.at(pad_x(0) + 38, pad_y(0) + 38), mix(0x2C2D32, 0x1B1C20, 38.5f / 76));
    EXPECT_EQ(d.at(pad_x(0) + 38, pad_y(0) + 77), 0x0C0C0Eu);
    EXPECT_EQ(d.at(pad_x(0) + 38, pad_y(0) - 3), background()[std::size_t(pad_y(0) - 3) * WIDTH + 822]);
}

TEST(PanelKpx, FaderPositions) {
    State s;
    s.fader = {1023, 512, 0, 256};
    auto d = drawn(s);
    auto line_row = [&](unsigned f) {
        for (int y = 60; y < 340; ++y)
            if (d.at(1541 + 92 * int(f) + 20, y) == 0xE6E6E2u) return y;
        return -1;
    };
    EXPECT_EQ(line_row(0), 83);   // centre 84
    EXPECT_EQ(line_row(1), 203);  // centre 203.88
    EXPECT_EQ(line_row(2), 323);
    EXPECT_EQ(line_row(3), 263);  // centre 263.94
}

TEST(PanelKpx, PadLiftHaloAndPress) {
    EXPECT_EQ(lift(0x000080), 0x0000A8u);
    EXPECT_EQ(lift(0xFFFFFF), 0xFFFFFFu);
    EXPECT_EQ(lift(0), 0u);

    const int x = pad_x(0), y = pad_y(0);
    State s;
    s.pad_rgb[0] = 0x000080;
    auto d = drawn(s);
    const uint32_t g = 0x0000A8;
    // Level 0: tinted 5 % at the top and 22 % at the bottom, not moved down.
    EXPECT_EQ(d.at(x + 38, y + 20), mix(mix(0x2C2D32, g, 0.05f), mix(0x1D1E22, g, 0.22f), 20.5f / 76));
    EXPECT_EQ(d.at(x + 38, y), mix(mix(0x2C2D32, g, 0.05f), mix(0x1D1E22, g, 0.22f), 0.5f / 76));
    // The halo: brighter below the pad than above it, nothing beyond 11 pixels.
    auto dark = drawn();
    uint32_t below = d.at(x + 38, y + 78), above = d.at(x + 38, y - 3);
    EXPECT_NE(below, dark.at(x + 38, y + 78));
    EXPECT_NE(above, dark.at(x + 38, y - 3));
    EXPECT_GT(below & 0xFF, above & 0xFF);
    EXPECT_EQ(d.at(x + 38, y + 76 + 13), dark.at(x + 38, y + 76 + 13));
    EXPECT_EQ(d.at(x - 12, y + 38), dark.at(x - 12, y + 38));
    // The light bar: G at its bottom, lightened 15 % toward white at its top.
    EXPECT_EQ(d.at(x + 38, y + 69), mix(mix(g, 0xFFFFFF, 0.15f), g, 0.5f / 5));

    s.pad_level[0] = 1023;
    auto p = drawn(s);
    EXPECT_EQ(p.at(x + 38, y + 22), mix(mix(0x2C2D32, g, 0.2f), mix(0x1D1E22, g, 0.47f), 20.5f / 76));
    EXPECT_EQ(p.at(x + 38, y + 71), d.at(x + 38, y + 69));  // two pixels lower
}

TEST(PanelKpx, ButtonLightsAndLabels) {
    State dim;
    dim.led[0] = 0.15f;  // c = 0: exactly like a dark button
    EXPECT_EQ(drawn(dim).px, drawn().px);

    const auto& kb = buttons()[0];  // "KNOB BANK" at 42, 384, 90 x 42
    State half;
    half.led[0] = 0.325f;  // c = 0.5
    auto h = drawn(half);
    EXPECT_EQ(h.at(kb.x + 3, kb.y + 21),
              mix(mix(0x2B2C31, 0xE9EEFC, 0.06f), mix(0x1F2024, 0xE9EEFC, 0.04f), 21.5f / 42));
    EXPECT_EQ(h.at(kb.x - 1, kb.y + 21), mix(mix(0x222327, 0xE9EEFC, 0.225f), mix(0x18191C, 0xE9EEFC, 0.175f), 23.5f / 46));

    // Only "NOTE REPEAT" is split over two lines; "KNOB BANK", "FADER BANK" and "SEQ PLAY" fit on one.
    auto d = drawn();
    const uint32_t ink = 0x9FA2A8;
    auto ink_rows = [&](const zt9::panel::ButtonEntry& b) {
        std::vector<int> rows;
        for (int y = b.y; y < b.y + b.h; ++y)
            for (int x = b.x; x < b.x + b.w; ++x)
                if (d.at(x, y) == ink) {
                    rows.push_back(y);
                    break;
                }
        return rows;
    };
    for (auto& b : buttons()) {
        auto rows = ink_rows(b);
        ASSERT_FALSE(rows.empty()) << b.label;
        int cy = b.y + b.h / 2;
        if (b.label == "NOTE REPEAT") {
            EXPECT_EQ(rows.front(), cy - 9);
            EXPECT_EQ(rows.back(), cy + 8);
        } else {
            EXPECT_GE(rows.front(), cy - 3) << b.label;
            EXPECT_LE(rows.back(), cy + 3) << b.label;
        }
    }
    // "BT" lights blue.
    State bt;
    bt.led[48 - 37] = 1;
    const auto& btb = buttons()[11];
    EXPECT_EQ(drawn(bt).at(btb.x + 3, btb.y + 22), mix(mix(0x2B2C31, 0x5B8CFF, 0.12f), mix(0x1F2024, 0x5B8CFF, 0.08f), 22.5f / 44));
}

TEST(PanelKpx, PressedKeys) {
    const auto& c = keys()[0];
    State s;
    auto up = drawn(s);
    s.pressed[0] = true;
    s.pressed[1] = true;
    auto down = drawn(s);
    const int x = c.x + 8;  // left of the black key above
    // A 14-pixel lip when up, 6 when pressed.
    EXPECT_EQ(up.at(x, c.y + c.h - 10), mix(0xC3C4C8, 0xA9AAAE, 4.5f / 14));
    EXPECT_EQ(down.at(x, c.y + c.h - 10), mix(0xBCBDC0, 0xCFD0D3, 262.5f / 272));
    EXPECT_EQ(down.at(x, c.y + c.h - 3), mix(0xC3C4C8, 0xA9AAAE, 3.5f / 6));
    // The dark band along the top of a pressed key.
    EXPECT_EQ(down.at(x, c.y + 5), mix(0x8E8F93, 0xBCBDC0, 5.5f / 10));
    EXPECT_EQ(up.at(x, c.y + 5), mix(0xD9DADD, 0xEEEFF1, 5.5f / 272));
    // Black keys lie over the white ones; pressed, the highlight goes.
    const auto& b = keys()[1];
    EXPECT_EQ(up.at(b.x + 9, b.y + 50), mix(0x34363C, 0x26282C, 44.5f / 142));
    EXPECT_NE(down.at(b.x + 9, b.y + 50), up.at(b.x + 9, b.y + 50));
    // Keys do not move.
    EXPECT_EQ(up.at(x, c.y - 1), down.at(x, c.y - 1));
}

TEST(PanelKpx, CanvasWidthPerThread) {
    // A ZT-9 drawn after a KPX-37 on the same thread uses its own width again.
    drawn();
    EXPECT_EQ(zt9::panel::CANVAS_W, WIDTH);
    auto bg = zt9::panel::base(zt9::panel::THEMES[0].theme);
    EXPECT_EQ(zt9::panel::CANVAS_W, zt9::panel::WIDTH);
}

TEST(PanelKpx, WheelsShadePixelByPixel) {
    using zt9::panel::clampf;
    using zt9::panel::round_channel;
    for (uint16_t v : {0, 300, 474, 535, 640, 1023}) {
        State s;
        s.pitch = v;
        s.mod_wheel = v;
        auto d = drawn(s);
        for (auto [x, t] : {std::pair{float(PITCH_X), (640.0f - v) / 195.0f}, std::pair{float(MOD_X), (v - 474.0f) / 155.0f}}) {
            const float y = WHEEL_Y, w = WHEEL_W, h = WHEEL_H;
            for (int row = int(y); row < int(y + h); ++row) {
                float u = clampf((float(row) + 0.5f - (y + h / 2)) / (h / 2), -0.999f, 0.999f);
                float a = std::asin(u);
                float shade = clampf(0.85f * std::cos(a) - 0.25f * u, 0, 1);
                float e = clampf(std::pow(std::sin(18 * a + 5 * t) * 0.5f + 0.5f, 6.0f), 0, 1);
                float rr = float(round_channel(52 + 40 * e)), rg = float(round_channel(54 + 41 * e)),
                      rb = float(round_channel(59 + 43 * e));
                for (int col = int(x); col < int(x + w); ++col) {
                    float px = float(col) + 0.5f;
                    float edge = clampf(std::min(x + w - px, px - x) / 5, 0, 1);
                    float k = clampf((0.55f * edge + 0.45f) * shade, 0, 1);
                    uint32_t want = round_channel(11 + k * (rr - 11)) << 16 | round_channel(11 + k * (rg - 11)) << 8 |
                                    round_channel(13 + k * (rb - 13));
                    ASSERT_EQ(d.at(col, row), want) << v << " " << col << "," << row;
                }
            }
        }
    }
}

TEST(PanelKpx, WhatTheFrameHeldBeforeDoesNotShow) {
    // Parts of the background are not copied where the frame is bound to cover them: whatever the
    // frame held before must never show through, pressed or not.
    static const std::vector<uint16_t> lcd(240 * 240, 0x7BEF);
    for (int variant = 0; variant < 3; ++variant) {
        State s;
        s.lcd = lcd;
        if (variant > 0) {
            for (unsigned p = 0; p < PADS; ++p) {
                s.pad_rgb[p] = variant == 1 ? 0x00FF40u * (p + 1) : 0;
                s.pad_level[p] = uint16_t(p % 2 ? 1023 : 0);
            }
            for (unsigned k = 0; k < 64; k += variant + 1) s.pressed[k] = true;
            s.pitch = 1023;
            s.mod_wheel = 474;
        }
        std::vector<uint32_t> a(background().size(), 0x00FF00FF), b(background().size(), 0x0000FF00);
        draw(a, background(), s);
        draw(b, background(), s);
        ASSERT_EQ(a, b) << variant;
    }
    // A ZT-9 drawn over an old frame the same way.
    const auto& theme = zt9::panel::THEMES[3].theme;
    auto bg = zt9::panel::base(theme);
    zt9::panel::State z;
    z.lcd = lcd;
    z.pressed.fill(true);
    std::vector<uint32_t> a(bg.size(), 0x00FF00FF), b(bg.size(), 0);
    zt9::panel::draw(a, bg, z, theme);
    zt9::panel::draw(b, bg, z, theme);
    EXPECT_EQ(a, b);
}
