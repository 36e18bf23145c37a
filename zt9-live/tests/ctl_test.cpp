// The controller glue over a fake MIDI library: opening the inputs, routing, the mapper's outputs
// as chip input, the log lines, learning, unbinding, the keys mode; and the profile choice.
#include "ctl.hpp"
#include "fake_midi.hpp"
#include "profile_choice.hpp"
#include "run_program.hpp"

#include "zt9/map/folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace zt9::live {
namespace {

using soc::periph::Action;
using test::FakeMidi;
using Lines = std::vector<std::string>;

// Parses a profile for a test. Bad JSON is recorded as a non-fatal failure with the parser's
// message, and an empty profile is returned so that the caller can go on. The error is read only
// when parsing failed, since a successful result holds none.
map::Profile profile(std::string_view json) {
    auto p = map::Profile::from_json(json);
    EXPECT_TRUE(p) << (p ? "" : p.error());
    return p ? *p : map::Profile{};
}

// Returns a copy of the built-in profile with exactly this name. An unknown name fails the test
// and gives an empty profile.
map::Profile builtin(std::string_view name) {
    for (auto& p : map::builtin())
        if (p.name == name) return p;
    ADD_FAILURE() << name;
    return {};
}

// Wires a Ctl to the fake library and collects what comes out. The callbacks hold a pointer to the
// Rig, so it must not be moved or copied once start() has run. Members are destroyed in reverse
// order, so the connections in open go before the vectors that their callbacks write to.
struct Rig {
    FakeMidi midi;
    std::vector<Action> actions;
    Lines lines;
    std::shared_ptr<ctl::Ctl> ctl;
    std::vector<std::unique_ptr<MidiConnection>> open;

    ActionSink sink() {
        return [this](const Action& a) { actions.push_back(a); };
    }
    // Opens the inputs that want selects. Lines from the Ctl and from the opening code go into the
    // same vector, so tests see them in the order they were written. Channel 0 leaves messages on
    // their own channel; 1 to 16 force one.
    void start(std::optional<map::Profile> p, const std::string& want = "all", uint8_t midi_ch = 0, bool auto_map = false,
               bool log = false) {
        ctl = std::make_shared<ctl::Ctl>(std::move(p), midi_ch, auto_map, log);
        ctl->log = [this](const std::string& l) { lines.push_back(l); };
        open = midi_inputs(midi, want, ctl, sink(), [this](const std::string& l) { lines.push_back(l); });
    }
    // Hands a message to the handler stored under the port's name, as if the device had sent it.
    // The port must have been opened by start(), or the lookup fails.
    void play(const std::string& port, std::vector<uint8_t> m) { midi.seen->inputs.at(port)(0, m); }
};

// MIDI input reaches the chip as one action per byte, so a three-byte message is expected as three
// actions.
std::vector<Action> midi_bytes(std::initializer_list<uint8_t> b) {
    std::vector<Action> v;
    for (uint8_t x : b) v.push_back(Action::midi(x));
    return v;
}

TEST(MidiInputs, OpensEveryPortOrTheNamedOnes) {
    Rig r;
    // The port without a name is skipped and leaves no line in the log.
    r.midi.ports = {{"MPK mini 3 MIDI 1"}, {std::nullopt}, {"USB Keys 61"}};
    r.start(std::nullopt);
    EXPECT_EQ(r.lines, (Lines{"MIDI in: MPK mini 3 MIDI 1", "MIDI in: USB Keys 61"}));
    EXPECT_EQ(r.midi.seen->local_names, (Lines{"zt9-live in", "zt9-live in"}));

    Rig n;
    n.midi.ports = r.midi.ports;
    // "keys" selects "USB Keys 61", so part of the name is enough and case does not matter.
    n.start(std::nullopt, "keys");
    EXPECT_EQ(n.lines, (Lines{"MIDI in: USB Keys 61"}));
}

TEST(MidiInputs, NothingOpens) {
    struct Case {
        const char* what;
        std::function<void(FakeMidi&)> set;
        std::string want;
        Lines lines;
    };
    // "none" stays silent even though a port is there. A refused connection logs its reason and
    // then the summary line, while a port whose own client cannot be made logs just the summary,
    // the same as with no ports at all.
    const Case cases[] = {
        {"no MIDI system", [](FakeMidi& m) { m.no_client = "MIDI support could not be initialized"; }, "all",
         {"MIDI in: MIDI support could not be initialized"}},
        {"--midi none", [](FakeMidi& m) { m.ports = {{"A"}}; }, "none", {}},
        {"no ports", [](FakeMidi&) {}, "all", {"MIDI in: no inputs"}},
        {"no match", [](FakeMidi& m) { m.ports = {{"USB Keys"}}; }, "akai", {"MIDI in: no inputs matching \"akai\""}},
        {"a refused connection",
         [](FakeMidi& m) { m.ports = {{"Keys", "could not create ALSA input subscription"}}; },
         "all",
         {"MIDI in: Keys: could not create ALSA input subscription", "MIDI in: no inputs"}},
        {"a port's own client fails", [](FakeMidi& m) { m.ports = {{"Keys"}}, m.clients_left = 1; }, "all",
         {"MIDI in: no inputs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        c.set(r.midi);
        r.start(std::nullopt, c.want);
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_TRUE(r.open.empty());
    }
}

// The refusal is logged in port order and the next port is still tried. Only the accepted one ends
// up in open, and "no inputs" is not logged since one did open.
TEST(MidiInputs, RefusedPortDoesNotStopTheOthers) {
    Rig r;
    r.midi.ports = {{"A", "invalid port"}, {"B"}};
    r.start(std::nullopt);
    EXPECT_EQ(r.lines, (Lines{"MIDI in: A: invalid port", "MIDI in: B"}));
    EXPECT_EQ(r.open.size(), 1u);
}

TEST(MidiInputs, UnderAutoOnlyThePickedControllerGoesThroughTheProfile) {
    Rig r;
    r.midi.ports = {{"USB Keys 61"}, {"MPK mini 3 MIDI 1"}};
    r.start(builtin("Akai MPK mini 3"), "all", 0, true);
    EXPECT_EQ(r.lines, (Lines{"MIDI in: USB Keys 61", "MIDI in: MPK mini 3 MIDI 1 (through the controller profile)"}));
    // Pad A1 presses PLAY on the mapped input, and goes to MIDI IN from the other.
    r.play("USB Keys 61", {0x99, 36, 100});
    EXPECT_EQ(r.actions, midi_bytes({0x99, 36, 100}));
    r.actions.clear();
    r.play("MPK mini 3 MIDI 1", {0x99, 36, 100});
    // The single action shows that the pad's bytes do not reach MIDI IN as well, and that a
    // button, unlike a panel key, is pressed without a velocity action before it.
    EXPECT_EQ(r.actions, std::vector<Action>{Action::key(12, 1)});
}

TEST(Routing, MidiChannelIsForcedOnChannelMessagesOnly) {
    Rig r;
    r.midi.ports = {{"Keys"}, {"MPK mini 3"}};
    // Channel 16 is stored as 15 in the low four bits of the status byte, so 0x90 becomes 0x9F.
    r.start(builtin("Akai MPK mini 3"), "all", 16, true);
    r.play("Keys", {0x90, 0x3C, 0x64});
    EXPECT_EQ(r.actions, midi_bytes({0x9F, 0x3C, 0x64}));
    r.actions.clear();
    // The 0x90 inside the message is there on purpose: a rewrite that looked at every byte instead
    // of the first would turn it into 0x9F.
    const std::vector<uint8_t> sysex = {0xF0, 0x43, 0x10, 0x90, 0xF7};
    r.play("Keys", sysex);
    r.play("MPK mini 3", sysex);  // system exclusive passes a mapped input unchanged too
    EXPECT_EQ(r.actions, midi_bytes({0xF0, 0x43, 0x10, 0x90, 0xF7, 0xF0, 0x43, 0x10, 0x90, 0xF7}));
    r.actions.clear();
    // An empty message has no status byte to look at and must produce nothing.
    r.play("Keys", {});
    EXPECT_TRUE(r.actions.empty());
}

TEST(Apply, EveryOutput) {
    using map::Out;
    struct Case {
        Out out;
        std::vector<Action> actions;
        std::string description;
    };
    // A panel key going down sends its velocity first, held to 1 to 127 (0 becomes 1, 200 becomes
    // 127); a release or a button sends none. The last argument of Out::midi is the length, which
    // is why 0xF8 with 1 gives a single byte.
    const Case cases[] = {
        {Out::button(14, 0, true), {Action::velocity(1), Action::key(14, 1)}, "panel key F3 down"},
        {Out::button(21, 200, true), {Action::velocity(127), Action::key(21, 1)}, "panel key C4 down"},
        {Out::button(14, 90, false), {Action::key(14, 0)}, "panel key F3 up"},
        {Out::button(12, 0, true), {Action::key(12, 1)}, "button PLAY down"},
        {Out::encoder(2, 2), {Action::encoder(2, 2)}, "KNOB1 +2"},
        {Out::encoder(6, -3), {Action::encoder(6, -3)}, "PRESETS -3"},
        {Out::pot(4, 700), {Action::analog(4, 700)}, "MASTER 700"},
        {Out::midi(0x90, 0x3C, 0x64, 3), midi_bytes({0x92, 0x3C, 0x64}), "MIDI IN 90 3c 64 (on  ch1 C4 (60) v100)"},
        {Out::midi(0xF8, 0, 0, 1), midi_bytes({0xF8}), "MIDI IN f8 ()"},
        {Out::record(), {}, "record"},
        {Out::keys_mode(map::KeysMode::Midi), {}, "keys: MIDI IN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        std::vector<Action> got;
        ctl::CtlView view;
        // The channel passed here is 3, so the note goes out as 0x92, while describe() below still
        // shows the message as the mapper made it, with 90 and ch1. 0xF8 has no channel and is
        // unchanged.
        ctl::apply(c.out, [&](const Action& a) { got.push_back(a); }, view, 3);
        EXPECT_EQ(got, c.actions);
        EXPECT_EQ(ctl::describe(c.out), c.description);
    }
    // The second half checks what apply() leaves in the view for the window to draw, so the
    // actions are thrown away. Labels and Learned are queued in the order they were applied.
    ctl::CtlView view;
    auto none = [](const Action&) {};
    ctl::apply(Out::button(20, 1, true), none, view, 0);
    ctl::apply(Out::encoder(6, 3), none, view, 0);
    ctl::apply(Out::encoder(1, -1), none, view, 0);
    ctl::apply(Out::pot(4, 512), none, view, 0);
    ctl::apply(Out::labels(), none, view, 0);
    ctl::apply(Out::learned(), none, view, 0);
    EXPECT_EQ(view.held[20], 1);
    EXPECT_EQ(view.turns[1], 3);   // PRESETS is the second slot
    EXPECT_EQ(view.turns[2], -1);  // ALGORITHM the third
    EXPECT_EQ(view.master, 512);
    EXPECT_EQ(view.ui, (std::vector<ctl::Ui>{{ctl::Ui::Kind::Labels}, {ctl::Ui::Kind::Learned}}));
}

// The channel shown is the low four bits plus one, and note 60 is C4, which makes note 0 C-1. A
// note on with velocity 0 reads as off. Data bytes that are absent count as 0, so a lone 0xE0
// reads as -8192. Bend takes the low seven bits first: 127 + 127 * 128 = 16383, less 8192, is
// 8191.
TEST(NameOf, ChannelMessages) {
    using V = std::vector<uint8_t>;
    EXPECT_EQ(ctl::name_of(V{0x90, 60, 100}), "on  ch1 C4 (60) v100");
    EXPECT_EQ(ctl::name_of(V{0x9F, 53, 0}), "off ch16 F3 (53)");
    EXPECT_EQ(ctl::name_of(V{0x80, 0}), "off ch1 C-1 (0)");
    EXPECT_EQ(ctl::name_of(V{0xB1, 7, 99}), "cc  ch2 7 = 99");
    EXPECT_EQ(ctl::name_of(V{0xC0, 5}), "prog ch1 5");
    EXPECT_EQ(ctl::name_of(V{0xD0, 40}), "press ch1 40");
    EXPECT_EQ(ctl::name_of(V{0xE0, 0, 0}), "bend ch1 -8192");
    EXPECT_EQ(ctl::name_of(V{0xE0}), "bend ch1 -8192");
    EXPECT_EQ(ctl::name_of(V{0xE0, 0x7F, 0x7F}), "bend ch1 8191");
    EXPECT_EQ(ctl::name_of(V{0xA0, 1, 2}), "");
    EXPECT_EQ(ctl::name_of(V{0xF8}), "");
    EXPECT_EQ(ctl::name_of(V{}), "");
}

TEST(MidiLog, LinesAndTheirLayout) {
    Rig r;
    r.midi.ports = {{"Pad"}};
    r.start(profile(R"({"name": "Pads", "pass_unmapped": false, "bindings": [
        {"src": {"note": 36}, "to": "PLAY"}, {"src": {"notes": [48, 72]}, "to": "keys"}]})"),
            "all", 0, false, true);
    r.play("Pad", {0x99, 36, 100});
    // Nothing is bound to this controller and pass_unmapped is false, so it is logged as dropped.
    r.play("Pad", {0xB0, 1, 2});
    // Clock (0xF8) and active sensing (0xFE) are sent continuously by many devices and are left
    // out of the log. That is why five messages and the opening line add up to four lines.
    r.play("Pad", {0xF8});
    r.play("Pad", {0xFE});
    r.play("Pad", {0x90, 53, 0x40});
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[0], "MIDI in: Pad (through the controller profile)");
    // The middle column is padded so that the arrows line up: 21 characters and 2 spaces here, 13
    // and 10 in the next line, 19 and 4 in the last.
    EXPECT_EQ(r.lines[1], "midi in 99 24 64  on  ch10 C2 (36) v100  -> button PLAY down");
    EXPECT_EQ(r.lines[2], "midi in b0 01 02  cc  ch1 1 = 2          -> (dropped)");
    EXPECT_EQ(r.lines[3], "midi in 90 35 40  on  ch1 F3 (53) v64    -> panel key F3 down");
}

// A profile with exactly two bindings, the whole note range and one knob. The unbinding test
// counts on that number, and the F2 test on the panel mode it starts in.
map::Profile knobs() {
    return profile(R"({"name": "Knobs", "pass_unmapped": true, "keys_mode": "panel", "bindings": [
        {"src": {"notes": [0, 127]}, "to": "keys"}, {"src": {"cc": 20}, "to": "KNOB1"}]})");
}

// learn_click() returns true when learning has started, and false when the click cancelled it or
// there is no profile to learn into. A second click on the same control cancels, so the third
// click starts afresh, and its text asks for a note because the target is a key.
TEST(Window, RightClickTwiceLearnsThenCancels) {
    ctl::Ctl c(knobs(), 0, false, false);
    Lines posts;
    auto post = [&](const std::string& l) { posts.push_back(l); };
    EXPECT_TRUE(ctl::learn_click(c, map::Target::encoder(2), post));
    EXPECT_FALSE(ctl::learn_click(c, map::Target::encoder(2), post));
    EXPECT_TRUE(ctl::learn_click(c, map::Target::key(0), post));
    EXPECT_EQ(posts, (Lines{"learn KNOB1: move or press a control (right-click again: cancel, Delete: unbind)",
                            "learn: cancelled",
                            "learn key:F3: press the note that should play it (right-click again: cancel, Delete: unbind)"}));

    ctl::Ctl none(std::nullopt, 0, false, false);
    // Without a profile the click posts no note either, so the count stays at 3.
    EXPECT_FALSE(ctl::learn_click(none, map::Target::encoder(2), post));
    EXPECT_EQ(posts.size(), 3u);
}

TEST(Window, DeleteWhileLearningAKeyUnbindsTheKeysAndSaves) {
    ctl::Ctl c(knobs(), 0, false, false);
    Lines posts;
    auto post = [&](const std::string& l) { posts.push_back(l); };
    std::vector<map::Profile> saved;
    // Stands in for writing the file: it keeps the profile it was given and returns the path where
    // it would have gone.
    auto save = [&](const map::Profile& p) -> map::Result<std::string> {
        saved.push_back(p);
        return "/x/knobs.json";
    };
    ctl::unbind_key(c, save, post);  // nothing being learned: nothing happens
    EXPECT_TRUE(posts.empty());
    // Learning names one key, but unbinding removes the binding that covers the whole range, hence
    // "keys" in the note and one binding left.
    ctl::learn_click(c, map::Target::key(0), post);
    ctl::unbind_key(c, save, post);
    EXPECT_EQ(posts.back(), "keys: unbound");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].bindings.size(), 1u);  // KNOB1 stays
    EXPECT_FALSE(c.mapper.learn);

    ctl::learn_click(c, map::Target::encoder(2), post);
    // The binding is removed before the save is tried, so a failed save is reported without
    // undoing the removal.
    ctl::unbind_key(c, [](const map::Profile&) -> map::Result<std::string> { return std::unexpected("disk full"); },
                    post);
    EXPECT_EQ(posts.back(), "KNOB1: unbound, not saved: disk full");
    EXPECT_TRUE(c.mapper.profile().bindings.empty());  // the profile in memory keeps the change
}

TEST(Window, LearningAControlAndSavingIt) {
    Rig r;
    r.midi.ports = {{"Keys"}};
    r.start(builtin("Generic keyboard"));
    Lines posts;
    auto post = [&](const std::string& l) { posts.push_back(l); };
    ctl::learn_click(*r.ctl, map::Target::encoder(3), post);
    // While learning, the next control moved is taken for the waiting target. The handler just
    // queues Learned; saving is a separate call, made below.
    r.play("Keys", {0xB0, 21, 64});
    {
        // The inner block lets go of view_lock before save_learned() is called on the same Ctl, so
        // a lock taken in there cannot wait on this one.
        std::lock_guard g(r.ctl->view_lock);
        ASSERT_EQ(r.ctl->view.ui, (std::vector<ctl::Ui>{{ctl::Ui::Kind::Learned}}));
    }
    map::Profile saved;
    ctl::save_learned(*r.ctl, [&](const map::Profile& p) -> map::Result<std::string> {
        saved = p;
        return "/h/akai.json";
    }, post);
    EXPECT_EQ(posts.back(), "learned; Generic keyboard (mine) saved to /h/akai.json");
    // The profile is saved under a new name with " (mine)" added, which keeps it apart from the
    // built-in one it came from.
    EXPECT_EQ(saved.name, "Generic keyboard (mine)");
    ctl::save_learned(*r.ctl, [](const map::Profile&) -> map::Result<std::string> { return std::unexpected("no folder"); },
                      post);
    EXPECT_EQ(posts.back(), "learned, not saved: no folder");
}

TEST(Window, F2CyclesTheKeysModeWithOneNoteEach) {
    Rig r;
    r.midi.ports = {{"Keys"}};
    r.start(knobs());
    Lines posts;
    auto post = [&](const std::string& l) { posts.push_back(l); };
    r.play("Keys", {0x90, 60, 100});  // a panel key held: the mode change lets go of it
    r.actions.clear();
    // Three steps from panel mode go through MIDI IN and auto and end where they began.
    for (int i = 0; i < 3; ++i) ctl::next_keys_mode(*r.ctl, r.sink(), post);
    EXPECT_EQ(posts, (Lines{"keys: MIDI IN", "keys: auto", "keys: panel keys"}));
    // Key 14 plays note 53 (F3), so note 60 is key 14 + 60 - 53 = 21. Its release has to come
    // first, because after the change the note off may no longer lead to that key, which would
    // stay down.
    EXPECT_EQ(r.actions.front(), Action::key(14 + 60 - 53, 0));
    EXPECT_EQ(r.ctl->mapper.keys_mode(), map::KeysMode::Panel);
    std::lock_guard g(r.ctl->view_lock);
    // The change is reported through post alone; an entry in ui as well would show it twice.
    EXPECT_TRUE(r.ctl->view.ui.empty());
}

// Encoders are hit by their place on the panel, which differs from the number the chip input uses:
// place 3 is KNOB1, which is encoder 2 elsewhere in these tests. Keys are hit by key number
// starting at 14 for F3, so 40 is 26 semitones higher, note 79 or G5.
TEST(Window, TargetsOfPanelControls) {
    using panel::Hit;
    EXPECT_EQ(ctl::target_of({Hit::Enc, 0}).display(), "SELECT");
    EXPECT_EQ(ctl::target_of({Hit::Enc, 1}).display(), "PRESETS");
    EXPECT_EQ(ctl::target_of({Hit::Enc, 2}).display(), "ALGORITHM");
    EXPECT_EQ(ctl::target_of({Hit::Enc, 3}).display(), "KNOB1");
    EXPECT_EQ(ctl::target_of({Hit::Enc, 6}).display(), "KNOB4");
    EXPECT_EQ(ctl::target_of({Hit::Master, 0}).display(), "MASTER");
    EXPECT_EQ(ctl::target_of({Hit::Button, 12}).display(), "PLAY");
    EXPECT_EQ(ctl::target_of({Hit::Key, 14}).display(), "key:F3");
    EXPECT_EQ(ctl::target_of({Hit::Key, 40}).display(), "key:G5");
}

TEST(Window, TitlePart) {
    ctl::Ctl c(knobs(), 0, false, false);
    // The separator is part of the result, so it can be appended to a title as it is, and without
    // a profile it adds nothing.
    EXPECT_EQ(ctl::title_part(c), " | Knobs · keys: panel keys");
    ctl::Ctl none(std::nullopt, 0, false, false);
    EXPECT_EQ(ctl::title_part(none), "");
}

TEST(PickNamed, NormAndTheLastMatchWins) {
    // Names are compared in lower case without spaces and dashes, and "mk" is dropped when a digit
    // follows, so "MK3" and "3" agree. In "Mk II mkx" no digit follows and both stay. Lower case
    // reaches beyond ASCII: Ü becomes ü.
    EXPECT_EQ(norm("MPK mini 3"), "mpkmini3");
    EXPECT_EQ(norm("MPK Mini MK3"), "mpkmini3");
    EXPECT_EQ(norm("MPK mini mk3"), "mpkmini3");
    EXPECT_EQ(norm("Mk II mkx"), "mkiimkx");
    EXPECT_EQ(norm("Ünïcode-Pad 2"), "ünïcodepad2");
    auto all = map::builtin();
    for (const char* port : {"MPK mini 3 MIDI 1", "MPK Mini Mk3", "MPKMINI3:MPK mini 3 MIDI 1 24:0"}) {
        const map::Profile* p = pick_named(all, port);
        ASSERT_TRUE(p) << port;
        EXPECT_EQ(p->name, "Akai MPK mini 3");
    }
    // The generic profile is not picked even by a port with its exact name. In the next line the
    // port lacks the 3, so it does not contain the whole device name.
    EXPECT_FALSE(pick_named(all, "Generic keyboard"));
    EXPECT_FALSE(pick_named(all, "MPK mini"));
    auto mine = all;
    // The port matches through "device", since "My MPK" does not occur in its name. Both profiles
    // fit, and the one added last is taken, which lets a user's own profile replace a built-in
    // one.
    mine.push_back(profile(R"({"name": "My MPK", "device": "mpk MINI mk3"})"));
    EXPECT_EQ(pick_named(mine, "MPK mini 3 MIDI 1")->name, "My MPK");
}

// Sets an environment variable for one scope, or removes it when no value is given, and puts the
// earlier state back at the end, including the state of not being set.
struct Env {
    std::string name;
    std::optional<std::string> old;
    Env(std::string n, std::optional<std::string> v) : name(std::move(n)) {
        // The old value is copied into a string at once, because the pointer from getenv may stop
        // being valid after setenv.
        if (const char* o = std::getenv(name.c_str())) old = o;
        if (v) setenv(name.c_str(), v->c_str(), 1);
        else unsetenv(name.c_str());
    }
    ~Env() {
        if (old) setenv(name.c_str(), old->c_str(), 1);
        else unsetenv(name.c_str());
    }
};

TEST(ChooseProfile, ByMapValue) {
    test::TempDir dir;
    // Points the profile folder into the temporary directory, so that profiles on the machine
    // running the test cannot change the results or the "have:" list. It is declared after dir and
    // so is restored before the directory goes.
    Env xdg("XDG_CONFIG_HOME", dir.path.string());
    std::filesystem::create_directories(dir.path / "zt9-emu" / "controllers");
    // A broken file in the folder is mentioned in the log but does not stop the choice, whereas a
    // broken file named directly is an error, as the end of this test shows.
    std::ofstream(dir.path / "zt9-emu" / "controllers" / "bad.json") << "{";
    std::ofstream(dir.path / "good.json") << R"({"name": "From file", "bindings": []})";
    std::ofstream(dir.path / "broken.json") << "[1,";

    struct Case {
        std::string map;
        std::vector<std::string> ports;
        bool kpx;
        // With chosen and error both empty, the call succeeds without a profile.
        std::optional<std::string> chosen;
        std::optional<std::string> error;
    };
    const std::string file = (dir.path / "good.json").string();
    const std::string broken = (dir.path / "broken.json").string();
    // With kpx set, auto picks nothing even though the port matches. "X.JSON" has no slash and its
    // ending is in capitals, and it is looked up as a profile name, so the error lists the names
    // instead of reporting a file.
    const Case cases[] = {
        {"none", {"MPK mini 3 MIDI 1"}, false, std::nullopt, std::nullopt},
        {"auto", {"USB Keys", "MPK Mini Mk3"}, false, "Akai MPK mini 3", std::nullopt},
        {"auto", {"USB Keys"}, false, std::nullopt, std::nullopt},
        {"auto", {"MPK mini 3 MIDI 1"}, true, std::nullopt, std::nullopt},
        {"GENERIC keyboard", {}, false, "Generic keyboard", std::nullopt},
        {"foo", {}, false, std::nullopt, "no controller profile \"foo\" (have: Akai MPK mini 3, Generic keyboard)"},
        {"X.JSON", {}, false, std::nullopt,
         "no controller profile \"X.JSON\" (have: Akai MPK mini 3, Generic keyboard)"},
        {file, {}, false, "From file", std::nullopt},
        {dir.path.string() + "/missing.json", {}, false, std::nullopt,
         dir.path.string() + "/missing.json: cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        Lines lines;
        auto got = choose_profile(c.map, c.ports, c.kpx, [&](const std::string& l) { lines.push_back(l); });
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<std::string>(got));
            EXPECT_EQ(std::get<std::string>(got), *c.error);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Choice>(got));
        const Choice& ch = std::get<Choice>(got);
        EXPECT_EQ(ch.profile ? std::optional(ch.profile->name) : std::nullopt, c.chosen);
        // The flag follows the word given and not the outcome, so it is set under auto even when
        // no port matched.
        EXPECT_EQ(ch.auto_map, c.map == "auto");
        if (c.map != "none") {
            ASSERT_FALSE(lines.empty());
            EXPECT_TRUE(lines[0].starts_with("controller profile: ")) << lines[0];
            EXPECT_NE(lines[0].find("bad.json: "), std::string::npos) << lines[0];
        }
        if (c.chosen)
            EXPECT_EQ(lines.back(), "controller: " + *c.chosen +
                                        " (F1 shows what is bound where; right-click a control to learn)");
        else
            for (const auto& l : lines) EXPECT_FALSE(l.starts_with("controller: ")) << l;
    }
    // This case stands apart from the table because only the path in front of the parser's message
    // is checked, while the table compares errors in full.
    auto got = choose_profile(broken, {}, false, [](const std::string&) {});
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_TRUE(std::get<std::string>(got).starts_with(broken + ": ")) << std::get<std::string>(got);
}

}  // namespace
}  // namespace zt9::live
