// The window loops of both boards, driven frame by frame through a scripted window.
#include "fake_window.hpp"

#include "zt9/testkit/case_name.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace zt9::live {
namespace {

using soc::periph::Action;
using testing::FakeWindow;
using window::Key;
using Actions = std::vector<Action>;

// An id missing from the table throws, which fails the test, so the returned reference is always
// to a real table entry.
const panel::KeyEntry& zkey(uint8_t id) {
    for (auto& k : panel::keys())
        if (k.id == id) return k;
    throw std::runtime_error("no key");
}
const panel_kpx::KeyEntry& kkey(uint8_t id) {
    for (auto& k : panel_kpx::keys())
        if (k.id == id) return k;
    throw std::runtime_error("no key");
}
// A point on a ZT-9 key with no black key over it, at velocity `v`'s height.
std::pair<float, float> on_zkey(uint8_t id, float v) {
    // Inverse of the velocity formula: 1 is the key's top edge and 127 its bottom edge, so 64
    // gives 63/126, half the height.
    auto& k = zkey(id);
    return {float(k.x) + 3.0f, float(k.y) + (v - 1.0f) / 126.0f * float(k.h)};
}

struct Zt9 : ::testing::Test {
    WindowRecords rec = testing::test_records();
    // 512 is the master's starting value, which the wheel test counts from.
    Zt9Loop loop{"Kestrin", panel::THEMES[0].theme, rec, 512};
    FakeWindow w;
    uint64_t t = 0;
    // Runs one frame and drains the shared action queue, so a comparison sees that frame's actions
    // alone. Thirty frames make 500,000,040 ns, just past half a second, which the title test
    // relies on.
    Actions step() {
        EXPECT_TRUE(loop.frame(w, t += 16'666'668));
        return testing::drain(*rec.actions);
    }
};

// Heights above the key clamp to 1. Id 200 gives 100, the velocity that computer keys send as
// well.
TEST_F(Zt9, KeyVelocityByHeight) {
    auto& k = zkey(21);
    EXPECT_EQ(zt9_panel::key_vel(21, float(k.y)), 1);
    EXPECT_EQ(zt9_panel::key_vel(21, float(k.y + k.h)), 127);
    EXPECT_EQ(zt9_panel::key_vel(21, float(k.y) - 50), 1);
    EXPECT_EQ(zt9_panel::key_vel(200, 300), 100);
}

struct ClickCase {
    const char* name;
    float vel_at;  // height on C4 as a velocity
    uint8_t sent;
};
class Zt9Click : public Zt9, public ::testing::WithParamInterface<ClickCase> {};
// The velocity has to come before the key down in the same frame, and the release carries no
// velocity.
TEST_P(Zt9Click, VelocityThenKeyDownThenUpAlone) {
    auto [x, y] = on_zkey(21, GetParam().vel_at);
    w.at(x, y, true);
    EXPECT_EQ(step(), (Actions{Action::velocity(GetParam().sent), Action::key(21, 1)}));
    w.at(x, y, false);
    EXPECT_EQ(step(), (Actions{Action::key(21, 0)}));
}
// 126.99 keeps the point just inside the bottom edge; the expected 127 shows that the velocity is
// rounded, not cut down to 126.
INSTANTIATE_TEST_SUITE_P(Edges, Zt9Click,
                         ::testing::Values(ClickCase{"top", 1.0f, 1}, ClickCase{"bottom", 126.99f, 127},
                                           ClickCase{"middle", 64.0f, 64}),
                         [](auto& i) { return testkit::case_name(i.param.name); });

// Two sources hold key 21. The second press adds neither a down nor a new velocity, and the up
// waits until the last source lets go.
TEST_F(Zt9, ComputerKeyAndMouseOnOneKeySendOneDown) {
    w.key_down(window::letter('A'));
    EXPECT_EQ(step(), (Actions{Action::velocity(100), Action::key(21, 1)}));
    auto [x, y] = on_zkey(21, 50);
    w.at(x, y, true);
    EXPECT_EQ(step(), Actions{});
    w.key_up(window::letter('A'));
    EXPECT_EQ(step(), Actions{});
    w.at(x, y, false);
    EXPECT_EQ(step(), (Actions{Action::key(21, 0)}));
}

TEST_F(Zt9, DragAcrossKeysMovesTheNoteInOneFrame) {
    auto [x0, y0] = on_zkey(21, 40);
    w.at(x0, y0, true);
    step();
    auto [x1, y1] = on_zkey(23, 80);
    w.at(x1, y1, true);
    // The old key goes up before the new velocity and down, all within one frame, so the two notes
    // never overlap.
    EXPECT_EQ(step(), (Actions{Action::key(21, 0), Action::velocity(80), Action::key(23, 1)}));
    w.at(x1, y1, false);
    EXPECT_EQ(step(), (Actions{Action::key(23, 0)}));
}

// The distance is measured from the last velocity sent, not from the last frame: 60 to 63 is three
// steps and silent, then 64 is four from 60 and is sent, though it is one from 63.
TEST_F(Zt9, AftertouchNeedsFourVelocitySteps) {
    auto [x, y] = on_zkey(21, 60);
    w.at(x, y, true);
    step();
    w.at(x, on_zkey(21, 63).second, true);
    EXPECT_EQ(step(), Actions{});
    w.at(x, on_zkey(21, 64).second, true);
    EXPECT_EQ(step(), (Actions{Action::pressure(21, 64)}));
}

// A step takes 12 pixels. Dragging up 30 gives two steps and leaves 6; the way back uses that
// remainder up exactly, so the last 11 pixels fall short of a step.
TEST_F(Zt9, EncoderDragKeepsItsRemainder) {
    auto& e = panel::encoders()[0];
    float x = float(e.cx), y = float(e.cy) + 15;
    w.at(x, y, true);
    step();
    w.at(x, y - 30, true);
    EXPECT_EQ(step(), (Actions{Action::encoder(e.number, 1), Action::encoder(e.number, 1)}));
    w.at(x, y, true);  // 30 down: 6 - 30 = -24
    EXPECT_EQ(step(), (Actions{Action::encoder(e.number, -1), Action::encoder(e.number, -1)}));
    w.at(x, y - 11, true);
    EXPECT_EQ(step(), Actions{});
    EXPECT_EQ(loop.state().enc[0], 0);
}

TEST_F(Zt9, MasterDragStopsAtTheTop) {
    // A second loop that starts at 1000, near the limit. It shares the records, so its actions
    // arrive in the same queue.
    Zt9Loop high{"Kestrin", panel::THEMES[0].theme, rec, 1000};
    auto frame = [&] {
        EXPECT_TRUE(high.frame(w, t += 16'666'668));
        return testing::drain(*rec.actions);
    };
    w.at(110, 150, true);
    frame();
    w.at(110, 140, true);
    EXPECT_EQ(frame(), (Actions{Action::analog(4, 1023)}));
    // Already at 1023, a further drag changes nothing and sends nothing, unlike the wheel, which
    // repeats an unchanged value.
    w.at(110, 130, true);
    EXPECT_EQ(frame(), Actions{});
    EXPECT_EQ(high.state().master, 1023);
}

// Shift picks key 12 or 13 at the moment Space goes down, and the release goes to the key that was
// picked. Reading Shift again at the release would leave the first key stuck down.
TEST_F(Zt9, ShiftLatchOnlyWhenSpaceGoesDown) {
    w.key_down(Key::Space);
    EXPECT_EQ(step(), (Actions{Action::key(12, 1)}));
    w.key_down(Key::LeftShift);
    EXPECT_EQ(step(), Actions{});
    w.key_up(Key::Space);
    EXPECT_EQ(step(), (Actions{Action::key(12, 0)}));
    w.key_down(Key::Space);
    EXPECT_EQ(step(), (Actions{Action::key(13, 1)}));
    w.key_up(Key::LeftShift);
    EXPECT_EQ(step(), Actions{});
    w.key_up(Key::Space);
    EXPECT_EQ(step(), (Actions{Action::key(13, 0)}));
}

TEST_F(Zt9, WheelNotches) {
    // The position in the table is not the encoder's number: entry 4 sends as encoder 3.
    auto& knob2 = panel::encoders()[4];
    ASSERT_EQ(knob2.name, "KNOB2");
    w.at(float(knob2.cx), float(knob2.cy), false);
    w.wheel_move = std::pair{0.0f, 1.0f};
    EXPECT_EQ(step(), (Actions{Action::encoder(3, 1)}));
    w.wheel_move = std::pair{0.0f, 0.5f};
    EXPECT_EQ(step(), Actions{});
    w.wheel_move = std::pair{0.0f, -1.0f};
    EXPECT_EQ(step(), Actions{});  // remainder 0.5 - 1 = -0.5
    w.at(110, 135, false);
    w.wheel_move = std::pair{0.0f, 1.0f};
    // A notch moves the master by 24: 512 + 24 = 536. The next move, 100 notches down, stops at 0.
    EXPECT_EQ(step(), (Actions{Action::analog(4, 536)}));
    w.wheel_move = std::pair{0.0f, -100.0f};
    EXPECT_EQ(step(), (Actions{Action::analog(4, 0)}));
    w.wheel_move = std::pair{0.0f, -1.0f};
    EXPECT_EQ(step(), (Actions{Action::analog(4, 0)}));  // sent even when unchanged
}

TEST_F(Zt9, ArrowsCommaPeriodAndNumberKeys) {
    w.key_down(Key::Left);
    w.key_down(Key::Up);
    w.key_down(Key::Period);
    w.key_down(window::digit(0));
    w.key_down(window::letter('Z'));
    // Keys are sent ahead of encoder steps, although the arrows went down first here.
    EXPECT_EQ(step(), (Actions{Action::key(0, 1), Action::key(11, 1), Action::encoder(0, -1), Action::encoder(6, 1),
                               Action::encoder(1, 1)}));
    EXPECT_EQ(step(), Actions{});  // held, not pressed again
    // The state is indexed by table position, not by the number sent: entries 0 to 2 change while
    // the numbers sent are 0, 6 and 1.
    EXPECT_EQ(loop.state().enc[0], -1);
    EXPECT_EQ(loop.state().enc[1], 1);
    EXPECT_EQ(loop.state().enc[2], 1);
}

TEST_F(Zt9, TitleTwiceASecondWithTheStatusLine) {
    rec.status->set("1.00x real time");
    // Frame 60 is at 1,000,000,080 ns, so two half seconds have passed. A title on the very first
    // frame would make three.
    for (int i = 0; i < 61; ++i) step();
    ASSERT_EQ(w.titles.size(), 2u);
    EXPECT_EQ(w.titles[0], "ZT-9 · Kestrin — 1.00x real time");
}

// Escape ends the run before a frame is shown, so the count stays 0. A failed show is counted once
// and not tried again.
TEST_F(Zt9, EscapeEndsTheRunAndAFailedFrameEndsIt) {
    w.key_down(Key::Escape);
    run_zt9_window(w, loop);
    EXPECT_EQ(w.shown, 0u);
    w.key_up(Key::Escape);
    w.fail_show = true;
    run_zt9_window(w, loop);
    EXPECT_EQ(w.shown, 1u);
}

TEST_F(Zt9, DrawsThePublishedLcd) {
    // 0xF800 is full red in RGB565 and must widen to exactly 0xFF0000 in the panel's pixels.
    rec.lcd->set(std::vector<uint16_t>(57600, 0xF800));
    step();
    // Somewhere on the panel the LCD's red shows.
    size_t red = std::count(loop.pixels().begin(), loop.pixels().end(), 0xFF0000u);
    EXPECT_GT(red, 20000u);
}

// KPX-37.
struct Kpx : ::testing::Test {
    WindowRecords rec = testing::test_records();
    KpxLoop loop{"Kpx", rec};
    FakeWindow w;
    uint64_t t = 0;
    // The window has the panel's own size, so pointer positions in these tests are panel
    // coordinates unless a test resizes it.
    Kpx() {
        w.w = 1920;
        w.h = 880;
    }
    Actions step() {
        EXPECT_TRUE(loop.frame(w, t += 16'666'668));
        return testing::drain(*rec.actions);
    }
};

// The delay falls geometrically, 80000 / 40^depth: half depth gives 80000 / 6.32 = 12649. The top
// is capped at 79999, and depths below 0 count as 0.
TEST(KpxKeyDelay, FromTopToBottom) {
    EXPECT_EQ(kpx_key_delay(0.0f), 79999u);
    EXPECT_EQ(kpx_key_delay(0.5f), 12649u);
    EXPECT_EQ(kpx_key_delay(1.0f), 2000u);
    EXPECT_EQ(kpx_key_delay(-1.0f), 79999u);
}

TEST_F(Kpx, MouseKeyGetsItsDepthComputerKeyTheFixedDelay) {
    auto& k = kkey(0);  // a white key with its lower part free
    w.at(float(k.x) + float(k.w) / 2, float(k.y) + float(k.h) * 0.999f, true);
    Actions a = step();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].kind, Action::Kind::KeyDelay);
    // Depth 0.999 works out at about 2007; the bound leaves room for rounding of the position.
    EXPECT_LT(a[0].word, 2100u);
    EXPECT_EQ(a[1], Action::key(0, 1));
    w.l = false;
    EXPECT_EQ(step(), (Actions{Action::key(0, 0)}));
    w.key_down(window::letter('A'));
    // 5029 is what the depth formula gives at 0.75. Letter A is key 12 on this board, not 21.
    EXPECT_EQ(step(), (Actions{Action::key_delay(5029), Action::key(12, 1)}));
}

// A click sets the fader to the pointer's height at once, without a drag. Heights past either end
// clamp to 1023 or 0, and letting go keeps the value.
TEST_F(Kpx, FaderClickAndDragLimits) {
    float x = float(panel_kpx::fader_hit_x(1)) + 10;
    w.at(x, 204, true);
    EXPECT_EQ(step(), (Actions{Action::analog(17, 512)}));
    w.at(x, 70, true);
    EXPECT_EQ(step(), (Actions{Action::analog(17, 1023)}));
    w.at(x, 400, true);
    EXPECT_EQ(step(), (Actions{Action::analog(17, 0)}));
    w.l = false;
    EXPECT_EQ(step(), Actions{});
    EXPECT_EQ(loop.state().fader[1], 0);
}

TEST_F(Kpx, PitchSpringsBackModStays) {
    float px = float(panel_kpx::PITCH_X) + 10, mx = float(panel_kpx::MOD_X) + 10;
    w.at(px, 71, true);
    step();
    w.at(px, 60, true);
    EXPECT_EQ(step(), (Actions{Action::analog(20, 640)}));
    w.at(px, 500, true);
    // Far below the wheel the value stops at 445; the release then sends the rest value, 535.
    EXPECT_EQ(step(), (Actions{Action::analog(20, 445)}));
    w.l = false;
    EXPECT_EQ(step(), (Actions{Action::analog(20, 535)}));
    w.at(mx, 71, true);
    step();
    w.at(mx, 10, true);
    EXPECT_EQ(step(), (Actions{Action::analog(21, 474)}));
    w.l = false;
    EXPECT_EQ(step(), Actions{});
    EXPECT_EQ(loop.state().mod_wheel, 474);
}

TEST_F(Kpx, NumberKeyAndMouseOnOnePad) {
    w.key_down(window::digit(1));
    EXPECT_EQ(step(), (Actions{Action::analog(0, 700)}));
    w.at(float(panel_kpx::pad_x(0)) + 5, float(panel_kpx::pad_y(0)) + 5, true);
    EXPECT_EQ(step(), Actions{});
    w.l = false;
    // Letting the mouse go sends 0 and then 700 again in the same frame, because the number key
    // still holds the pad. It ends pressed, and the real release follows with the key.
    EXPECT_EQ(step(), (Actions{Action::analog(0, 0), Action::analog(0, 700)}));
    w.key_up(window::digit(1));
    EXPECT_EQ(step(), (Actions{Action::analog(0, 0)}));
    // A mouse-only pad.
    w.at(float(panel_kpx::pad_x(9)) + 5, float(panel_kpx::pad_y(9)) + 5, true);
    EXPECT_EQ(step(), (Actions{Action::analog(9, 700)}));
    w.l = false;
    EXPECT_EQ(step(), (Actions{Action::analog(9, 0)}));
}

TEST_F(Kpx, ResizedWindowScalesThePointer) {
    w.w = 960;
    w.h = 440;
    // Both coordinates double, so 102 reads as 204 and gives the 512 of the fader test. Unscaled,
    // it would land much nearer the top.
    w.at(float(panel_kpx::fader_hit_x(0) + 10) / 2, 102, true);  // panel y 204
    EXPECT_EQ(step(), (Actions{Action::analog(16, 512)}));
}

TEST_F(Kpx, KnobByDragWheelAndArrows) {
    float x = float(panel_kpx::knob_x(3)), y = float(panel_kpx::KNOB_Y) + 10;
    w.at(x, y, true);
    step();
    w.at(x, y - 25, true);
    EXPECT_EQ(step(), (Actions{Action::encoder(3, 1), Action::encoder(3, 1)}));
    w.l = false;
    // The pointer still rests on knob 3 after the drag, so the wheel turns that knob, one action
    // per notch.
    w.wheel_move = std::pair{0.0f, -2.0f};
    EXPECT_EQ(step(), (Actions{Action::encoder(3, -1), Action::encoder(3, -1)}));
    w.key_down(Key::Down);
    // The arrow turns encoder 1 even though the pointer is over knob 3.
    EXPECT_EQ(step(), (Actions{Action::encoder(1, -1)}));
}

TEST_F(Kpx, TitleWithTheStatusLine) {
    rec.status->set("booting");
    // 31 frames pass the half second once, at frame 30, hence a single title.
    for (int i = 0; i < 31; ++i) step();
    ASSERT_EQ(w.titles.size(), 1u);
    EXPECT_EQ(w.titles[0], "KPX-37 · Kpx — booting");
}

}  // namespace
}  // namespace zt9::live
