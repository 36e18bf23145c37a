// The control label overlay: texts from the profile, the learn mark, and where each label goes.
#include <gtest/gtest.h>

#include "zt9/panel/labels.hpp"
#include "zt9/panel/panel.hpp"

#include <vector>

using namespace zt9;
using map::Binding;
using map::Profile;
using map::Target;

namespace {

Binding bind(Target to, map::Src src, std::optional<std::string> label = std::nullopt) {
    Binding b;
    b.to = to;
    b.src = src;
    b.label = std::move(label);
    return b;
}

map::Src cc(uint8_t n, std::optional<uint8_t> ch = std::nullopt) {
    map::Src s;
    s.cc = n;
    s.ch = ch;
    return s;
}

struct Overlay {
    std::vector<uint32_t> before, after;
    uint32_t at(int x, int y) const { return after[std::size_t(y) * panel::WIDTH + std::size_t(x)]; }
    // The colours the overlay wrote inside a box.
    std::vector<uint32_t> written(int x0, int y0, int x1, int y1) const {
        std::vector<uint32_t> v;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                std::size_t i = std::size_t(y) * panel::WIDTH + std::size_t(x);
                if (after[i] != before[i]) v.push_back(after[i]);
            }
        return v;
    }
};

Overlay overlay(const Profile& p, std::optional<Target> learning) {
    static const std::vector<uint16_t> lcd(240 * 240, 0);
    static const auto bg = panel::base(panel::THEMES[0].theme);
    panel::State s;
    s.lcd = lcd;
    Overlay o{std::vector<uint32_t>(bg.size()), {}};
    panel::draw(o.before, bg, s, panel::THEMES[0].theme);
    o.after = o.before;
    labels::draw(o.after, p, learning);
    return o;
}

}  // namespace

TEST(PanelLabels, TextsAreFiltered) {
    EXPECT_EQ(labels::panel_text("filter cutoff"), "FILTERC");
    EXPECT_EQ(labels::panel_text("CC74/1"), "CC74/1");
    EXPECT_EQ(labels::panel_text("bend"), "BEND");
    EXPECT_EQ(labels::panel_text("\xC3\xA9-1 x"), "-1X");
    EXPECT_EQ(labels::panel_text("a.b+c_d=e!fgh"), "A.B+CDE");
    EXPECT_EQ(labels::panel_text(""), "");
}

TEST(PanelLabels, NothingBoundDrawsNothing) {
    Profile p;
    auto o = overlay(p, std::nullopt);
    EXPECT_EQ(o.after, o.before);
}

TEST(PanelLabels, LearnMarksOneControlInRed) {
    Profile p;
    p.bindings.push_back(bind(Target::button(13), cc(20), "rec"));
    p.bindings.push_back(bind(Target::button(0), cc(21)));
    p.bindings.push_back(bind(Target::encoder(6), cc(74, 1)));
    p.bindings.push_back(bind(Target::master(), cc(7)));

    auto o = overlay(p, Target::button(13));
    const auto& rec = panel::buttons()[13];
    // "LEARN" just above REC: its L starts at x + w/2 - 15, 14 pixels above the button.
    EXPECT_EQ(o.at(rec.x + 25 - 15, rec.y - 14), labels::LEARN_COLOUR);
    for (uint32_t c : o.written(rec.x - 10, rec.y - 14, rec.x + 60, rec.y - 7)) EXPECT_EQ(c, labels::LEARN_COLOUR);
    // Every other label in light blue: OCT- shows its source, PRESETS and MASTER theirs.
    auto oct = o.written(62, 384, 174, 391);
    ASSERT_FALSE(oct.empty());
    for (uint32_t c : oct) EXPECT_EQ(c, labels::LABEL_COLOUR);
    auto presets = o.written(60, 345, 160, 359);
    ASSERT_FALSE(presets.empty());
    for (uint32_t c : presets) EXPECT_EQ(c, labels::LABEL_COLOUR);
    // "CC74/1" at scale 2 under PRESETS: 72 pixels wide, starting at 110 + 1 - 36.
    EXPECT_EQ(o.at(75 + 2, 345), labels::LABEL_COLOUR);  // the C's top row (column 1 of its glyph)

    // Learning MASTER marks the place under MASTER; encoder 6 is PRESETS, not KNOB4.
    auto m = overlay(p, Target::master());
    auto under_master = m.written(60, 185, 160, 199);
    ASSERT_FALSE(under_master.empty());
    for (uint32_t c : under_master) EXPECT_EQ(c, labels::LEARN_COLOUR);
    auto e6 = overlay(p, Target::encoder(6));
    EXPECT_EQ(e6.at(110 + 1 - 30, 345), labels::LEARN_COLOUR);  // the L of "LEARN"
    EXPECT_TRUE(e6.written(1160, 162, 1260, 176).empty());        // KNOB4 has no binding and no mark
    // A learn target of another kind or index marks nothing.
    auto none = overlay(p, Target::button(5));
    auto button5 = panel::buttons()[5];
    for (uint32_t c : none.written(button5.x - 10, button5.y - 14, button5.x + 60, button5.y - 7))
        EXPECT_EQ(c, labels::LEARN_COLOUR);
    for (uint32_t c : none.written(rec.x - 10, rec.y - 14, rec.x + 60, rec.y - 7)) EXPECT_EQ(c, labels::LABEL_COLOUR);
}

TEST(PanelLabels, KeysShowTheirNotes) {
    Profile p;
    map::Src range;
    range.notes = std::array<uint8_t, 2>{60, 72};
    p.bindings.push_back(bind(Target::keys(), range));
    auto o = overlay(p, std::nullopt);
    // Key index 7 (id 21, C4) is note 53 + 7 = 60 through the keyboard binding; F3 (53) is outside.
    const auto& keys = panel::keys();
    const auto& c4 = keys[4];
    ASSERT_EQ(c4.id, 21);
    auto on_c4 = o.written(c4.x, c4.y + c4.h - 14, c4.x + c4.w, c4.y + c4.h - 7);
    EXPECT_FALSE(on_c4.empty());
    for (uint32_t c : on_c4) EXPECT_EQ(c, labels::LABEL_COLOUR);
    const auto& f3 = keys[0];
    EXPECT_TRUE(o.written(f3.x, f3.y + f3.h - 14, f3.x + f3.w, f3.y + f3.h - 7).empty());
    // A key's own binding wins over the keyboard's.
    p.bindings.insert(p.bindings.begin(), bind(Target::key(0), cc(30), "lo"));
    auto own = overlay(p, std::nullopt);
    EXPECT_FALSE(own.written(f3.x, f3.y + f3.h - 14, f3.x + f3.w, f3.y + f3.h - 7).empty());
    auto learn_key = overlay(p, Target::key(7));
    for (uint32_t c : learn_key.written(c4.x - 5, c4.y + c4.h - 14, c4.x + c4.w + 5, c4.y + c4.h - 7))
        EXPECT_EQ(c, labels::LEARN_COLOUR);
}
