// The ZT-9 window's controller functions through a scripted window: right-click learning and what
// the learned control then does, Delete, F1's labels, F2's keys mode, the controller's holds,
// turns and commands in the drawing, and the title's profile part and status notes.
#include "fake_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zt9::live {
namespace {

using soc::periph::Action;
using testing::FakeWindow;
using window::Key;
using Actions = std::vector<Action>;

map::Profile knobs() {
    auto p = map::Profile::from_json(R"({"name": "Knobs", "pass_unmapped": true, "keys_mode": "panel", "bindings": [
        {"src": {"ch": 1, "notes": [0, 127]}, "to": "keys"}, {"src": {"cc": 20}, "to": "KNOB1"},
        {"src": {"cc": 21}, "to": "labels"}, {"src": {"cc": 22}, "to": "MASTER"}]})");
    EXPECT_TRUE(p.has_value()) << p.error();
    return p ? *p : map::Profile{};
}

// Where encoder `name` sits on the panel, and its panel index.
std::pair<std::pair<float, float>, unsigned> encoder_at(std::string_view name) {
    auto e = panel::encoders();
    for (unsigned i = 0; i < e.size(); ++i)
        if (e[i].name == name) return {{float(e[i].cx), float(e[i].cy)}, i};
    throw std::runtime_error("no encoder");
}

struct Controlled : ::testing::Test {
    WindowRecords rec = testing::test_records();
    std::shared_ptr<ctl::Ctl> ctl = std::make_shared<ctl::Ctl>(knobs(), 0, false, false);
    std::vector<map::Profile> saved;
    std::optional<std::string> save_error;
    Zt9Loop loop{"Kestrin", panel::THEMES[0].theme, rec, 512, ctl, [this](const map::Profile& p) -> map::Result<std::string> {
                     if (save_error) return std::unexpected(*save_error);
                     saved.push_back(p);
                     return "/profiles/" + p.file_name();
                 }};
    FakeWindow w;
    uint64_t t = 0;
    ActionSink sink = [this](const Action& a) { rec.actions->send(a); };

    Actions step(uint64_t dt = 16'666'668) {
        EXPECT_TRUE(loop.frame(w, t += dt));
        return testing::drain(*rec.actions);
    }
    void right_click(float x, float y) {
        w.x = x;
        w.y = y;
        w.r = true;
        step();
        w.r = false;
        step();
    }
    void feed(std::vector<uint8_t> m) { ctl->feed(m, sink); }
    std::optional<map::Target> learning() {
        std::lock_guard g(ctl->mapper_lock);
        return ctl->mapper.learn;
    }
    // The latest title after enough frames for one more.
    std::string title() {
        size_t n = w.titles.size();
        while (w.titles.size() == n) step();
        return w.titles.back();
    }
};

TEST_F(Controlled, RightClickLearnsAKnobThatTheControllerThenTurns) {
    auto [at, knob2] = encoder_at("KNOB2");
    right_click(at.first, at.second);
    EXPECT_EQ(learning(), map::Target::encoder(3));
    EXPECT_TRUE(loop.labels());
    EXPECT_EQ(title(), "ZT-9 · Kestrin — booting | Knobs · keys: panel keys | learn KNOB2: move or press a control "
                       "(right-click again: cancel, Delete: unbind)");

    // A knob of the controller the profile does not know: learned, and the profile saved once.
    feed({0xB0, 30, 64});
    EXPECT_EQ(step(), Actions{});
    EXPECT_FALSE(learning().has_value());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].tag_of(map::Target::encoder(3)), "CC30/1");
    EXPECT_NE(title().find(" | learned; Knobs saved to /profiles/knobs.json"), std::string::npos);

    // Turning it now turns KNOB2: the chip gets the clicks, the drawing counts them and lights the ring.
    feed({0xB0, 30, 67});
    feed({0xB0, 30, 70});
    Actions sent = step();
    ASSERT_FALSE(sent.empty());
    int clicks = 0;
    for (const Action& a : sent) {
        EXPECT_EQ(a, Action::encoder(3, int32_t(a.word))) << "only KNOB2 turns";
        clicks += int32_t(a.word);
    }
    EXPECT_GT(clicks, 0);
    EXPECT_EQ(loop.state().enc[knob2], clicks);
    EXPECT_EQ(loop.state().turn[knob2], 9u);  // set to 10 this frame, faded once
    EXPECT_EQ(saved.size(), 1u);
}

TEST_F(Controlled, RightClickAgainCancelsNothingUnderThePointerDoesNothing) {
    auto [at, knob1] = encoder_at("KNOB1");
    right_click(5, 5);  // the panel's corner: no control
    EXPECT_FALSE(learning().has_value());
    EXPECT_FALSE(loop.labels());
    // Held over several frames: one learn only.
    w.x = at.first;
    w.y = at.second;
    w.r = true;
    step();
    step();
    step();
    EXPECT_EQ(learning(), map::Target::encoder(2));
    w.r = false;
    step();
    right_click(at.first, at.second);
    EXPECT_FALSE(learning().has_value());
    EXPECT_NE(title().find(" | learn: cancelled"), std::string::npos);
    EXPECT_TRUE(loop.labels());  // cancelling leaves the overlay as it is
}

TEST_F(Controlled, DeleteUnbindsWhatIsBeingLearnedAndSaves) {
    w.key_down(Key::Delete);  // nothing being learned: nothing happens
    step();
    w.key_up(Key::Delete);
    EXPECT_TRUE(saved.empty());
    auto [at, knob1] = encoder_at("KNOB1");
    right_click(at.first, at.second);
    w.key_down(Key::Backspace);
    step();
    w.key_up(Key::Backspace);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_FALSE(saved[0].tag_of(map::Target::encoder(2)).has_value());
    EXPECT_NE(title().find(" | KNOB1: unbound"), std::string::npos);
    // The controller's CC 20 no longer turns it (it goes on to the firmware's MIDI IN).
    feed({0xB0, 20, 90});
    for (const Action& a : step()) EXPECT_EQ(a.kind, Action::Kind::Midi);

    // A save that fails says so; the profile in memory keeps the change.
    right_click(at.first, at.second);
    save_error = "disk full";
    w.key_down(Key::Delete);
    step();
    EXPECT_NE(title().find(" | KNOB1: unbound, not saved: disk full"), std::string::npos);
}

TEST_F(Controlled, F2CyclesTheKeysModeWithOneNoteEach) {
    const std::vector<std::string> modes = {"MIDI IN", "auto", "panel keys"};
    for (const std::string& m : modes) {
        w.key_down(Key::F2);
        step();
        w.key_up(Key::F2);
        EXPECT_EQ(title(), "ZT-9 · Kestrin — booting | Knobs · keys: " + m + " | keys: " + m);
    }
    std::lock_guard g(ctl->view_lock);
    EXPECT_TRUE(ctl->view.ui.empty());  // the mapper's own keys-mode command is not posted twice
}

TEST_F(Controlled, InMidiKeysModeTheControllerKeysGoToMidiInAndTheComputerKeysStillPlay) {
    w.key_down(Key::F2);
    step();
    w.key_up(Key::F2);
    feed({0x90, 60, 100});
    EXPECT_EQ(step(), (Actions{Action::midi(0x90), Action::midi(60), Action::midi(100)}));
    w.key_down(window::letter('A'));
    EXPECT_EQ(step(), (Actions{Action::velocity(100), Action::key(21, 1)}));
}

TEST_F(Controlled, TheControllersHoldsTurnsMasterAndCommandsReachTheDrawing) {
    feed({0x90, 53, 0x40});  // panel key F3 through the keys binding
    Actions sent = step();
    EXPECT_EQ(sent, (Actions{Action::velocity(0x40), Action::key(14, 1)}));
    EXPECT_TRUE(loop.state().pressed[14]);
    // The computer key on the same control changes nothing the controller sent.
    feed({0x80, 53, 0});
    step();
    EXPECT_FALSE(loop.state().pressed[14]);

    feed({0xB0, 22, 127});
    step();
    EXPECT_EQ(loop.state().master, 1023);
    EXPECT_EQ(loop.state().turn[7], 9u);

    EXPECT_FALSE(loop.labels());
    feed({0xB0, 21, 127});
    step();
    EXPECT_TRUE(loop.labels());
}

TEST_F(Controlled, TheNoteLeavesTheTitleAfterFiveWholeSeconds) {
    loop.post("keys: auto");
    const uint64_t posted = t;
    // Frames every 100 ms; titles twice a second.
    std::vector<std::pair<uint64_t, std::string>> seen;
    size_t n = 0;
    while (t - posted < 7'000'000'000) {
        step(100'000'000);
        if (w.titles.size() != n) {
            n = w.titles.size();
            seen.push_back({t - posted, w.titles.back()});
        }
    }
    ASSERT_FALSE(seen.empty());
    for (auto& [age, title] : seen) {
        bool shown = title.ends_with(" | keys: auto");
        EXPECT_EQ(shown, age < 6'000'000'000) << age << ": " << title;
    }
}

TEST_F(Controlled, F1LabelsOverlayDrawsOverThePanel) {
    step();
    const std::vector<uint32_t> plain = loop.pixels();
    w.key_down(Key::F1);
    step();
    w.key_up(Key::F1);
    EXPECT_TRUE(loop.labels());
    const std::vector<uint32_t> labelled = loop.pixels();
    size_t changed = 0;
    for (size_t i = 0; i < plain.size(); ++i) changed += plain[i] != labelled[i];
    EXPECT_GT(changed, 200u);
    w.key_down(Key::F1);
    step();
    EXPECT_FALSE(loop.labels());
    EXPECT_EQ(loop.pixels(), plain);
}

// Without a profile the controller functions do nothing, and the title has no profile part.
TEST(Uncontrolled, NoProfileNoLearningNoOverlayNoKeysMode) {
    WindowRecords rec = testing::test_records();
    auto none = std::make_shared<ctl::Ctl>(std::nullopt, 0, false, false);
    unsigned saves = 0;
    Zt9Loop loop{"Kestrin", panel::THEMES[0].theme, rec, 512, none, [&](const map::Profile&) -> map::Result<std::string> {
                     ++saves;
                     return "x";
                 }};
    FakeWindow w;
    uint64_t t = 0;
    loop.frame(w, t += 16'666'668);
    const std::vector<uint32_t> plain = loop.pixels();
    auto [at, i] = encoder_at("KNOB1");
    w.x = at.first;
    w.y = at.second;
    w.r = true;
    w.key_down(Key::F1);
    w.key_down(Key::F2);
    w.key_down(Key::Delete);
    loop.frame(w, t += 16'666'668);
    EXPECT_TRUE(loop.labels());  // F1 still toggles the flag
    EXPECT_EQ(loop.pixels(), plain);
    EXPECT_FALSE(none->mapper.learn.has_value());
    EXPECT_TRUE(testing::drain(*rec.actions).empty());
    for (int f = 0; f < 40; ++f) loop.frame(w, t += 16'666'668);
    ASSERT_FALSE(w.titles.empty());
    EXPECT_EQ(w.titles.back(), "ZT-9 · Kestrin — booting");
    EXPECT_EQ(saves, 0u);
}

}  // namespace
}  // namespace zt9::live
