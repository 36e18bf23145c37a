/*
 * Feeds MIDI messages to a Mapper and compares the actions it gives back, written as text. Most
 * behaviour sits in one table of cases: a profile, then steps that share one mapper, so each step
 * depends on the held notes, toggles and remainders left by those before it. The later tests look
 * at what the actions do not show, such as the edited binding list, the remainders, the labels,
 * the profile's name and the saved file. Learning takes two moves: set learn, then feed a message
 * that fits the target.
 */
#include "zt9/map/folders.hpp"
#include "zt9/map/mapper.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace zt9::map {
namespace {

// ADD_FAILURE is not fatal, so an unknown name marks the test as failed and goes on with an empty
// profile. gtest's fatal assertions cannot be used in a function that returns a value.
Profile builtin_named(const std::string& name) {
    for (Profile& p : builtin())
        if (p.name == name) return p;
    ADD_FAILURE() << "no built-in " << name;
    return {};
}

// Takes one of two short names or a profile's JSON text. The error text is streamed, and so
// p.error() evaluated, only when parsing has failed.
Profile profile_of(const std::string& spec) {
    if (spec == "generic") return builtin_named("Generic keyboard");
    if (spec == "akai") return builtin_named("Akai MPK mini 3");
    auto p = Profile::from_json(spec);
    EXPECT_TRUE(p.has_value()) << spec << ": " << p.error();
    return p ? *p : Profile{};
}

// No actions give an empty string, which is how the steps below say that a message must produce
// nothing.
std::string joined(const std::vector<Out>& outs) {
    std::string s;
    for (const Out& o : outs) s += (s.empty() ? "" : " ") + to_string(o);
    return s;
}

// acc() and last() run parallel to the bindings: entry i of each belongs to binding i. Code that
// inserts or removes a binding must change all three alike, or remainders and last values slide to
// a neighbour. A failure here returns from this helper, not from the calling test.
void check_invariant(const Mapper& m) {
    ASSERT_EQ(m.acc().size(), m.profile().bindings.size());
    ASSERT_EQ(m.last().size(), m.profile().bindings.size());
}

// One step of a case: MIDI bytes in hex ("90 3c 64"), or a command to the mapper ("learn FX",
// "unbind FX", "mode midi", "release_all", "release_keys"); with the actions it must give.
struct Step {
    std::string in;
    std::string out;
};

// The first word picks a command; anything else is read as hex bytes and fed as one message. outs
// starts empty, so the text holds the actions of this step alone. An empty step feeds zero bytes.
std::string run_step(Mapper& m, const std::string& in) {
    std::vector<Out> outs;
    std::istringstream words(in);
    std::string word;
    words >> word;
    if (word == "learn") {
        std::string name;
        words >> name;
        auto t = Target::from_str(name);
        EXPECT_TRUE(t.has_value()) << name;
        // Setting the member is all that arming takes and gives no action; a later message that
        // fits the target yields "Learned".
        m.learn = *t;
    } else if (word == "unbind") {
        std::string name;
        words >> name;
        m.unbind(*Target::from_str(name));
    } else if (word == "mode") {
        std::string name;
        words >> name;
        // Any word other than midi or auto selects the panel mode.
        m.set_keys_mode(name == "midi" ? KeysMode::Midi : name == "auto" ? KeysMode::Auto : KeysMode::Panel, outs);
    } else if (word == "release_all") {
        m.release_all(outs);
    } else if (word == "release_keys") {
        m.release_keys(outs);
    } else {
        std::vector<uint8_t> bytes;
        std::istringstream hex(in);
        std::string b;
        while (hex >> b) bytes.push_back(uint8_t(std::stoul(b, nullptr, 16)));
        // The whole step goes in as a single call. The "3c 64" step therefore checks data bytes
        // with no status byte in front: they give nothing, even after earlier messages.
        m.feed(bytes, outs);
    }
    return joined(outs);
}

// The steps run in order on one mapper made for this case, so moving or dropping one changes what
// the later ones must give.
struct Case {
    const char* what;
    std::string profile;
    std::vector<Step> steps;
};

// A small profile for the cases that need bindings of their own.
std::string custom(const std::string& bindings, const std::string& extra = "") {
    // extra goes straight after the name and so has to start with its own comma. With no bindings
    // and ,"midi_ch":16 as extra the result is {"name":"t","midi_ch":16,"bindings":[]}.
    return R"({"name":"t")" + extra + R"(,"bindings":[)" + bindings + "]}";
}

// Worked values for the controllers: an absolute master scales 0..127 to 0..1023 and cuts the
// fraction, so 0x40 gives 64 * 1023 / 127 = 515. A relative master starts at 900 and moves 8 per
// step, held within 0..1023: 0x20 would reach 1156 and stops at 1023, and the pad of scale -2
// takes off 16. An absolute knob turns by differences, 0x40 to 0x43 being 3. At scale 0.25 a
// remainder of 0.25 plus 11 steps (2.75) makes 3 clicks.
TEST(Mapper, MessagesToActions) {
    // Worked values for the keys: the panel's 27 keys are buttons 14 to 40, played by notes 53 to
    // 79 at the default base. Notes outside move by octaves until they fit: 40 becomes 64 and
    // button 25, 80 becomes 68 and button 29, 127 becomes 79 and button 40. Notes that meet on one
    // key share its hold, so it goes up with the last of them. The number after the button is the
    // velocity, which panel keys carry on a press; function buttons show 0.
    const std::vector<Case> cases = {
        {"generic: a note presses its key with its velocity, once",
         "generic",
         {{"90 3c 64", "Button(21,100,down)"}, {"90 3c 64", ""}, {"80 3c 00", "Button(21,0,up)"}, {"80 3c 00", ""}}},
        {"generic: two octaves of one key press it once, release after both",
         "generic",
         {{"90 30 50", "Button(21,80,down)"},
          {"90 3c 64", ""},
          {"80 30 00", ""},
          {"90 3c 00", "Button(21,0,up)"}}},
        {"generic: notes outside the panel fold by octaves",
         "generic",
         {{"90 28 40", "Button(25,64,down)"},
          {"90 34 40", ""},
          {"90 50 40", "Button(29,64,down)"},
          {"90 35 01", "Button(14,1,down)"},
          {"90 4f 7f", "Button(40,127,down)"},
          {"90 00 7f", "Button(21,127,down)"},
          {"90 7f 7f", ""},
          {"80 4f 00", ""},
          {"80 7f 00", "Button(40,0,up)"}}},
        {"generic: unbound messages pass on, channels kept",
         "generic",
         {{"b3 07 64", "Midi[b3 07 64]"},
          {"e0 00 40", "Midi[e0 00 40]"},
          {"c5 05", "Midi[c5 05]"},
          {"d2 30", "Midi[d2 30]"},
          {"a0 3c 10", "Midi[a0 3c 10]"},
          {"b0 87 ff", "Midi[b0 07 7f]"}}},
        {"midi keys mode: notes go to MIDI IN and end there; a note-on of velocity 0 stays one",
         "generic",
         {{"mode midi", "KeysMode(midi)"},
          {"90 3c 64", "Midi[90 3c 64]"},
          {"90 3c 64", ""},
          {"90 3c 00", "Midi[90 3c 00]"},
          {"90 3c 00", ""},
          {"mode midi", "KeysMode(midi)"}}},
        {"system messages pass whatever the profile and learning say",
         custom("", R"(,"pass_unmapped":false)"),
         {{"learn FX", ""},
          {"f8", "Midi[f8]"},
          {"fa 01 02", "Midi[fa]"},
          {"f6", "Midi[f6]"},
          {"f1 7f", "Midi[f1 7f]"},
          {"f3 85", "Midi[f3 85]"},
          {"f2 01 82", "Midi[f2 01 82]"},
          {"f2 01", ""},
          {"f1", ""},
          {"fe", ""},
          {"ff", ""},
          {"f0 7e 7f 06 01 f7", ""},
          {"f7", ""},
          {"3c 64", ""},
          {"90 3c", ""},
          {"c0", ""},
          {"", ""},
          {"90 3c 64", "Learned"}}},
        {"program change on forced channel 16; nothing without pass_unmapped",
         custom("", R"(,"midi_ch":16)"),
         {{"c0 05", "Midi[cf 05]"}, {"93 3c 64", "Midi[9f 3c 64]"}}},
        {"nothing passes without pass_unmapped", custom("", R"(,"pass_unmapped":false)"), {{"c0 05", ""}, {"90 3c 64", ""}}},
        {"akai master: absolute, emitted even when unchanged",
         "akai",
         {{"b0 4d 40", "Pot(4,515)"}, {"b0 4d 7f", "Pot(4,1023)"}, {"b0 4d 7f", "Pot(4,1023)"}, {"b0 4d 00", "Pot(4,0)"}}},
        {"master stepped by a relative knob and a pad",
         custom(R"({"src":{"cc":1},"to":"MASTER","mode":"relative"},{"src":{"note":36},"to":"MASTER","scale":-2})"),
         {{"b0 01 01", "Pot(4,908)"},
          {"b0 01 7f", "Pot(4,900)"},
          {"b0 01 20", "Pot(4,1023)"},
          {"90 24 7f", "Pot(4,1007)"},
          {"80 24 00", "Pot(4,1007)"},
          {"b0 01 41", "Pot(4,503)"},
          {"b0 01 41", "Pot(4,0)"}}},
        {"akai knob: absolute encoder, first value gives no step, then the difference",
         "akai",
         {{"b0 46 40", ""}, {"b0 46 43", "Encoder(2,3)"}, {"b0 46 41", "Encoder(2,-2)"}, {"b0 46 41", ""},
          {"b1 46 50", "Midi[b1 46 50]"}}},
        {"relative encoder modes",
         custom(R"({"src":{"cc":1},"to":"SELECT","mode":"relative"},)"
                R"({"src":{"cc":2},"to":"KNOB2","mode":"relative-signed"},)"
                R"({"src":{"cc":3},"to":"PRESETS","mode":"relative-64"})"),
         {{"b0 01 01", "Encoder(0,1)"},
          {"b0 01 7f", "Encoder(0,-1)"},
          {"b0 01 40", ""},
          {"b0 01 00", ""},
          {"b0 01 3f", "Encoder(0,63)"},
          {"b0 02 41", "Encoder(3,-1)"},
          {"b0 02 03", "Encoder(3,3)"},
          {"b0 02 40", ""},
          {"b0 03 3f", "Encoder(6,-1)"},
          {"b0 03 41", "Encoder(6,1)"},
          {"b0 03 40", ""}}},
        {"scale 0.25: four steps make a click; the remainder keeps its sign",
         custom(R"({"src":{"cc":1},"to":"SELECT","mode":"relative","scale":0.25})"),
         {{"b0 01 7f", ""},
          {"b0 01 7f", ""},
          {"b0 01 7f", ""},
          {"b0 01 7f", "Encoder(0,-1)"},
          {"b0 01 01", ""},
          {"b0 01 0b", "Encoder(0,3)"},
          {"b0 01 7f", ""},
          {"b0 01 7f", ""}}},
        {"step mode and pads on an encoder",
         custom(R"({"src":{"cc":1},"to":"SELECT","mode":"step"},{"src":{"note":36},"to":"KNOB4"},)"
                R"({"src":{"bend":true},"to":"KNOB3"})"),
         {{"b0 01 7f", "Encoder(0,1)"},
          {"b0 01 7f", "Encoder(0,1)"},
          {"b0 01 00", ""},
          {"b0 01 64", "Encoder(0,1)"},
          {"b0 01 6e", ""},
          {"90 24 10", "Encoder(5,1)"},
          {"80 24 00", ""},
          {"e0 7f 7f", ""}}},
        {"toggle buttons: a pad flips on each note-on, a CC button on each 127",
         custom(R"({"src":{"note":36},"to":"PLAY","mode":"toggle"},{"src":{"cc":20},"to":"REC","mode":"toggle"})"),
         {{"90 24 7f", "Button(12,0,down)"},
          {"80 24 00", ""},
          {"90 24 7f", "Button(12,0,up)"},
          {"b0 14 7f", "Button(13,0,down)"},
          {"b0 14 00", ""},
          {"b0 14 7f", "Button(13,0,up)"},
          {"b0 14 7f", "Button(13,0,down)"}}},
        {"momentary buttons: only crossings count; two bindings hold until both let go",
         custom(R"({"src":{"note":36},"to":"PLAY"},{"src":{"cc":20},"to":"PLAY"},{"src":{"cc":21},"to":"FX"})"),
         {{"b0 15 7f", "Button(2,0,down)"},
          {"b0 15 70", ""},
          {"b0 15 00", "Button(2,0,up)"},
          {"b0 15 00", ""},
          {"90 24 7f", "Button(12,0,down)"},
          {"b0 14 7f", ""},
          {"80 24 00", ""},
          {"b0 14 00", "Button(12,0,up)"},
          {"80 24 00", ""},
          {"e0 00 00", "Midi[e0 00 00]"}}},
        {"channel filters: 1-based channels; 0 and 17 never match",
         custom(R"({"src":{"ch":2,"cc":1},"to":"FX"},{"src":{"ch":0,"cc":2},"to":"ENV"},)"
                R"({"src":{"ch":17,"cc":3},"to":"LFO"},{"src":{"cc":4},"to":"GLO"})"),
         {{"b1 01 7f", "Button(2,0,down)"},
          {"b0 01 7f", "Midi[b0 01 7f]"},
          {"b0 02 7f", "Midi[b0 02 7f]"},
          {"bf 03 7f", "Midi[bf 03 7f]"},
          {"bf 04 7f", "Button(7,0,down)"}}},
        {"the first matching binding wins; midi and ignore targets",
         custom(R"({"src":{"cc":1},"to":"ignore"},{"src":{"cc":1},"to":"FX"},{"src":{"bend":true},"to":"midi"},)"
                R"({"src":{"note":60},"to":"midi"})",
                R"(,"pass_unmapped":false,"midi_ch":3)"),
         {{"b0 01 7f", ""}, {"e5 01 40", "Midi[e2 01 40]"}, {"95 3c 40", "Midi[92 3c 40]"}, {"85 3c 40", "Midi[82 3c 40]"}}},
        {"record, labels and keys mode act on presses",
         custom(R"({"src":{"note":47},"to":"record"},{"src":{"cc":9},"to":"labels"},{"src":{"cc":8},"to":"keys-mode"})"),
         {{"90 2f 7f", "Record"},
          {"80 2f 00", ""},
          {"b0 09 7f", "Labels"},
          {"b0 09 7f", "Labels"},
          {"b0 09 00", ""},
          {"b0 08 7f", "KeysMode(midi)"},
          {"b0 08 00", ""},
          {"b0 08 7f", "KeysMode(auto)"},
          {"b0 08 7f", "KeysMode(panel)"}}},
        {"auto keys mode: panel keys while a function button is held, MIDI IN otherwise",
         "akai",
         {{"90 3c 64", "Midi[90 3c 64]"},
          {"99 28 7f", "Button(2,0,down)"},
          {"90 40 64", "Button(25,100,down)"},
          {"89 28 00", "Button(2,0,up)"},
          {"90 3e 64", "Midi[90 3e 64]"},
          {"80 40 00", "Button(25,0,up)"},
          {"80 3e 00", "Midi[80 3e 00]"},
          {"80 3c 00", "Midi[80 3c 00]"},
          {"99 24 7f", "Button(12,0,down)"},
          {"90 41 64", "Midi[90 41 64]"}}},
        {"changing the keys mode lets go of held notes and keys first",
         "akai",
         {{"90 3c 64", "Midi[90 3c 64]"},
          {"99 28 7f", "Button(2,0,down)"},
          {"90 40 64", "Button(25,100,down)"},
          {"99 2e 7f", "Midi[80 3c 00] Button(25,0,up) KeysMode(panel)"},
          {"89 2e 00", ""},
          {"80 3c 00", ""},
          {"80 40 00", ""},
          {"90 40 64", "Button(25,100,down)"}}},
        {"releases of forwarded notes go out on the forced channel",
         custom(R"({"src":{"notes":[0,127]},"to":"keys"})", R"(,"keys_mode":"midi","midi_ch":16)"),
         {{"92 3c 64", "Midi[9f 3c 64]"},
          {"93 3c 64", "Midi[9f 3c 64]"},
          {"release_keys", "Midi[8f 3c 00] Midi[8f 3c 00]"},
          {"82 3c 00", ""}}},
        {"keys without folding: notes off the panel go to MIDI IN",
         custom(R"({"src":{"note":1},"to":"key:G5"},{"src":{"notes":[0,127]},"to":"keys","base":60,"fold":false},)"
                R"({"src":{"cc":1},"to":"key:F3"})"),
         {{"90 3b 64", "Midi[90 3b 64]"},
          {"90 3c 64", "Button(14,100,down)"},
          {"90 56 64", "Button(40,100,down)"},
          {"90 57 64", "Midi[90 57 64]"},
          {"80 57 00", "Midi[80 57 00]"},
          {"80 3b 00", "Midi[80 3b 00]"},
          {"90 01 7f", ""},
          {"80 01 00", ""},
          {"80 56 00", "Button(40,0,up)"},
          {"b0 01 7f", ""}}},
        {"release_all lets go of keys, holds and toggles, buttons in order",
         custom(R"({"src":{"note":36},"to":"REC","mode":"toggle"},{"src":{"note":37},"to":"FX"},)"
                R"({"src":{"notes":[48,127]},"to":"keys"})"),
         {{"90 24 7f", "Button(13,0,down)"},
          {"90 25 7f", "Button(2,0,down)"},
          {"90 3c 40", "Button(21,64,down)"},
          {"release_all", "Button(21,0,up) Button(2,0,up) Button(13,0,up)"},
          {"release_all", ""},
          {"80 25 00", ""},
          {"80 3c 00", ""}}},
        {"learning a knob: a held CC button's release is not learned",
         custom(R"({"src":{"cc":20},"to":"FX"})"),
         {{"b0 14 7f", "Button(2,0,down)"},
          {"learn KNOB1", ""},
          {"b0 14 00", "Button(2,0,up)"},
          {"b0 15 40", "Learned"},
          {"b0 15 45", ""},
          {"b0 15 47", "Encoder(2,2)"},
          {"b0 14 7f", "Button(2,0,down)"}}},
        {"learning a key: the played note lands on that key",
         "generic",
         {{"learn key:C4", ""},
          {"81 43 00", ""},
          {"b1 10 10", ""},
          {"91 43 64", "Learned"},
          {"91 43 64", "Button(21,100,down)"},
          {"91 3c 64", "Button(14,100,down)"},
          {"90 3c 64", "Midi[90 3c 64]"}}},
        {"learning a pad for a button, and pitch bend for MIDI IN",
         "generic",
         {{"learn FX", ""},
          {"e0 00 40", ""},
          {"a9 24 40", ""},
          {"99 24 7f", "Learned"},
          {"99 24 7f", "Button(2,0,down)"},
          {"89 24 00", "Button(2,0,up)"},
          {"learn midi", ""},
          {"e3 00 40", "Learned"},
          {"e3 00 41", "Midi[e3 00 41]"}}},
        {"learning the same CC for the same target again changes nothing",
         "akai",
         {{"learn KNOB1", ""},
          {"b3 46 10", ""},
          {"b0 47 10", "Learned"},
          {"b0 47 14", ""},
          {"b0 47 18", "Encoder(2,4)"},
          {"b0 46 10", "Midi[b0 46 10]"}}},
        {"a CC learned for a button is momentary",
         "generic",
         {{"learn PLAY", ""},
          {"b0 10 7f", "Learned"},
          {"b0 10 00", ""},
          {"b0 10 7f", "Button(12,0,down)"},
          {"b0 10 7f", ""},
          {"b0 10 00", "Button(12,0,up)"}}},
        {"unbinding a target",
         "akai",
         {{"unbind FX", ""}, {"99 28 7f", "Midi[99 28 7f]"}, {"99 29 7f", "Button(4,0,down)"}}},
    };
    for (const Case& c : cases) {
        // Adds the case's description to failures in this scope; without it they would name only
        // the step.
        SCOPED_TRACE(c.what);
        // A new mapper for each case keeps held notes and learned bindings from reaching the next
        // one.
        Mapper m(profile_of(c.profile));
        for (const Step& s : c.steps) {
            // Not fatal, so the remaining steps still run. After a first mismatch the later ones
            // may fail merely because the mapper's state already differs.
            EXPECT_EQ(run_step(m, s.in), s.out) << "after " << s.in;
            // Checked after each step because learning and unbinding change the number of bindings
            // in the middle of a case.
            check_invariant(m);
        }
    }
}

TEST(Mapper, LearningAKeyWritesAKeysBinding) {
    Mapper m(builtin_named("Generic keyboard"));
    // Key 7 is C4, and key 0 the F3 at the low end, which note 53 plays by default.
    m.learn = Target::key(7);
    std::vector<Out> out;
    // Note 67 on channel 2: status 0x91 holds the channel counted from 0, while Src counts from 1.
    m.feed(std::vector<uint8_t>{0x91, 67, 100}, out);
    // The message that teaches is used up by learning and does not play the key as well.
    EXPECT_EQ(joined(out), "Learned");
    EXPECT_FALSE(m.learn.has_value());
    // Learning changes the bindings, so a built-in gets a name of its own first. Under the old
    // name a saved copy would replace the built-in in the list.
    EXPECT_EQ(m.profile().name, "Generic keyboard (mine)");
    // The new keys binding takes the place of the old one instead of standing beside it.
    ASSERT_EQ(m.profile().bindings.size(), 1u);
    const Binding& b = m.profile().bindings[0];
    EXPECT_EQ(b.to, Target::keys());
    EXPECT_EQ(b.src, (Src{.ch = 2, .notes = std::array<uint8_t, 2>{0, 127}}));
    // The base is chosen so that the played note lands on the wanted key: 67 - 7 = 60. Note 60
    // then plays key 0, and the other keys shift along with it.
    EXPECT_EQ(b.base, 60);
    EXPECT_TRUE(b.fold);
    EXPECT_EQ(b.mode, Mode::Auto);
    EXPECT_FALSE(b.label.has_value());
}

TEST(Mapper, LearningInsertsFirstAndForgetsRemainders) {
    // Two half-scale knobs to leave remainders behind, and an FX binding on the very source that
    // is learned below.
    Profile p = profile_of(custom(R"({"src":{"cc":1},"to":"SELECT","mode":"relative","scale":0.5},)"
                                  R"({"src":{"cc":2},"to":"KNOB1","mode":"relative","scale":0.5},)"
                                  R"({"src":{"ch":1,"cc":3},"to":"FX"})"));
    Mapper m(p);
    std::vector<Out> out;
    m.feed(std::vector<uint8_t>{0xB0, 1, 1}, out);
    m.feed(std::vector<uint8_t>{0xB0, 2, 1}, out);
    // One step at scale 0.5 is half a click: nothing is sent, and the half waits for the next
    // step.
    EXPECT_EQ(m.acc()[0], 0.5f);
    m.learn = Target::button(3);
    m.feed(std::vector<uint8_t>{0xB0, 3, 100}, out);  // same source as the FX binding: it goes
    EXPECT_EQ(joined(out), "Learned");
    // Still three: the new binding comes in and the FX binding with the same channel and
    // controller goes out.
    ASSERT_EQ(m.profile().bindings.size(), 3u);
    // Being first matters, since the first binding that matches a message wins. The mode is
    // written as Momentary, not left at Auto.
    EXPECT_EQ(m.profile().bindings[0], (Binding{.src = {.ch = 1, .cc = 3}, .to = Target::button(3), .mode = Mode::Momentary}));
    EXPECT_EQ(m.profile().bindings[1].to, Target::encoder(0));
    EXPECT_EQ(m.profile().bindings[2].to, Target::encoder(2));
    // The value that taught the binding is kept as its last one. A momentary button acts on
    // crossings, so a controller still held high is no new press until it has dropped.
    EXPECT_EQ(std::vector<uint8_t>(m.last().begin(), m.last().end()), (std::vector<uint8_t>{100, 0, 0}));
    // Both halves are gone, including those of bindings that stayed and merely moved down one
    // place.
    for (float a : m.acc()) EXPECT_EQ(a, 0.0f);
    // "t" is not the name of a built-in, so the profile is changed under its own name.
    EXPECT_EQ(m.profile().name, "t");
}

TEST(Mapper, UnbindKeepsTheOthersRemaindersAndClearsTheLabel) {
    // The two FX bindings stand between the two knobs, so removing them moves KNOB1 from index 3
    // to index 1 and shows whether its remainder moves along.
    Profile p = profile_of(custom(R"({"src":{"cc":1},"to":"SELECT","mode":"relative","scale":0.25},)"
                                  R"({"src":{"note":36},"to":"FX","label":"A1"},)"
                                  R"({"src":{"note":37},"to":"FX"},)"
                                  R"({"src":{"cc":2},"to":"KNOB1","mode":"relative","scale":0.25},)"
                                  R"({"src":{"notes":[0,127]},"to":"keys"},{"src":{"note":1},"to":"key:F3"})"));
    Mapper m(p);
    std::vector<Out> out;
    m.feed(std::vector<uint8_t>{0xB0, 1, 1}, out);
    // CC 2 sends 2 and then 1 at scale 0.25, which adds up to 0.75: below a full click, so it
    // remains as a remainder.
    m.feed(std::vector<uint8_t>{0xB0, 2, 2}, out);
    m.feed(std::vector<uint8_t>{0xB0, 2, 1}, out);
    // The label comes from the first of the two FX bindings; the second has none.
    EXPECT_EQ(m.tag_of(Target::button(2)), "A1");
    m.unbind(Target::button(2));
    ASSERT_EQ(m.profile().bindings.size(), 4u);
    // Unlike learning, unbinding keeps the remainders: 0.25 stays at index 0, and 0.75 follows
    // KNOB1 to index 1.
    EXPECT_EQ(std::vector<float>(m.acc().begin(), m.acc().end()), (std::vector<float>{0.25f, 0.75f, 0.0f, 0.0f}));
    EXPECT_EQ(m.tag_of(Target::button(2)), std::nullopt);
    // A key's own bindings go, not the keys binding that covers it.
    m.unbind(Target::key(0));
    EXPECT_EQ(m.profile().bindings.size(), 3u);
    // With the key's own binding gone, its tag comes from the keys binding: the note that plays
    // it, base 53 plus key 0.
    EXPECT_EQ(m.tag_of(Target::key(0)), "53");
    m.unbind(Target::keys());
    EXPECT_EQ(m.tag_of(Target::key(0)), std::nullopt);
    check_invariant(m);
}

TEST(Mapper, ReleaseAllKeepsValuesAndModes) {
    Profile p = profile_of(custom(R"({"src":{"cc":1},"to":"KNOB1"},{"src":{"cc":2},"to":"MASTER","mode":"relative"},)"
                                  R"({"src":{"cc":3},"to":"SELECT","mode":"relative","scale":0.5},)"
                                  R"({"src":{"cc":4},"to":"FX","mode":"toggle"})"));
    Mapper m(p);
    std::vector<Out> out;
    // Sets up one state of each kind: a reference value of 10 for KNOB1, a master of 900 + 8 =
    // 908, a remainder of 0.5 for SELECT, and FX toggled on.
    for (auto msg : {std::vector<uint8_t>{0xB0, 1, 10}, {0xB0, 2, 1}, {0xB0, 3, 1}, {0xB0, 4, 127}}) m.feed(msg, out);
    m.set_keys_mode(KeysMode::Midi, out);
    m.learn = Target::button(5);
    // Drops the actions of the setup, among them the one for the keys mode, so that the next
    // comparison sees release_all alone.
    out.clear();
    m.release_all(out);
    // The toggle is the one thing held down here, so its button is all that goes up.
    EXPECT_EQ(joined(out), "Button(2,0,up)");
    EXPECT_FALSE(m.toggled(2));
    EXPECT_EQ(m.master(), 908);
    EXPECT_EQ(m.acc()[2], 0.5f);
    EXPECT_EQ(m.keys_mode(), KeysMode::Midi);
    // The mode is written into the profile as well, so a profile saved now would carry it.
    EXPECT_EQ(m.profile().keys_mode, KeysMode::Midi);
    EXPECT_EQ(m.learn, Target::button(5));
    // The last values used for detecting button presses are cleared, while the knob's reference
    // value is held apart from them, as the final step shows.
    for (uint8_t l : m.last()) EXPECT_EQ(l, 0);
    // The controller's last value stays: the next one turns by the difference.
    m.learn.reset();
    out.clear();
    // The reference from before the release was 10, so 13 turns the knob by 3. Had it been
    // forgotten, this would be a first value and give no step.
    m.feed(std::vector<uint8_t>{0xB0, 1, 13}, out);
    EXPECT_EQ(joined(out), "Encoder(2,3)");
}

// Calling it again changes nothing, because the name ending in "(mine)" is no longer that of a
// built-in. Names are compared exactly, so the lower-case one does not count as built-in either.
TEST(Mapper, OwnCopyRenamesABuiltinOnce) {
    Mapper m(builtin_named("Generic keyboard"));
    m.own_copy();
    EXPECT_EQ(m.profile().name, "Generic keyboard (mine)");
    m.own_copy();
    EXPECT_EQ(m.profile().name, "Generic keyboard (mine)");
    Mapper other(Profile{.name = "generic keyboard"});
    other.own_copy();
    EXPECT_EQ(other.profile().name, "generic keyboard");
}

TEST(Mapper, LearnedBuiltinIsSavedBesideIt) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zt9-mapper-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;

    Mapper m(builtin_named("Generic keyboard"));
    // Learning is what renames the profile here; own_copy is not called by the test.
    m.learn = Target::button(2);
    std::vector<Out> out;
    m.feed(std::vector<uint8_t>{0xB0, 20, 127}, out);
    auto saved = save_user_in(dir, m.profile());
    ASSERT_TRUE(saved.has_value()) << saved.error();
    // The space and the opening bracket each become a dash, which gives the double one, and the
    // closing bracket leaves nothing at the end.
    EXPECT_EQ(saved->filename(), "generic-keyboard--mine.json");
    const Listing all = all_profiles_in(dir);
    ASSERT_EQ(all.profiles.size(), 3u);
    // The built-in is still there unchanged, and the learned profile follows it as a third entry.
    EXPECT_EQ(all.profiles[1], builtin_named("Generic keyboard"));
    EXPECT_EQ(all.profiles[2], m.profile());
    std::filesystem::remove_all(dir);
}

TEST(Mapper, HoldCountsSaturate) {
    // 300 sources on one button: the count stops at 255 and needs as many releases.
    std::string bindings;
    // One binding for each of the 128 notes. None names a channel, so the same note on another
    // channel matches too and adds another hold.
    for (int n = 0; n < 128; ++n) bindings += (n ? "," : "") + std::string(R"({"src":{"note":)") + std::to_string(n) + R"(},"to":"PLAY"})";
    Mapper m(profile_of(custom(bindings)));
    std::vector<Out> out;
    // Three channels of 100 notes are 300 presses without a release. A count that wrapped at 256
    // would press the button a second time on the way and stand at 44 at the end.
    for (uint8_t ch = 0; ch < 3; ++ch)
        for (uint8_t n = 0; n < 100; ++n) m.feed(std::vector<uint8_t>{uint8_t(0x90 | ch), n, 100}, out);
    EXPECT_EQ(joined(out), "Button(12,0,down)");
    out.clear();
    // The same note-off is sent again and again: the button keeps a count, not a list of the notes
    // that hold it. After 254 of them one hold is left, and the next one lets go.
    for (int k = 0; k < 254; ++k) m.feed(std::vector<uint8_t>{0x80, 0, 0}, out);
    EXPECT_TRUE(out.empty());
    m.feed(std::vector<uint8_t>{0x80, 0, 0}, out);
    EXPECT_EQ(joined(out), "Button(12,0,up)");
    m.feed(std::vector<uint8_t>{0x80, 0, 0}, out);
    // out was not cleared after the button went up, so a size of 1 shows that a release at count
    // zero adds nothing and does not wrap around.
    EXPECT_EQ(out.size(), 1u);
}

}  // namespace
}  // namespace zt9::map
