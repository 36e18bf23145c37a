/*
 * Drives the editor without a window, by handing it pointer input one frame at a time and looking
 * at what comes out: commands in the engine's channel, parameter edits passed to the host, and the
 * editor's own state. What the machine thread would report goes in the other way, through
 * mutex-guarded fields that the next frame reads. Controls and panel have a place only after a
 * frame has been drawn, so the tests run an empty frame before they ask for a rectangle. A few
 * tests call the layout, status and velocity functions directly.
 */
#include "editor.hpp"

#include "zt9/map/folders.hpp"
#include "zt9/panel/panel.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <variant>

namespace zt9::plugin::editor {
namespace {

namespace pn = zt9::panel;

// An editor whose commands land in a channel the test reads, with no machine thread.
struct Fixture {
    // `params` and `link` must stay declared before `ed`, which is built from them: members are
    // initialised in the order of their declaration.
    std::shared_ptr<Zt9Params> params = std::make_shared<Zt9Params>();
    engine::Link link{std::make_shared<Channel<engine::Cmd>>(), std::make_shared<engine::Shared>()};
    Editor ed{params, link};
    std::vector<uint32_t> out;
    // The same instant goes into every frame, so time stands still for the editor and no result
    // depends on how fast the test runs.
    Instant now = std::chrono::steady_clock::now();

    std::vector<ParamEdit> edits;
    int fields_changed = 0;
    std::filesystem::path home;

    Fixture() {
        // Answers a file request at once with "no file", so no dialog can open and block a test.
        ed.picker = [](FileKind, std::string, std::shared_ptr<DialogSlot> s) { s->put(std::nullopt); };
        // This and the next callback hold `this`, so a Fixture must stay where it was built and
        // not be copied or moved.
        ed.host_params = [this](const ParamEdit& e) { edits.push_back(e); };
        ed.fields_changed = [this] { ++fields_changed; };
        static int n = 0;
        // The process id keeps test programs running side by side apart, and the counter does the
        // same for several fixtures in one program. The folder is only named here, not created;
        // whatever an earlier process with the same id left there is removed.
        home = std::filesystem::temp_directory_path() / fmt::format("zt9-editor-{}-{}", getpid(), n++);
        std::filesystem::remove_all(home);
        // Everything the editor remembers lands below `home`, so the tests neither read nor change
        // the settings of the person running them.
        ed.profile_dir = home / "zt9-emu" / "controllers";
    }
    ~Fixture() { std::filesystem::remove_all(home); }
    void frame(Input in) { ed.frame_step(in, out, 960, 660, now); }
    // A click (press, then release a frame later) at a window point, or on a control.
    void click(std::pair<float, float> p) {
        // A button answers only when press and release both fall inside it, so a click takes two
        // frames at the same point.
        frame({p, true, false, 0});
        frame({p, false, true, 0});
    }
    void click(int id) {
        // The rectangle comes from the last frame drawn. A control that was not on that frame is
        // reported as a failure, but the ASSERT leaves only this helper and the test goes on.
        auto r = ed.widget_rect(id);
        ASSERT_TRUE(r) << "no control " << id;
        click(std::pair{r->x + r->w / 2, r->y + r->h / 2});
    }
    // Opens a drop-down and chooses its entry i.
    void choose(int menu, std::size_t i) {
        // The first click leaves the menu open with its entries placed, which is what lets the
        // second find one by id. Entry 1 of a menu with id 5 has the id 5 * 256 + 1 + 1 = 1282.
        click(menu);
        click(menu_entry_id(menu, i));
    }
    void view(const std::function<void(map::MapView&)>& change) {
        // The editor sees the change at its next frame, so a test calls `frame` after this one and
        // before it checks anything.
        std::lock_guard lock(params->map_view.mutex);
        change(params->map_view.value);
    }
    // Window pixels of a ZT-9 panel point (after one frame has placed the panel).
    std::pair<float, float> at(float px, float py) {
        // One factor serves both axes because the panel keeps its proportions. At a scale of 0.5
        // the panel point (110, 135) lies 55 pixels right of and 67.5 below the panel's corner.
        Rect r = ed.panel_rect();
        float s = r.w / float(pn::WIDTH);
        return {r.x + px * s, r.y + py * s};
    }
    std::vector<engine::Cmd> sent() {
        // Empties the channel, so each call returns only the commands sent since the one before,
        // and an empty answer means that nothing new was sent.
        std::vector<engine::Cmd> v;
        while (auto c = link.commands->try_recv()) v.push_back(std::move(*c));
        return v;
    }
};

TEST(EditorLayout, PanelPlacedToFitAndCentred) {
    // The height decides: 560 / 820 = 0.683 is less than 960 / 1280 = 0.75. The width becomes 1280
    // * 0.683 = 874.1, which leaves about 43 pixels on either side, and the top stays at 100.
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
    // While the machine is halted, an error text takes the place of the general sentence, and the
    // editor's own message in turn goes before the error.
    EXPECT_EQ(status_line("", std::string("boom"), s), "boom");
    EXPECT_EQ(status_line("mine", std::string("boom"), s), "mine");
    s.halted = false;
    // The error is still passed in but no longer shown: it counts only while the machine is
    // halted. With no speed measured yet the line says "starting".
    EXPECT_EQ(status_line("", std::string("boom"), s), "starting");
    s.speed = 1.26f;
    s.late = 3;
    EXPECT_EQ(status_line("", std::nullopt, s), "could run 1.3x real time, 3 frames late in the last second");
    // A speed of zero replaces only the first half of the line; the late frames are still reported
    // after it.
    s.speed = 0.0f;
    s.late = 2;
    EXPECT_EQ(status_line("", std::nullopt, s), "starting, 2 frames late in the last second");
}

TEST(EditorStatus, RecordLabel) {
    EXPECT_EQ(record_label(false, 0), "\u25CF Record");
    // The count is in samples at 44100 a second: 2646000 / 44100 = 60 seconds, shown as 1:00.
    // While nothing is recorded the count plays no part.
    EXPECT_EQ(record_label(true, 2646000), "\u25A0 Stop  1:00");
    EXPECT_EQ(record_label(true, 59 * 44100), "\u25A0 Stop  0:59");
}

TEST(EditorPanel, StrikeTimeFromClickHeight) {
    // The time falls from 79999 at the top of a key to 2000 at its bottom along a geometric curve,
    // so the middle is the square root of 79999 * 2000, about 12649, and not the average of about
    // 41000. Heights outside 0 to 1 are held at the nearer end.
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
    // The slide runs over neighbouring white keys, low enough on them to pass below the black
    // ones; a black key in between would add commands of its own.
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
    // The commands come in pairs, so an even index is a press and i / 2 is the key: command 5 is
    // the release of `white[2]`. A key is let go before the next goes down, and the final release
    // belongs to the last key only.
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
    // Window y grows downwards, so a positive distance is a move up. It is given in panel pixels
    // and scaled to the window.
    auto moved = [&](float panel_dy) { return std::pair{p.first, p.second - panel_dy * s}; };
    // (a hair more than whole pixels, so that the window's rounding cannot cut a step)
    f.frame({moved(30.01f), false, false, 0});
    // A click takes 12 panel pixels. The move to 30.01 gave two and left 6.01; this one adds 6.01
    // and gives the third, with 0.02 left. Going down 11 makes that -10.98, too little for a
    // click, and 1.5 more makes it -12.48, one click back.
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
    // The picture's turn count is the sum 2 + 1 - 1. It is kept by panel slot, here 3, whereas the
    // commands carry the firmware's number, here 2.
    EXPECT_EQ(f.ed.ui.turns[3], 2);
}

TEST(EditorPanel, ScrollOverKnobKeepsTheRest) {
    Fixture f;
    f.frame({});
    const auto& knob1 = pn::encoders()[3];
    f.frame({f.at(float(knob1.cx), float(knob1.cy)), false, false, 100.0f});
    auto cmds = f.sent();
    // A scroll of 100 at 40 a step gives two clicks, each sent as its own command, and the 20 left
    // over wait in `wheel` for the next scroll.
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
    // Each panel pixel is worth 4 / 1023 of the range, so 100 pixels add 0.391 and the value ends
    // near 0.891.
    EXPECT_NEAR(f.params->get(Param::Master), 0.5 + 100.0 * 4.0 / 1023.0, 0.02);
    // MASTER is a host parameter: turning it must not send an encoder command as the other knobs
    // do.
    EXPECT_TRUE(f.sent().empty());
}

TEST(EditorBar, RecordClickSendsRecordOnlyWhileRunning) {
    Fixture f;
    f.frame({});
    auto r = f.ed.widget_rect(W_RECORD);
    ASSERT_TRUE(r);
    auto click = [&] {
        std::pair c{r->x + r->w / 2, r->y + r->h / 2};
        f.frame({c, true, false, 0});
        f.frame({c, false, true, 0});
    };
    click();
    EXPECT_TRUE(f.sent().empty());
    {
        // Takes the place of the machine thread, which shares this state under the mutex. The
        // rectangle found before still serves, as only the button's readiness changes.
        std::lock_guard lock(f.link.shared->mutex);
        f.link.shared->running = true;
    }
    click();
    auto cmds = f.sent();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<engine::Record>(cmds[0]));
}

// The window points tests/editor_xvfb.sh clicks, for a firmware named "Key watch" at 960 x 660.
TEST(EditorLayout, ControlsWhereTheXvfbTestClicks) {
    Fixture f;
    {
        std::lock_guard lock(f.params->firmware.mutex);
        f.params->firmware.value.name = "Key watch";
    }
    f.frame({});
    struct Point {
        int id;
        float x, y;
    };
    auto inside = [&](const Point& p) {
        auto r = f.ed.widget_rect(p.id);
        return r && r->contains(p.x, p.y);
    };
    // These are the same pixel positions that the shell script clicks. When a change of layout
    // breaks one of them, the script needs the new point as well.
    for (Point p : {Point{W_LEAD, 377, 60}, Point{W_HOSTSYNC, 445, 60}, Point{W_CHANNEL, 925, 20},
                    Point{W_PROFILE, 265, 126}})
        EXPECT_TRUE(inside(p)) << p.id;
    f.click(W_LEAD);
    EXPECT_TRUE(inside({menu_entry_id(W_LEAD, 1), 340, 116}));
    // Closes the menu again. While one is open a press belongs to it, so the click on the next
    // control would be spent on closing it.
    f.click(W_LEAD);
    f.click(W_PROFILE);
    EXPECT_TRUE(inside({menu_entry_id(W_PROFILE, 1), 265, 182}));
    f.click(W_PROFILE);
    f.view([](map::MapView& v) {
        v.profile = zt9::map::builtin()[0];
        v.version = 1;
    });
    f.frame({});
    EXPECT_TRUE(inside({W_LEARN, 699, 126}));
    // The panel's KNOB1, a white key and the LCD's middle.
    const Rect r = f.ed.panel_rect();
    const float s = r.w / float(pn::WIDTH);
    // The reverse of `Fixture::at`: from window pixels back to panel points, which is what
    // `pn::hit` takes.
    auto panel = [&](float x, float y) { return std::pair{(x - r.x) / s, (y - r.y) / s}; };
    auto [kx, ky] = panel(665, 221);
    auto hit = pn::hit(kx, ky);
    ASSERT_TRUE(hit && hit->kind == pn::Hit::Enc);
    // `hit->index` is the slot in the panel's list and `number` the firmware's encoder; the two
    // differ, so they must not be swapped.
    EXPECT_EQ(pn::encoders()[hit->index].number, 2);
    auto [wx, wy] = panel(137, 612);
    hit = pn::hit(wx, wy);
    ASSERT_TRUE(hit && hit->kind == pn::Hit::Key);
    auto [lx, ly] = panel(461, 322);
    EXPECT_NEAR(lx, 610, 20);
    EXPECT_NEAR(ly, 280, 20);
}

// ---------------------------------------------------------------- host parameters

using K = ParamEdit::Kind;

// The edits as text: "B lead", "V lead 1", "E lead".
std::string edits_text(const std::vector<ParamEdit>& edits) {
    std::string s;
    for (auto& e : edits) {
        // The parameter's enum value is the index into `PARAMS`, so the two must keep the same
        // order.
        const char* id = PARAMS[std::size_t(e.param)].id;
        if (!s.empty()) s += ", ";
        s += e.kind == K::Begin ? fmt::format("B {}", id)
             : e.kind == K::End ? fmt::format("E {}", id)
                                : fmt::format("V {} {}", id, e.value);
    }
    return s;
}

TEST(EditorParams, EachControlChangesItsParameterInOneGesture) {
    // The edits are compared as one text, so a missing End, a second Begin or a repeated value
    // fails the case just as a wrong value does.
    struct Case {
        const char* what;
        std::function<void(Fixture&)> act;
        std::string edits;
        Param param;
        double value;
    };
    const std::vector<Case> cases = {
        // Lead entries: 6, 12, 23 ms (indices 2, 1, 0).
        {"Lead 12 ms", [](Fixture& f) { f.choose(W_LEAD, 1); }, "B lead, V lead 1, E lead", Param::Lead, 1},
        {"Lead as it is", [](Fixture& f) { f.choose(W_LEAD, 2); }, "", Param::Lead, 0},
        // Clock entries: 120, 160, 240, 320, 400 MHz (indices 3, 4, 0, 1, 2).
        {"clock 120 MHz", [](Fixture& f) { f.choose(W_CLOCK, 0); }, "B clock, V clock 3, E clock", Param::Clock, 3},
        {"clock 400 MHz", [](Fixture& f) { f.choose(W_CLOCK, 4); }, "B clock, V clock 2, E clock", Param::Clock, 2},
        {"host sync off", [](Fixture& f) { f.click(W_HOSTSYNC); }, "B hostsync, V hostsync 0, E hostsync",
         Param::Hostsync, 0},
        {"channel to the right end",
         [](Fixture& f) {
             // The press near the left end opens the gesture without giving a new value, the
             // middle gives 8 and the right end 16. The last two points lie 40 pixels outside the
             // slider, which must keep the pointer until the release and stop at 16 without
             // reporting it twice.
             Rect r = *f.ed.widget_rect(W_CHANNEL);
             f.frame({std::pair{r.x + 2, r.y + 5}, true, false, 0});
             f.frame({std::pair{r.x + r.w * 0.5f, r.y + 5}, false, false, 0});
             f.frame({std::pair{r.x + r.w + 40, r.y + 5}, false, false, 0});
             f.frame({std::pair{r.x + r.w + 40, r.y + 5}, false, true, 0});
         },
         "B channel, V channel 8, V channel 16, E channel", Param::Channel, 16},
        {"a press elsewhere closes the menu and changes nothing",
         [](Fixture& f) {
             // The second point lies over the panel. The press that closes the menu must not reach
             // the key or knob beneath it, which the check for commands below would show.
             f.click(W_LEAD);
             f.click(std::pair{480.0f, 600.0f});
         },
         "", Param::Lead, 0},
    };
    for (auto& c : cases) {
        // A new editor for each case, so every one starts from the default values and the order of
        // the cases does not matter.
        Fixture f;
        f.frame({});
        c.act(f);
        EXPECT_EQ(edits_text(f.edits), c.edits) << c.what;
        EXPECT_EQ(f.params->get(c.param), c.value) << c.what;
        EXPECT_TRUE(f.sent().empty()) << c.what;
    }
}

TEST(EditorParams, MasterDragIsOneGestureAndScrollAnother) {
    Fixture f;
    f.params->set(Param::Master, 0.5);
    f.frame({});
    Rect r = f.ed.panel_rect();
    float s = r.w / float(pn::WIDTH);
    auto p = f.at(110, 135);
    f.frame({p, true, false, 0});
    f.frame({std::pair{p.first, p.second - 100 * s}, false, false, 0});
    f.frame({std::pair{p.first, p.second - 100 * s}, false, true, 0});
    // The press gives only a Begin, the move the value, and the release an End without another
    // value.
    ASSERT_EQ(f.edits.size(), 3u) << edits_text(f.edits);
    EXPECT_EQ(f.edits[0].kind, K::Begin);
    EXPECT_EQ(f.edits[1].kind, K::Value);
    EXPECT_NEAR(f.edits[1].value, 0.5 + 100.0 * 4.0 / 1023.0, 0.02);
    EXPECT_EQ(f.edits[2].kind, K::End);
    f.edits.clear();
    // A scroll has no release that could end it, so Begin, Value and End all come within this
    // single frame.
    f.frame({p, false, false, 40.0f});
    EXPECT_EQ(edits_text(f.edits), fmt::format("B master, V master {}, E master", f.params->get(Param::Master)));
}

TEST(EditorParams, ClosingTheWindowEndsAGestureInProgress) {
    Fixture f;
    f.frame({});
    Rect r = *f.ed.widget_rect(W_CHANNEL);
    f.frame({std::pair{r.x + r.w - 2, r.y + 5}, true, false, 0});
    // A closed window never delivers the release, so `reopened` has to end the gesture itself;
    // otherwise the host would go on waiting for its End.
    f.ed.reopened();
    EXPECT_EQ(edits_text(f.edits), "B channel, V channel 16, E channel");
    f.edits.clear();
    auto m = f.at(110, 135);
    f.frame({m, true, false, 0});
    f.ed.reopened();
    // Pressing MASTER without moving it changes nothing, so its gesture closes with no value in
    // between.
    EXPECT_EQ(edits_text(f.edits), "B master, E master");
}

// ---------------------------------------------------------------- controller row

std::string slurp(const std::filesystem::path& p) {
    // Opened as binary so that the text is compared byte for byte. A file that cannot be opened
    // gives an empty string.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Two bindings with different fates: the one to MASTER is left out of the editor's view, the one
// to KNOB1 stays.
map::Profile test_profile() {
    auto p = map::Profile::from_json(R"({"name":"Desk","bindings":[
        {"src":{"cc":7},"to":"MASTER"},{"src":{"cc":20},"to":"KNOB1","label":"Cut"}]})");
    EXPECT_TRUE(p) << p.error();
    return *p;
}

TEST(EditorController, ProfileMenuStoresRemembersAndSends) {
    Fixture f;
    f.frame({});
    const auto builtins = zt9::map::builtin();
    ASSERT_FALSE(builtins.empty());
    // Entry 0 is Off, then the profiles in order.
    f.choose(W_PROFILE, 1);
    auto cmds = f.sent();
    ASSERT_EQ(cmds.size(), 1u);
    auto* use = std::get_if<engine::UseProfile>(&cmds[0]);
    ASSERT_TRUE(use && use->profile);
    EXPECT_EQ(use->profile->name, builtins[0].name);
    {
        // The lock has a block of its own so that it is free again before the next `choose` runs
        // more frames.
        std::lock_guard lock(f.params->controller.mutex);
        EXPECT_TRUE(f.params->controller.value.chosen);
        ASSERT_TRUE(f.params->controller.value.profile);
        EXPECT_EQ(f.params->controller.value.profile->name, builtins[0].name);
    }
    EXPECT_EQ(slurp(f.home / "zt9-emu" / "plugin-controller.txt"), builtins[0].name);
    EXPECT_EQ(f.fields_changed, 1);  // the host learns that its project changed

    f.choose(W_PROFILE, 0);
    cmds = f.sent();
    ASSERT_EQ(cmds.size(), 1u);
    use = std::get_if<engine::UseProfile>(&cmds[0]);
    ASSERT_TRUE(use);
    EXPECT_FALSE(use->profile);
    // `slurp` returns an empty string for a missing file too, so this check is what tells a stored
    // Off from no stored choice.
    EXPECT_TRUE(std::filesystem::exists(f.home / "zt9-emu" / "plugin-controller.txt"));
    EXPECT_EQ(slurp(f.home / "zt9-emu" / "plugin-controller.txt"), "");
    std::lock_guard lock(f.params->controller.mutex);
    // Off counts as a choice: `chosen` stays true with no profile, unlike a project in which
    // nothing was ever picked.
    EXPECT_TRUE(f.params->controller.value.chosen);
    EXPECT_FALSE(f.params->controller.value.profile);
}

TEST(EditorController, ViewIntakeStripsMasterAndTakesMessages) {
    Fixture f;
    f.view([](map::MapView& v) {
        v.profile = test_profile();
        v.version = 1;
        v.status = "Keys: MIDI IN";
        v.labels = 1;
    });
    f.frame({});
    ASSERT_TRUE(f.ed.ui.profile_view);
    ASSERT_EQ(f.ed.ui.profile_view->bindings.size(), 1u);
    EXPECT_EQ(f.ed.ui.profile_view->bindings[0].to, map::Target::encoder(2));
    EXPECT_EQ(f.ed.ui.message, "Keys: MIDI IN");
    EXPECT_TRUE(f.ed.ui.show_labels);  // the labels counter moved
    f.view([](map::MapView& v) {
        // The editor takes the status out of the view when it shows it, so the same message does
        // not come back on later frames.
        EXPECT_FALSE(v.status);
        // `labels` is a counter and not a switch: each change flips the display, so going from 1
        // to 2 turns the labels off again.
        v.labels = 2;
    });
    f.frame({});
    EXPECT_FALSE(f.ed.ui.show_labels);
}

TEST(EditorController, LearnedProfileIsSavedOrTheReasonShown) {
    {
        Fixture f;
        f.view([](map::MapView& v) { v.learned = test_profile(); });
        f.frame({});
        EXPECT_EQ(f.ed.ui.message, "Learned: saved as Desk");
        EXPECT_TRUE(std::filesystem::exists(f.home / "zt9-emu" / "controllers" / test_profile().file_name()));
        // The learned profile has been taken out of the view as well, so the next frame does not
        // save it a second time.
        f.view([](map::MapView& v) { EXPECT_FALSE(v.learned); });
    }
    Fixture f;
    // With no folder for settings the profile cannot be written, and the message has to give the
    // reason instead of claiming a save.
    f.ed.profile_dir.reset();
    f.view([](map::MapView& v) { v.learned = test_profile(); });
    f.frame({});
    EXPECT_EQ(f.ed.ui.message, "Learned, not saved: no folder for settings (APPDATA / HOME not set)");
}

TEST(EditorController, LearnTargetsTheClickedControlAndUnbindsIt) {
    Fixture f;
    f.view([](map::MapView& v) {
        v.profile = test_profile();
        v.version = 1;
    });
    f.frame({});
    // Without a profile there is no Learn toggle; with one, it turns the labels on and sends nothing.
    f.click(W_LEARN);
    EXPECT_TRUE(f.ed.ui.learning);
    EXPECT_TRUE(f.ed.ui.show_labels);
    EXPECT_TRUE(f.sent().empty());

    // A click on ALGORITHM learns encoder 1 and turns nothing; MASTER still moves its parameter.
    const auto& alg = pn::encoders()[2];
    f.click(f.at(float(alg.cx), float(alg.cy)));
    auto cmds = f.sent();
    ASSERT_EQ(cmds.size(), 1u);
    auto* learn = std::get_if<engine::Learn>(&cmds[0]);
    ASSERT_TRUE(learn && learn->target);
    EXPECT_EQ(*learn->target, map::Target::encoder(1));
    f.click(f.at(110, 135));
    // Only the start of the text is compared, enough to show that MASTER began its own gesture in
    // the middle of learning.
    EXPECT_EQ(edits_text(f.edits).substr(0, 8), "B master");
    EXPECT_TRUE(f.sent().empty());
    // A key learns as a key (index from the first key); a button as a button.
    const pn::KeyEntry& key = pn::keys()[5];
    f.click(f.at(float(key.x) + float(key.w) / 2, float(key.y) + float(key.h) * 0.8f));
    cmds = f.sent();
    ASSERT_EQ(cmds.size(), 1u);
    // Panel key ids begin at 14 while a learn target counts from 0, so panel key 21 would be key
    // 7.
    EXPECT_EQ(*std::get<engine::Learn>(cmds[0]).target, map::Target::key(uint8_t(key.id - 14)));

    // The machine thread waits for a control: the row offers Unbind, which sends the key range.
    f.view([&](map::MapView& v) { v.learn = map::Target::key(uint8_t(key.id - 14)); });
    f.frame({});
    f.click(W_UNBIND);
    cmds = f.sent();
    ASSERT_EQ(cmds.size(), 1u);
    auto* unbind = std::get_if<engine::Unbind>(&cmds[0]);
    ASSERT_TRUE(unbind);
    EXPECT_EQ(unbind->target.kind, map::Target::Kind::Keys);
    // The kind is the whole key range, but the index still says which key was waiting.
    EXPECT_EQ(unbind->target.index, uint8_t(key.id - 14));

    // Learn off stops learning, even with nothing targeted.
    f.view([](map::MapView& v) { v.learn.reset(); });
    f.frame({});
    f.click(W_LEARN);
    cmds = f.sent();
    ASSERT_EQ(cmds.size(), 1u);
    learn = std::get_if<engine::Learn>(&cmds[0]);
    ASSERT_TRUE(learn);
    EXPECT_FALSE(learn->target);
    EXPECT_FALSE(f.ed.ui.learning);
}

TEST(EditorController, ALongProfileMenuStaysInsideTheWindow) {
    Fixture f;
    std::filesystem::create_directories(*f.ed.profile_dir);
    // The files are written before the first frame, which is when the list under test is filled.
    // The doubled braces are fmt's way of writing a single one, so the first file holds
    // {"name":"Mine 00"}.
    for (int i = 0; i < 30; ++i)
        std::ofstream(*f.ed.profile_dir / fmt::format("p{:02}.json", i)) << fmt::format(R"({{"name":"Mine {:02}"}})", i);
    f.frame({});
    ASSERT_GE(f.ed.ui.profiles.size(), 30u);
    f.click(W_PROFILE);
    // Off takes entry 0 and moves each profile up by one, so the last profile's entry equals the
    // size of the list and not the size less one.
    const std::size_t last = f.ed.ui.profiles.size();  // entry 0 is Off
    auto r = f.ed.widget_rect(menu_entry_id(W_PROFILE, last));
    ASSERT_TRUE(r);
    // The window is 660 pixels high. More than 30 entries do not fit below the row in one column,
    // so the menu has to break them into several.
    EXPECT_LE(r->y + r->h, 660.0f);
    f.click(menu_entry_id(W_PROFILE, last));
    auto cmds = f.sent();
    ASSERT_EQ(cmds.size(), 1u);
    // Choosing the last entry shows that the place where it is drawn and the place where it is hit
    // agree in the last column too.
    EXPECT_EQ(std::get<engine::UseProfile>(cmds[0]).profile->name, f.ed.ui.profiles.back().name);
}

TEST(EditorController, KeysMenuSendsOnlyAChange) {
    Fixture f;
    f.view([](map::MapView& v) {
        v.profile = test_profile();
        v.version = 1;
    });
    f.frame({});
    f.choose(W_KEYS, 0);  // panel keys, as it is
    // Choosing the mode already in force must stay silent, so the single command below comes from
    // the second choice alone.
    EXPECT_TRUE(f.sent().empty());
    f.choose(W_KEYS, 1);
    auto cmds = f.sent();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(std::get<engine::SetKeysMode>(cmds[0]).mode, map::KeysMode::Midi);
}

TEST(EditorController, LabelsDrawnOverThePanel) {
    Fixture f;
    f.view([](map::MapView& v) {
        v.profile = test_profile();
        v.version = 1;
    });
    f.frame({});
    // A copy, because the editor draws the next frame into the same buffer.
    std::vector<uint32_t> plain = f.ed.ui.frame;
    f.click(W_LABELS);
    EXPECT_TRUE(f.ed.ui.show_labels);
    // One more frame after the click, so that the whole picture is drawn with the labels already
    // switched on.
    f.frame({});
    std::size_t differ = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) differ += plain[i] != f.ed.ui.frame[i];
    EXPECT_GT(differ, 20u);  // the label "CUT" at KNOB1
}

}  // namespace
}  // namespace zt9::plugin::editor
