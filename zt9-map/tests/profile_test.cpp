/*
 * Pins the profile text format and the names derived from it: JSON reading and writing, target
 * names, source labels and file names. Most format tests send text through read() or error_of(),
 * then compare the profile, the rewritten text or the message with a fixed expectation. Expected
 * texts are matched byte for byte, so a change in key order, indentation, default handling or
 * message wording shows up here. The tests share only constants and helpers, and can run in any
 * order.
 */
#include "zt9/map/profile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt9::map {
namespace {

// The same profile as PADS_COMPACT. Two-space indents, key order and the absence of a final
// newline all count, since the writer's output is compared with it whole.
const char* const PADS_PRETTY = R"({
  "name": "Pads",
  "pass_unmapped": true,
  "keys_mode": "auto",
  "bindings": [
    {
      "src": {
        "ch": 10,
        "note": 36
      },
      "to": "PLAY",
      "label": "A1"
    }
  ]
})";

const char* const PADS_COMPACT =
    R"({"name":"Pads","pass_unmapped":true,"keys_mode":"auto","bindings":[{"src":{"ch":10,"note":36},"to":"PLAY","label":"A1"}]})";

// Uses EXPECT because gtest's ASSERT macros return without a value and so need a void function.
// After a failure the caller gets a default Profile, so it must check the size before indexing
// bindings. The streamed p.error() is evaluated only when the expectation fails.
Profile read(const std::string& text) {
    auto p = Profile::from_json(text);
    EXPECT_TRUE(p.has_value()) << text << "\n -> " << p.error();
    return p ? *p : Profile{};
}

std::string error_of(const std::string& text) {
    auto p = Profile::from_json(text);
    EXPECT_FALSE(p.has_value()) << text;
    return p ? std::string("(read)") : p.error();
}

// A profile around one binding's text.
std::string with_binding(const std::string& binding) {
    return R"({"name":"x","bindings":[)" + binding + "]}";
}

TEST(ProfileFormat, WritesThePrettyAndCompactForms) {
    const Profile p = read(PADS_COMPACT);
    EXPECT_EQ(p.to_json(), PADS_PRETTY);
    EXPECT_EQ(p.to_json_compact(), PADS_COMPACT);
    EXPECT_EQ(read(PADS_PRETTY), p);
    // ASSERT ends the test here if the binding is absent, before the lines below index into the
    // vector.
    ASSERT_EQ(p.bindings.size(), 1u);
    EXPECT_EQ(p.bindings[0].to, Target::button(12));
    EXPECT_EQ(p.bindings[0].src.ch, 10);
    EXPECT_EQ(p.bindings[0].src.note, 36);
}

TEST(ProfileFormat, NameAloneReadsAsDefaultsAndWritesFourKeys) {
    // White space before and after the object is accepted; only other trailing text is an error.
    const Profile p = read(R"(  {"name":"Solo"} )" "\n");
    EXPECT_EQ(p.device, "");
    EXPECT_TRUE(p.pass_unmapped);
    EXPECT_EQ(p.keys_mode, KeysMode::Panel);
    EXPECT_EQ(p.midi_ch, 0);
    EXPECT_TRUE(p.bindings.empty());
    EXPECT_EQ(p.notes, "");
    // device, midi_ch and notes are left out at their defaults, while the other four keys are
    // written even when the text never gave them. An empty list stays on one line as [].
    EXPECT_EQ(p.to_json(), "{\n  \"name\": \"Solo\",\n  \"pass_unmapped\": true,\n  \"keys_mode\": \"panel\",\n"
                           "  \"bindings\": []\n}");
    EXPECT_EQ(p.to_json_compact(), R"({"name":"Solo","pass_unmapped":true,"keys_mode":"panel","bindings":[]})");
}

TEST(ProfileFormat, EveryFieldRoundTripsInDeclaredOrder) {
    Profile p;
    p.name = "Full \"quoted\" \\ name\t\x01 ünï";
    p.device = "Dev";
    p.pass_unmapped = false;
    p.keys_mode = KeysMode::Midi;
    p.midi_ch = 17;
    p.notes = "line one\nline two";
    Binding b;
    // Sets all source fields at once, with the notes in falling order: the format neither treats
    // the fields as exclusive nor sorts the pair. A ch of 0 is a present value and must be
    // written.
    b.src = {.ch = 0, .note = 1, .notes = std::array<uint8_t, 2>{40, 30}, .cc = 7, .bend = true};
    b.to = Target::encoder(6);
    b.mode = Mode::RelativeSigned;
    b.scale = 0.25f;
    b.base = 60;
    b.fold = false;
    // An empty label differs from no label: this one is written as "", while the second binding,
    // which has none, gets no key.
    b.label = "";
    p.bindings.push_back(b);
    p.bindings.push_back({.src = {}, .to = Target::keys_mode(), .scale = 2.0f});
    const std::string text = p.to_json();
    EXPECT_EQ(read(text), p);
    EXPECT_EQ(read(p.to_json_compact()), p);
    EXPECT_EQ(p.to_json_compact(),
              R"({"name":"Full \"quoted\" \\ name\t\u0001 ünï","device":"Dev","pass_unmapped":false,)"
              R"("keys_mode":"midi","midi_ch":17,"bindings":[{"src":{"ch":0,"note":1,"notes":[40,30],"cc":7,)"
              R"("bend":true},"to":"PRESETS","mode":"relative-signed","scale":0.25,"base":60,"fold":false,)"
              R"("label":""},{"src":{},"to":"keys-mode","scale":2.0}],"notes":"line one\nline two"})");
    // The pretty form keeps an empty object on one line but puts each element of a filled array on
    // its own line.
    EXPECT_NE(text.find("      \"src\": {}"), std::string::npos) << text;
    EXPECT_NE(text.find("        \"notes\": [\n          40,\n          30\n        ],"), std::string::npos) << text;
}

TEST(ProfileFormat, DefaultsGivenExplicitlyAreNotWrittenBack) {
    // Null for ch or label reads as absent. The other values equal the defaults (auto, 1, 53,
    // true), so a profile does not remember that they were spelled out, and only src and to come
    // back.
    const Profile p = read(with_binding(R"({"src":{"cc":1,"ch":null},"to":"KNOB1","mode":"auto","scale":1,)"
                                        R"("base":53,"fold":true,"label":null})"));
    EXPECT_EQ(p.to_json_compact(),
              R"({"name":"x","pass_unmapped":true,"keys_mode":"panel","bindings":[{"src":{"cc":1},"to":"KNOB1"}]})");
}

TEST(ProfileFormat, UnknownKeysAreSkippedWhateverTheyHold) {
    // The nested "name" keys belong to skipped values, so they neither overwrite the profile's
    // name nor count as duplicates. "Name" is just another unknown key, because keys are matched
    // by exact case.
    const Profile p = read(R"({"zzz":{"a":[1,{"b":null}],"name":5},"name":"u","Name":"other","bindings":[)"
                           R"({"src":{"x":[[[]]],"cc":3},"extra":true,"to":"midi"}],"more":[{"name":1}]})");
    EXPECT_EQ(p.name, "u");
    ASSERT_EQ(p.bindings.size(), 1u);
    EXPECT_EQ(p.bindings[0].src.cc, 3);
    EXPECT_EQ(p.bindings[0].to, Target::midi());
}

TEST(ProfileFormat, ScaleIsWrittenShortestWithAWholeNumberMark) {
    // The digits are the shortest that give back the same float, so 0.1f is "0.1" and not its
    // longer double expansion. A plain whole number gets ".0", as in "123456.0", but exponent
    // forms such as "1e5" do not.
    struct Case {
        float scale;
        const char* text;
    } cases[] = {{0.25f, "0.25"}, {2.0f, "2.0"}, {1.5f, "1.5"}, {-3.0f, "-3.0"}, {0.1f, "0.1"},
                 {1e20f, "1e20"}, {1e-7f, "1e-7"}, {100000.0f, "1e5"}, {123456.0f, "123456.0"}, {0.0f, "0.0"}};
    for (const Case& c : cases) {
        Profile p{.name = "s"};
        p.bindings.push_back({.to = Target::encoder(0), .scale = c.scale});
        const std::string text = p.to_json_compact();
        // The closing brace in the search stops a longer number from matching by its first digits.
        // It works because scale is the last key written for this binding: base, fold and label
        // are unset.
        EXPECT_NE(text.find(std::string("\"scale\":") + c.text + "}"), std::string::npos) << text;
        // Exact float equality is intended: no precision may be lost on the way. at() throws
        // instead of reading past the end if read() fell back to an empty profile.
        EXPECT_EQ(read(text).bindings.at(0).scale, c.scale) << text;
    }
}

TEST(ProfileFormat, OutOfRangeChannelsAndReversedRangesAreKept) {
    const std::string text =
        R"({"name":"c","pass_unmapped":true,"keys_mode":"panel","midi_ch":17,"bindings":[)"
        R"({"src":{"ch":0,"cc":1},"to":"FX"},{"src":{"ch":17,"notes":[50,40]},"to":"keys","base":60,"fold":false}]})";
    // This compares text with text, so the input has to be in the writer's own form: keys in its
    // order, and only defaults that it always writes.
    EXPECT_EQ(read(text).to_json_compact(), text);
}

// Each malformed text with its exact message.
TEST(ProfileFormat, MalformedTextsGiveTheirMessages) {
    // Holds std::string because with_binding() returns a temporary, which a const char* would
    // outlive.
    struct Case {
        std::string text;
        std::string message;
    };
    // Columns count from 1. A wrong value is reported at its last byte, or at the opening bracket
    // for an array or object; a duplicate at the end of the second key; a missing field at the
    // closing brace. For example, the second "name" in {"name":"x","name":"y"} starts after 12
    // bytes and is 6 long, giving column 18.
    const std::vector<Case> cases = {
        {R"({"Name":"x"})", "missing field `name` at line 1 column 12"},
        {R"({"name":"x","name":"y"})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"x","bindings":[{}]})", "missing field `src` at line 1 column 26"},
        {R"({"name":"x","bindings":[{"src":{}}]})", "missing field `to` at line 1 column 34"},
        {with_binding(R"({"src":{},"to":"FX","mode":"Relative"})"),
         "unknown variant `Relative`, expected one of `auto`, `absolute`, `relative`, `relative-64`, "
         "`relative-signed`, `momentary`, `toggle`, `step` at line 1 column 61"},
        {R"({"name":"x","keys_mode":"MIDI"})",
         "unknown variant `MIDI`, expected one of `panel`, `midi`, `auto` at line 1 column 30"},
        {R"({"name":"x"} x)", "trailing characters at line 1 column 14"},
        {"{\"name\":\"x\"}\n\n  ,", "trailing characters at line 3 column 3"},
        {with_binding(R"({"src":{},"to":"KEY:Db4"})"), "no panel key DB4 at line 1 column 48"},
        {with_binding(R"({"src":{},"to":"KEY:E2"})"), "no panel key E2 at line 1 column 47"},
        {with_binding(R"({"src":{},"to":"KEY:"})"), "no panel key  at line 1 column 45"},
        {with_binding(R"({"src":{},"to":" foo "})"), "unknown target \" foo \" at line 1 column 46"},
        {with_binding(R"({"src":{},"to":""})"), "unknown target \"\" at line 1 column 41"},
        {with_binding(R"({"src":{"notes":[36]},"to":"keys"})"),
         "invalid length 1, expected an array of two note numbers at line 1 column 44"},
        {with_binding(R"({"src":{"notes":[36,40,44]},"to":"keys"})"),
         "invalid length, expected an array of two note numbers at line 1 column 49"},
        // Wrong types and out-of-range numbers.
        {"[]", "invalid type: sequence, expected struct Profile at line 1 column 1"},
        {"5", "invalid type: integer `5`, expected struct Profile at line 1 column 1"},
        {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"name":"x","pass_unmapped":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 33"},
        {R"({"name":"x","midi_ch":256})", "invalid value: integer `256`, expected u8 at line 1 column 25"},
        {R"({"name":"x","midi_ch":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 24"},
        {R"({"name":"x","midi_ch":1.5})", "invalid type: floating point `1.5`, expected u8 at line 1 column 25"},
        {R"({"name":"x","bindings":{}})", "invalid type: map, expected a sequence at line 1 column 24"},
        {R"({"name":"x","bindings":[3]})", "invalid type: integer `3`, expected struct Binding at line 1 column 25"},
        {with_binding(R"({"src":[],"to":"FX"})"), "invalid type: sequence, expected struct Src at line 1 column 32"},
        {with_binding(R"({"src":{"ch":"1"},"to":"FX"})"), "invalid type: string \"1\", expected u8 at line 1 column 40"},
        {with_binding(R"({"src":{"bend":null},"to":"FX"})"), "invalid type: null, expected a boolean at line 1 column 43"},
        {with_binding(R"({"src":{},"to":7})"), "invalid type: integer `7`, expected a string at line 1 column 40"},
        {with_binding(R"({"src":{},"to":"FX","scale":1e39})"),
         "invalid value: floating point `1e39`, expected a finite 32-bit float at line 1 column 56"},
        {with_binding(R"({"src":{},"to":"FX","label":false})"),
         "invalid type: boolean `false`, expected a string at line 1 column 57"},
        {with_binding(R"({"src":{"cc":1,"cc":2},"to":"FX"})"), "duplicate field `cc` at line 1 column 43"},
        {with_binding(R"({"src":{},"to":"FX","to":"FX"})"), "duplicate field `to` at line 1 column 48"},
        {R"({"name":"x","notes":null})", "invalid type: null, expected a string at line 1 column 24"},
        // Controls the panel does not have.
        {with_binding(R"({"src":{},"to":"KNOB9"})"), "unknown target \"KNOB9\" at line 1 column 46"},
        {with_binding(R"({"src":{},"to":"key:A5"})"), "no panel key A5 at line 1 column 47"},
        {with_binding(R"({"src":{},"to":"key:E3"})"), "no panel key E3 at line 1 column 47"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

// Broken JSON gives the JSON reader's message with the place where reading stopped.
TEST(ProfileFormat, BrokenJsonNamesThePlace) {
    struct Case {
        std::string text;
        std::string place;
    };
    // The place is the byte that could not be accepted, or the last byte read when the text runs
    // out; empty text gives column 0. Columns count bytes: after "a" and a lone 0xC3 the reader
    // stops at the quote, column 12, where a continuation byte was due.
    const std::vector<Case> cases = {
        {"", " at line 1 column 0"},
        {R"({"name":"x")", " at line 1 column 11"},
        {R"({"name":"x",)", " at line 1 column 12"},
        {"{\n  \"name\": x}", " at line 2 column 11"},
        {"{\"name\":\"\xff\"}", " at line 1 column 10"},
        {"{\"name\":\"a\xc3\"}", " at line 1 column 12"},
        {"\xef\xbb", " at line 1 column 2"},
        {R"({"name":"x",})", " at line 1 column 13"},
        {"{\"name\":\"tab\tin\"}", " at line 1 column 13"},
    };
    for (const Case& c : cases) {
        const std::string m = error_of(c.text);
        // Only the place is pinned, so the wording before it may change, but the check below keeps
        // the JSON library's exception prefix out of the message.
        EXPECT_TRUE(m.ends_with(c.place)) << c.text << " -> " << m;
        EXPECT_EQ(m.find("json.exception"), std::string::npos) << m;
    }
}

TEST(ProfileFormat, EveryCutOfAProfileFailsAtItsEnd) {
    const std::string text = read(PADS_COMPACT).to_json();
    // Stops one short of the full text. Since the last byte is the outer closing brace, every
    // shorter cut is incomplete and must fail.
    for (size_t n = 0; n < text.size(); ++n) {
        const std::string cut = text.substr(0, n);
        const std::string m = error_of(cut);
        size_t line = 1, column = 0;
        for (char c : cut) c == '\n' ? (++line, column = 0) : ++column;
        EXPECT_TRUE(m.ends_with(" at line " + std::to_string(line) + " column " + std::to_string(column)))
            << n << ": " << m;
    }
}

// Two bindings of one source are no error: the first one takes the messages.
TEST(ProfileFormat, RepeatedBindingsAreKept) {
    const std::string b = R"({"src":{"cc":1},"to":"FX"})";
    const Profile p = read(with_binding(b + "," + b + "," + R"({"src":{"cc":1},"to":"ENV"})"));
    ASSERT_EQ(p.bindings.size(), 3u);
    // Equal bindings are not merged, and the third, with the same source but another target, stays
    // as well.
    EXPECT_EQ(p.bindings[0], p.bindings[1]);
    EXPECT_EQ(read(p.to_json()), p);
}

TEST(ProfileFormat, HugeAndDeepTextsAreReadWithoutTrouble) {
    // Deeply nested unknown values are skipped without recursion.
    std::string deep = R"({"name":"d","junk":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}";
    EXPECT_EQ(read(deep).name, "d");
    // A long text value.
    std::string big = R"({"name":"b","notes":")" + std::string(16'000'000, 'n') + "\"}";
    EXPECT_EQ(read(big).notes.size(), 16'000'000u);
    // Unbalanced nesting ends with the reader's message.
    const std::string open = R"({"name":"d","junk":)" + std::string(1'000'000, '[');
    // The text before the brackets is 19 bytes long, so with 1,000,000 brackets the input ends at
    // column 1000019. The second error_of() call runs only on failure, and its output is cut to
    // 200 bytes to keep the log readable.
    EXPECT_TRUE(error_of(open).ends_with(" at line 1 column 1000019")) << error_of(open).substr(0, 200);
}

TEST(ProfileFormat, CloneIsIndependent) {
    Profile p = read(PADS_COMPACT);
    // Changes are made both inside the vector and to a plain string, so a clone that shared its
    // binding storage would be caught.
    Profile q = p.clone();
    q.bindings[0].label = "changed";
    q.name += "!";
    EXPECT_EQ(p.bindings[0].label, "A1");
    EXPECT_EQ(p.name, "Pads");
}

TEST(TargetNames, ReadTrimmedAndInAnyCase) {
    // Key numbers count semitones from F3 = 0: C4 is 7, so C#4 is 8, and G5 is 26. Whatever case
    // was typed, display() gives one fixed spelling. The select row shows that trimming also
    // covers Unicode spaces, not only ASCII ones.
    struct Case {
        const char* text;
        Target target;
        const char* shown;
    } cases[] = {
        {" key:c#4 ", Target::key(8), "key:C#4"},
        {"KEY:C#4", Target::key(8), "key:C#4"},
        {"Key:c#4", Target::key(8), "key:C#4"},
        {"key:F3", Target::key(0), "key:F3"},
        {"key:g5", Target::key(26), "key:G5"},
        {"knob1", Target::encoder(2), "KNOB1"},
        {" Fx", Target::button(2), "FX"},
        {"keys-MODE", Target::keys_mode(), "keys-mode"},
        {"oct-", Target::button(0), "OCT-"},
        {"rec", Target::button(13), "REC"},
        {"presets", Target::encoder(6), "PRESETS"},
        {"Keys", Target::keys(), "keys"},
        {"master", Target::master(), "MASTER"},
        {"MIDI", Target::midi(), "midi"},
        {"Ignore", Target::ignore(), "ignore"},
        {"RECORD", Target::record(), "record"},
        {"labels", Target::labels(), "labels"},
        {"\u00a0\u3000select\u2003\n", Target::encoder(0), "SELECT"},
    };
    for (const Case& c : cases) {
        auto t = Target::from_str(c.text);
        // Must come before *t is used, as a failed result holds no target.
        ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error();
        EXPECT_EQ(*t, c.target) << c.text;
        EXPECT_EQ(t->display(), c.shown) << c.text;
    }
}

TEST(TargetNames, FailuresKeepTheTextAsGiven) {
    // The two messages treat the text differently. An unknown target is quoted untrimmed, with
    // quotes, backslashes and newlines escaped. A bad key shows only what follows the colon, in
    // upper case, and a space right after the colon is not trimmed, so "key: C4" fails with two
    // spaces in its message.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"KEY:Db4", "no panel key DB4"},
        {"key:h2", "no panel key H2"},
        {"KEY:E2", "no panel key E2"},
        {"KEY:", "no panel key "},
        {"key: C4", "no panel key  C4"},
        {" foo ", "unknown target \" foo \""},
        {"", "unknown target \"\""},
        {"a\"b\\c\n", "unknown target \"a\\\"b\\\\c\\n\""},
        {"keysmode", "unknown target \"keysmode\""},
    };
    for (const Case& c : cases) {
        auto t = Target::from_str(c.text);
        ASSERT_FALSE(t.has_value()) << c.text;
        EXPECT_EQ(t.error(), c.message);
    }
}

TEST(TargetNames, DisplayReadsBackForEveryTarget) {
    // The loop bounds are the panel's sizes: 14 buttons, 27 keys and 7 encoders. They have to grow
    // with the panel, or new controls go untested.
    std::vector<Target> all;
    for (uint8_t b = 0; b < 14; ++b) all.push_back(Target::button(b));
    for (uint8_t k = 0; k < 27; ++k) all.push_back(Target::key(k));
    for (uint8_t e = 0; e < 7; ++e) all.push_back(Target::encoder(e));
    for (Target t : {Target::keys(), Target::master(), Target::midi(), Target::ignore(), Target::keys_mode(),
                     Target::record(), Target::labels()})
        all.push_back(t);
    for (Target t : all) EXPECT_EQ(Target::from_str(t.display()), t) << t.display();
    // The first index past the range gives "?" instead of reading beyond the name list.
    EXPECT_EQ(Target::button(14).display(), "?");
    EXPECT_EQ(Target::encoder(7).display(), "?");
}

TEST(Labels, ShortTextsOfSources) {
    // The extra parentheses are needed: commas inside braces would otherwise split the macro's
    // arguments. The part after the slash is ch and is left out when unset, as in "N0-127"; a
    // source with nothing else set reads "any".
    EXPECT_EQ((Src{.ch = 10, .note = 40}).short_text(), "N40/10");
    EXPECT_EQ((Src{.notes = std::array<uint8_t, 2>{0, 127}}).short_text(), "N0-127");
    EXPECT_EQ((Src{.ch = 1, .cc = 70}).short_text(), "CC70/1");
    EXPECT_EQ((Src{.bend = true}).short_text(), "bend");
    EXPECT_EQ((Src{.ch = 3}).short_text(), "any/3");
}

TEST(Labels, TagOfTargets) {
    Profile p{.name = "t"};
    // Order matters here: two bindings share encoder 3, and the two keys bindings are tried from
    // first to last.
    p.bindings = {
        {.src = {.ch = 1, .cc = 70}, .to = Target::encoder(2), .label = "K1"},
        {.src = {.ch = 1, .cc = 71}, .to = Target::encoder(3)},
        {.src = {.ch = 1, .cc = 72}, .to = Target::encoder(3), .label = "second"},
        {.src = {.note = 60}, .to = Target::key(3)},
        {.src = {.notes = std::array<uint8_t, 2>{60, 70}}, .to = Target::keys(), .base = 58, .fold = false},
        {.src = {}, .to = Target::keys(), .base = 53},
    };
    EXPECT_EQ(p.tag_of(Target::encoder(2)), "K1");
    // The first binding of a target decides. It has no label, so its source text is used, and the
    // later binding's label "second" is not looked for.
    EXPECT_EQ(p.tag_of(Target::encoder(3)), "CC71/1");
    // The key's own binding gives "N60". The keys range would have given 61, from 58 + 3.
    EXPECT_EQ(p.tag_of(Target::key(3)), "N60");
    EXPECT_EQ(p.tag_of(Target::key(2)), "60");   // 58 + 2, in the first range
    EXPECT_EQ(p.tag_of(Target::key(20)), "73");  // outside 60..70: the next keys binding, 53 + 20
    // Asked for the keys target itself, the result is the first keys binding's source text, not a
    // single note number.
    EXPECT_EQ(p.tag_of(Target::keys()), "N60-70");
    EXPECT_EQ(p.tag_of(Target::button(0)), std::nullopt);
    EXPECT_EQ(p.tag_of(Target::master()), std::nullopt);
}

TEST(FileNames, FromProfileNames) {
    // Letters are lowered and each other byte outside a-z and 0-9 becomes a hyphen; runs are not
    // merged, so " (" gives two. Hyphens at either end are then dropped, which turns
    // "../../etc/passwd" into "etc-passwd". If nothing is left, the name is "controller".
    // Different profiles can share a file name, as "Pads" and "pads!" do.
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"Akai MPK mini 3", "akai-mpk-mini-3.json"},
        {"Generic keyboard", "generic-keyboard.json"},
        {"Akai MPK mini 3 (mine)", "akai-mpk-mini-3--mine.json"},
        {"a  b", "a--b.json"},
        {"\u00e9ello", "ello.json"},
        {"", "controller.json"},
        {"!!!", "controller.json"},
        {"Pads", "pads.json"},
        {"pads!", "pads.json"},
        {"../../etc/passwd", "etc-passwd.json"},
        {"C:\\x\\y", "c--x-y.json"},
        {"\xff\xfe", "controller.json"},
    };
    for (const Case& c : cases) EXPECT_EQ((Profile{.name = c.name}).file_name(), c.file) << c.name;
}

}  // namespace
}  // namespace zt9::map
