// Frames drawn again over the last one (painters) against frames drawn from scratch, and the
// clipping that lets a painter draw one part of a frame.
#include <gtest/gtest.h>

#include "zt9/panel/labels.hpp"
#include "zt9/panel/panel.hpp"
#include "zt9/panel/panel_kpx.hpp"
#include "button_profile.hpp"

#include <random>
#include <vector>

using namespace zt9;
using panel::Box;
using panel::Frame;

namespace {

constexpr uint32_t BG = 0x202428;

// A frame's worth of random changes to the LCD: none, a band of rows, or a few scattered rows.
void change_lcd(std::vector<uint16_t>& lcd, std::mt19937& rng) {
    switch (rng() % 4) {
    case 0: break;
    case 1: {
        unsigned r0 = rng() % 240, n = 1 + rng() % 40;
        for (unsigned r = r0; r < std::min(240u, r0 + n); ++r)
            for (unsigned c = 0; c < 240; ++c) lcd[r * 240 + c] = uint16_t(rng());
        break;
    }
    case 2:
        for (int i = 0; i < 3; ++i) lcd[rng() % lcd.size()] = uint16_t(rng());
        break;
    default:
        lcd[0] ^= 0xFFFF;  // the top-left corner alone
        lcd[lcd.size() - 1] ^= 0x1234;
        break;
    }
}

float pick_light(std::mt19937& rng) {
    constexpr float levels[] = {0.0f, 0.02f, 0.05f, 0.08f, 0.3f, 0.6f, 1.0f};
    return levels[rng() % std::size(levels)];
}

std::size_t differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

}  // namespace

namespace {

// A random state of each board, with its extremes likely.
panel::State random_zt9(std::mt19937& rng, const std::vector<uint16_t>& lcd) {
    panel::State s;
    s.lcd = lcd;
    for (auto& e : s.enc) e = int32_t(rng() % 81) - 40;
    for (auto& t : s.turn) t = rng() % 14;
    s.master = rng() % 3 ? uint16_t(rng() % 1024) : uint16_t(rng() % 2 * 1023);
    for (unsigned c = 0; c < panel::CONTROLS; ++c) {
        s.pressed[c] = rng() % 2;
        s.led[c] = pick_light(rng);
    }
    return s;
}

panel_kpx::State random_kpx(std::mt19937& rng, const std::vector<uint16_t>& lcd) {
    panel_kpx::State s;
    s.lcd = lcd;
    for (auto& k : s.knob_pos) k = int32_t(rng() % 81) - 40;
    for (auto& t : s.turn) t = rng() % 14;
    for (unsigned p = 0; p < panel_kpx::PADS; ++p) {
        s.pad_rgb[p] = rng() % 3 == 0 ? 0 : rng() & 0xFFFFFF;
        s.pad_level[p] = rng() % 2 ? 0 : uint16_t(rng() % 1024);
    }
    constexpr uint16_t ends[] = {0, 1023, 474, 640};
    for (auto& f : s.fader) f = rng() % 2 ? ends[rng() % 2] : uint16_t(rng() % 1024);
    s.pitch = rng() % 2 ? ends[rng() % 4] : uint16_t(rng() % 1024);
    s.mod_wheel = rng() % 2 ? ends[rng() % 4] : uint16_t(rng() % 1024);
    for (unsigned c = 0; c < 55; ++c) s.pressed[c] = rng() % 2;
    for (auto& l : s.led) l = pick_light(rng);
    return s;
}

// Every pixel a part draws lies inside its box, whatever it shows: drawn alone on black and on
// white, nothing changes outside. Painters draw a part again only where its box reaches.
template <class DrawPart, class BoxOf>
void parts_stay_in_their_boxes(unsigned w, unsigned h, std::size_t parts, DrawPart draw_part, BoxOf box_of) {
    panel::CANVAS_W = w;
    for (uint32_t paper : {0x000000u, 0xFFFFFFu}) {
        std::vector<uint32_t> f(std::size_t(w) * h, paper);
        for (std::size_t i = 0; i < parts; ++i) {
            draw_part(f, i);
            const Box b = box_of(i);
            for (unsigned y = 0; y < h; ++y)
                for (unsigned x = 0; x < w; ++x) {
                    uint32_t& px = f[std::size_t(y) * w + x];
                    if (px == paper) continue;
                    bool inside = int(x) >= b.x0 && int(x) < b.x1 && int(y) >= b.y0 && int(y) < b.y1;
                    ASSERT_TRUE(inside) << "part " << i << " at " << x << "," << y;
                    px = paper;
                }
        }
    }
}

}  // namespace

TEST(PanelParts, EachDrawsOnlyInsideItsBox) {
    std::mt19937 rng(5);
    std::vector<uint16_t> lcd(240 * 240, 0);
    for (int round = 0; round < 4; ++round) {
        const panel::State z = random_zt9(rng, lcd);
        const panel::Theme& t = panel::THEMES[std::size_t(round) % panel::THEMES.size()].theme;
        parts_stay_in_their_boxes(
            panel::WIDTH, panel::HEIGHT, panel::PARTS, [&](Frame f, std::size_t i) { panel::draw_part(f, i, z, t); },
            [&](std::size_t i) { return panel::part_of(i, z).box; });
        const panel_kpx::State k = random_kpx(rng, lcd);
        parts_stay_in_their_boxes(
            panel_kpx::WIDTH, panel_kpx::HEIGHT, panel_kpx::PARTS,
            [&](Frame f, std::size_t i) { panel_kpx::draw_part(f, i, k); },
            [&](std::size_t i) { return panel_kpx::part_of(i, k).box; });
    }
}

TEST(PanelParts, WholeFramesEqualTheBackgroundWithThePartsDrawnInOrder) {
    // The plain way: all of the background, the LCD, then every part in order (a whole frame leaves
    // out the background where parts cover it with opaque colours before anything reads it).
    std::mt19937 rng(9);
    std::vector<uint16_t> lcd(240 * 240);
    for (auto& v : lcd) v = uint16_t(rng());
    for (int round = 0; round < 3; ++round) {
        const panel::Theme& t = panel::THEMES[std::size_t(round) * 3].theme;
        const auto zbg = panel::base(t);
        const panel::State z = random_zt9(rng, lcd);
        std::vector<uint32_t> whole(zbg.size(), 0xFF00FF), plain = zbg;
        panel::draw(whole, zbg, z, t);
        panel::lcd_blit(plain, lcd, 370, 42);
        for (std::size_t i = 0; i < panel::PARTS; ++i) panel::draw_part(plain, i, z, t);
        ASSERT_EQ(differing(whole, plain), 0u) << round;

        const auto kbg = panel_kpx::base();
        const panel_kpx::State k = random_kpx(rng, lcd);
        whole.assign(kbg.size(), 0xFF00FF);
        plain = kbg;
        panel_kpx::draw(whole, kbg, k);
        panel::lcd_blit(plain, lcd, 262, 44);
        for (std::size_t i = 0; i < panel_kpx::PARTS; ++i) panel_kpx::draw_part(plain, i, k);
        ASSERT_EQ(differing(whole, plain), 0u) << round;
    }
}

TEST(PanelPainter, Zt9SequenceMatchesFramesFromScratch) {
    std::mt19937 rng(12);
    std::vector<uint16_t> lcd(240 * 240, 0x1234);
    std::size_t theme = 0;
    auto bg = panel::base(panel::THEMES[theme].theme);
    std::vector<uint32_t> painted(bg.size(), 0xFF00FF), fresh(bg.size());
    panel::Painter painter;
    panel::State s;
    s.lcd = lcd;
    bool some_partial = false;
    for (int step = 0; step < 120; ++step) {
        // Each control changes now and then, several at once, back and forth.
        for (unsigned i = 0; i < panel::ENCODERS; ++i)
            if (rng() % 6 == 0) s.enc[i] += int32_t(rng() % 41) - 20;
        for (auto& t : s.turn) t = rng() % 5 == 0 ? rng() % 14 : (t > 0 ? t - 1 : 0);
        if (rng() % 6 == 0) s.master = uint16_t(rng() % 1024);
        for (unsigned c = 0; c < panel::CONTROLS; ++c) {
            if (rng() % 10 == 0) s.pressed[c] = !s.pressed[c];
            if (rng() % 10 == 0) s.led[c] = pick_light(rng);
        }
        change_lcd(lcd, rng);
        if (step == 60) {
            // Another theme: another background, every colour new.
            theme = 4;
            bg = panel::base(panel::THEMES[theme].theme);
        }
        const panel::Theme& t = panel::THEMES[theme].theme;
        painter.draw(painted, bg, s, t);
        panel::draw(fresh, bg, s, t);
        ASSERT_EQ(differing(painted, fresh), 0u) << "step " << step;
        some_partial |= !painter.repaint().damage().empty();
    }
    EXPECT_TRUE(some_partial);
}

TEST(PanelPainter, KpxSequenceMatchesFramesFromScratch) {
    std::mt19937 rng(37);
    std::vector<uint16_t> lcd(240 * 240, 0x0841);
    const auto bg = panel_kpx::base();
    std::vector<uint32_t> painted(bg.size(), 0x00FF00), fresh(bg.size());
    panel_kpx::Painter painter;
    panel_kpx::State s;
    s.lcd = lcd;
    for (int step = 0; step < 150; ++step) {
        for (unsigned k = 0; k < panel_kpx::KNOBS; ++k)
            if (rng() % 6 == 0) s.knob_pos[k] += int32_t(rng() % 41) - 20;
        for (auto& t : s.turn) t = rng() % 5 == 0 ? rng() % 14 : (t > 0 ? t - 1 : 0);
        for (unsigned p = 0; p < panel_kpx::PADS; ++p) {
            if (rng() % 8 == 0) s.pad_rgb[p] = rng() % 3 == 0 ? 0 : rng() & 0xFFFFFF;
            if (rng() % 8 == 0) s.pad_level[p] = rng() % 2 ? 0 : uint16_t(rng() % 1024);
        }
        // The faders' and wheels' ends as well as places between.
        constexpr uint16_t ends[] = {0, 1023, 474, 640, 300};
        for (auto& f : s.fader)
            if (rng() % 6 == 0) f = rng() % 2 ? ends[rng() % 2] : uint16_t(rng() % 1024);
        if (rng() % 6 == 0) s.pitch = rng() % 2 ? ends[rng() % 5] : uint16_t(rng() % 1024);
        if (rng() % 6 == 0) s.mod_wheel = rng() % 2 ? ends[rng() % 5] : uint16_t(rng() % 1024);
        for (unsigned c = 0; c < 55; ++c)
            if (rng() % 12 == 0) s.pressed[c] = !s.pressed[c];
        for (auto& l : s.led)
            if (rng() % 10 == 0) l = pick_light(rng);
        change_lcd(lcd, rng);
        painter.draw(painted, bg, s);
        panel_kpx::draw(fresh, bg, s);
        ASSERT_EQ(differing(painted, fresh), 0u) << "step " << step;
    }
}

TEST(PanelPainter, DrawsAgainOnlyWhatChanged) {
    std::vector<uint16_t> lcd(240 * 240, 0);
    const auto bg = panel_kpx::base();
    std::vector<uint32_t> frame(bg.size()), other(bg.size());
    panel_kpx::Painter painter;
    panel_kpx::State s;
    s.lcd = lcd;
    painter.draw(frame, bg, s);
    EXPECT_TRUE(painter.repaint().damage().empty());  // the first frame is drawn whole

    // Nothing changed: nothing is drawn.
    std::vector<uint32_t> before = frame;
    painter.draw(frame, bg, s);
    EXPECT_TRUE(painter.repaint().damage().empty());
    EXPECT_EQ(frame, before);

    // One knob turned: only around that knob.
    s.knob_pos[2] = 5;
    painter.draw(frame, bg, s);
    ASSERT_EQ(painter.repaint().damage().size(), 1u);
    Box d = painter.repaint().damage()[0];
    EXPECT_TRUE(d.within(Box{panel_kpx::knob_x(2) - 45, panel_kpx::KNOB_Y - 45, panel_kpx::knob_x(2) + 45,
                             panel_kpx::KNOB_Y + 45}));
    // One LCD row changed: its two frame rows across the screen.
    lcd[100 * 240 + 7] = 0xFFFF;
    painter.draw(frame, bg, s);
    ASSERT_EQ(painter.repaint().damage().size(), 1u);
    EXPECT_EQ(painter.repaint().damage()[0], (Box{262, 44 + 200, 262 + 480, 44 + 202}));

    // Another buffer is drawn whole, and so is the first one again afterwards.
    painter.draw(other, bg, s);
    EXPECT_TRUE(painter.repaint().damage().empty());
    EXPECT_EQ(other, frame);
    s.knob_pos[2] = 6;
    painter.draw(frame, bg, s);
    EXPECT_TRUE(painter.repaint().damage().empty());
}

TEST(PanelPainter, WhatCallersDrawOverTheFrameGoesAway) {
    // The live window prints the recording timer over the frame: reported, it is gone from the
    // next frame; left unreported, it would stay (the painter does not look at the pixels).
    std::vector<uint16_t> lcd(240 * 240, 0);
    const auto& t = panel::THEMES[0].theme;
    const auto bg = panel::base(t);
    std::vector<uint32_t> frame(bg.size()), fresh(bg.size());
    panel::State s;
    s.lcd = lcd;
    panel::draw(fresh, bg, s, t);
    for (bool report : {true, false}) {
        panel::Painter painter;
        painter.draw(frame, bg, s, t);
        panel::text(frame, "REC 0:07", 2, 0xFF5050, 1190, 12);
        if (report) painter.overdrawn(panel::text_box("REC 0:07", 2, 1190, 12));
        painter.draw(frame, bg, s, t);
        EXPECT_EQ(differing(frame, fresh) == 0, report);
    }
    // forget(): the next frame is drawn whole.
    panel::Painter painter;
    painter.draw(frame, bg, s, t);
    std::fill(frame.begin(), frame.begin() + 5000, 0u);
    painter.forget();
    painter.draw(frame, bg, s, t);
    EXPECT_EQ(frame, fresh);
}

TEST(PanelClip, PrimitivesDrawOnlyInsideTheClipAndTheSameThere) {
    // Each primitive drawn under a clip equals the same primitive drawn unclipped, inside the clip,
    // and leaves every pixel outside it; the clips cut shapes on each side and in the middle.
    constexpr int W = 500, H = 500;
    const std::vector<uint16_t> lcd = [] {
        std::vector<uint16_t> v(240 * 240);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = uint16_t(i * 2654435761u >> 9);
        return v;
    }();
    struct Case {
        const char* name;
        void (*draw)(Frame, const std::vector<uint16_t>&);
    };
    const Case cases[] = {
        {"rrect", [](Frame f, const std::vector<uint16_t>&) { panel::rrect(f, 0xF2A33A, 0x1E3830, 20.3f, 15.5f, 90, 70, 17); }},
        {"disc", [](Frame f, const std::vector<uint16_t>&) { panel::disc(f, 70.5f, 60.2f, 33, 0x62D36Eu); }},
        {"knob", [](Frame f, const std::vector<uint16_t>&) { panel::knob(f, 75, 58, 40, 1.1f, 0.7f); }},
        {"text", [](Frame f, const std::vector<uint16_t>&) { panel::text(f, "Rec 0:42", 3, 0xFFFFFF, 80, 40); }},
        {"tri", [](Frame f, const std::vector<uint16_t>&) { panel::tri(f, {10.2f, 100.7f, 80.5f, 5.5f, 150.1f, 110}, 0x5B8CFF); }},
        {"lcd", [](Frame f, const std::vector<uint16_t>& l) { panel::lcd_blit(f, l, 10, 12); }},
    };
    const Box clips[] = {{0, 0, 60, H}, {60, 0, W, H}, {0, 0, W, 50}, {0, 50, W, H},
                         {40, 30, 90, 80}, {-10, -10, 30, 25}, {150, 100, 800, 800}, {70, 40, 71, 41}, {11, 13, 480, 491}};
    for (const Case& c : cases) {
        panel::CANVAS_W = W;
        std::vector<uint32_t> whole(std::size_t(W * H), BG);
        c.draw(whole, lcd);
        for (const Box& clip : clips) {
            std::vector<uint32_t> part(std::size_t(W * H), BG);
            {
                panel::Clip guard(clip);
                c.draw(part, lcd);
            }
            EXPECT_EQ(panel::CLIP, panel::EVERYWHERE);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    bool inside = x >= clip.x0 && x < clip.x1 && y >= clip.y0 && y < clip.y1;
                    std::size_t at = std::size_t(y * W + x);
                    ASSERT_EQ(part[at], inside ? whole[at] : BG)
                        << c.name << " clip " << clip.x0 << "," << clip.y0 << " at " << x << "," << y;
                }
        }
    }
}

TEST(PanelPainter, LabelOverlayReportedToThePainter) {
    // The label overlay over a painter's frames, its labels changing, learn moving, then switched off:
    // each frame as from scratch (with the same overlay).
    std::mt19937 rng(107);
    std::vector<uint16_t> lcd(240 * 240, 0x39E7);
    const auto& t = panel::THEMES[2].theme;
    const auto bg = panel::base(t);
    std::vector<uint32_t> painted(bg.size()), fresh(bg.size());
    panel::Painter painter;
    panel::State s;
    s.lcd = lcd;
    map::Profile p = panel::test::button_profile();
    for (int step = 0; step < 40; ++step) {
        for (unsigned c = 0; c < panel::CONTROLS; ++c)
            if (rng() % 8 == 0) s.pressed[c] = !s.pressed[c];
        if (rng() % 3 == 0) s.enc[rng() % panel::ENCODERS] += 3;
        if (rng() % 4 == 0) p.bindings[rng() % 14].src.cc = uint8_t(rng() % 128);
        std::optional<map::Target> learn;
        if (step % 5 == 1) learn = map::Target::encoder(uint8_t(step % 7));
        if (step % 5 == 3) learn = map::Target::button(uint8_t(step % 14));
        const bool shown = step < 30;
        painter.draw(painted, bg, s, t);
        panel::draw(fresh, bg, s, t);
        if (shown) {
            labels::draw(painted, p, learn, &painter);
            labels::draw(fresh, p, learn);
        }
        ASSERT_EQ(differing(painted, fresh), 0u) << "step " << step;
    }
}
