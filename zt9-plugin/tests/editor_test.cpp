#include "editor.hpp"

#include "zt9/panel/panel.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace zt9::plugin::editor {
namespace {

namespace pn = zt9::panel;

// An editor whose commands land in a channel the test reads, with no machine thread.
struct Fixture {
    std::shared_ptr<Zt9Params> params = std::make_shared<Zt9Params>();
    engine::Link link{std::make_shared<Channel<engine::Cmd>>(), std::make_shared<engine::Shared>()};
    Editor ed{params, link};
    std::vector<uint32_t> out;
    Instant now = std::chrono::steady_clock::now();

    Fixture() {
        ed.picker = [](FileKind, std::string, std::shared_ptr<DialogSlot> s) { s->put(std::nullopt); };
    }
    void frame(Input in) { ed.frame_step(in, out, 960, 660, now); }
    // Window pixels of a ZT-9 panel point (after one frame has placed the panel).
    std::pair<float, float> at(float px, float py) {
        Rect r = ed.panel_rect();
        float s = r.w / float(pn::WIDTH);
        return {r.x + px * s, r.y + py * s};
    }
    std::vector<engine::Cmd> sent() {
        std::vector<engine::Cmd> v;
        while (auto c = link.commands->try_recv()) v.push_back(std::move(*c));
        return v;
    }
};

TEST(EditorLayout, PanelPlacedToFitAndCentred) {
    Rect r = place({0, 100, 960, 560}, 1280, 820);
    EXPECT_NEAR(r.w / 1280.0f, 560.0f / 820.0f, 1e-4);
    EXPECT_NEAR(r.w, 874.1f, 0.5f);
    EXPECT_NEAR(r.x, (960.0f - r.w) / 2.0f, 1e-3);
    EXPECT_FLOAT_EQ(r.y, 100.0f);
}

TEST(EditorStatus, FirstRuleThatApplies) {
    Seen s;
    EXPECT_EQ(status_line("", std::nullopt, s), "Open a .fwsc firmware or shared .zt9save to start");
    s.running = true;
    s.halted = true;
    EXPECT_EQ(status_line("", std::nullopt, s), "The firmware stopped: an instruction the emulator does not know");
    EXPECT_EQ(status_line("", std::string("boom"), s), "boom");
    EXPECT_EQ(status_line("mine", std::string("boom"), s), "mine");
    s.halted = false;
    EXPECT_EQ(status_line("", std::string("boom"), s), "starting");
    s.speed = 1.26f;
    s.late = 3;
    EXPECT_EQ(status_line("", std::nullopt, s), "could run 1.3x real time, 3 frames late in the last second");
    s.speed = 0.0f;
    s.late = 2;
    EXPECT_EQ(status_line("", std::nullopt, s), "starting, 2 frames late in the last second");
}

TEST(EditorStatus, RecordLabel) {
    EXPECT_EQ(record_label(false, 0), "\u25CF Record");
    EXPECT_EQ(record_label(true, 2646000), "\u25A0 Stop  1:00");
    EXPECT_EQ(record_label(true, 59 * 44100), "\u25A0 Stop  0:59");
}

TEST(EditorPanel, StrikeTimeFromClickHeight) {
    EXPECT_EQ(velocity(0.0f), 79999u);
    EXPECT_EQ(velocity(1.0f), 2000u);
    EXPECT_NEAR(double(velocity(0.5f)), 12649.0, 1.0);
    EXPECT_EQ(velocity(-3.0f), 79999u);
}

TEST(EditorPanel, ClickOnKeyPressesAndReleasesIt) {
    Fixture f;
    f.frame({});
    const pn::KeyEntry& k = pn::keys()[0];
    auto p = f.at(float(k.x) + float(k.w) / 2.0f, float(k.y) + float(k.h) * 0.8f);
    f.frame({p, true, false, 0});
    f.frame({p, false, true, 0});
    auto cmds = f.sent();
    ASSERT_EQ(cmds.size(), 2u);
    auto* down = std::get_if<engine::Key>(&cmds[0]);
    auto* up = std::get_if<engine::Key>(&cmds[1]);
    ASSERT_TRUE(down && up);
    EXPECT_TRUE(down->pressed);
    EXPECT_EQ(down->index, k.id);
    EXPECT_FALSE(up->pressed);
    EXPECT_EQ(up->index, k.id);
}

TEST(EditorPanel, SlideAcrossKeysReleasesEachBeforeTheNext) {
    Fixture f;
    f.frame({});
    std::vector<const pn::KeyEntry*> white;
    for (auto& k : pn::keys())
        if (!k.black) white.push_back(&k);
    auto centre = [&](int i) {
        const pn::KeyEntry& k = *white[std::size_t(i)];
        return f.at(float(k.x) + float(k.w) / 2.0f, float(k.y) + float(k.h) * 0.85f);
    };
    f.frame({centre(0), true, false, 0});
    for (int i = 1; i <= 3; ++i) f.frame({centre(i), false, false, 0});
    f.frame({centre(3), false, true, 0});
    auto cmds = f.sent();
    ASSERT_EQ(cmds.size(), 8u);
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        auto* key = std::get_if<engine::Key>(&cmds[i]);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->pressed, i % 2 == 0) << i;
        EXPECT_EQ(key->index, white[i / 2]->id) << i;
    }
}

TEST(EditorPanel, EncoderDragStepsWithRemainder) {
    Fixture f;
    f.frame({});
    const auto& knob1 = pn::encoders()[3];  // KNOB1, firmware number 2
    Rect r = f.ed.panel_rect();
    float s = r.w / float(pn::WIDTH);
    auto p = f.at(float(knob1.cx), float(knob1.cy));
    f.frame({p, true, false, 0});
    auto moved = [&](float panel_dy) { return std::pair{p.first, p.second - panel_dy * s}; };
    // (a hair more than whole pixels, so that the window's rounding cannot cut a step)
    f.frame({moved(30.01f), false, false, 0});
    f.frame({moved(36.02f), false, false, 0});
    f.frame({moved(36.02f - 11), false, false, 0});  // down 11: nothing
    f.frame({moved(36.02f - 12.5f), false, false, 0});
    auto cmds = f.sent();
    ASSERT_EQ(cmds.size(), 3u);
    auto step = [&](std::size_t i) { return std::get<engine::Encoder>(cmds[i]); };
    EXPECT_EQ(step(0).clicks, 2);
    EXPECT_EQ(step(0).index, knob1.number);
    EXPECT_EQ(step(1).clicks, 1);
    EXPECT_EQ(step(2).clicks, -1);
    EXPECT_EQ(f.ed.ui.turns[3], 2);
}

TEST(EditorPanel, ScrollOverKnobKeepsTheRest) {
    Fixture f;
    f.frame({});
    const auto& knob1 = pn::encoders()[3];
    f.frame({f.at(float(knob1.cx), float(knob1.cy)), false, false, 100.0f});
    auto cmds = f.sent();
    ASSERT_EQ(cmds.size(), 2u);
    for (auto& c : cmds) {
        EXPECT_EQ(std::get<engine::Encoder>(c).clicks, 1);
        EXPECT_EQ(std::get<engine::Encoder>(c).index, 2);
    }
    EXPECT_FLOAT_EQ(f.ed.ui.wheel, 20.0f);
}

TEST(EditorPanel, MasterDragMovesTheParameter) {
    Fixture f;
    f.params->set(Param::Master, 0.5);
    f.frame({});
    Rect r = f.ed.panel_rect();
    float s = r.w / float(pn::WIDTH);
    auto p = f.at(110, 135);
    f.frame({p, true, false, 0});
    f.frame({std::pair{p.first, p.second - 100 * s}, false, false, 0});
    EXPECT_NEAR(f.params->get(Param::Master), 0.5 + 100.0 * 4.0 / 1023.0, 0.02);
    EXPECT_TRUE(f.sent().empty());
}

TEST(EditorBar, RecordClickSendsRecordOnlyWhileRunning) {
    Fixture f;
    f.frame({});
    // The Record button sits right of the firmware name; find it by clicking along the bar.
    auto click_bar = [&](float x) {
        f.frame({std::pair{x, 20.0f}, true, false, 0});
        f.frame({std::pair{x, 20.0f}, false, true, 0});
    };
    for (float x = 5; x < 950; x += 20) click_bar(x);
    EXPECT_TRUE(f.sent().empty());
    {
        std::lock_guard lock(f.link.shared->mutex);
        f.link.shared->running = true;
    }
    int records = 0;
    for (float x = 5; x < 950; x += 20) {
        click_bar(x);
        for (auto& c : f.sent()) records += std::holds_alternative<engine::Record>(c);
    }
    EXPECT_GT(records, 0);
}

}  // namespace
}  // namespace zt9::plugin::editor
