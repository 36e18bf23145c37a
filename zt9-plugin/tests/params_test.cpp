/*
 * Tables pair parameter values with the texts shown for them and typed texts with the values they
 * parse to, and the names, fallbacks and id hashes are checked beside them. The state tests fill a
 * Zt9Params, turn it into JSON text with save_state and feed that text, or a handwritten one, to
 * load_state of another object. load_state fails only for text it can't read as a state; a single
 * bad entry is dropped and the rest still loads. Each test builds its own objects, so none depends
 * on another.
 */
#include "params.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zt9::plugin {
namespace {

using json = nlohmann::json;

// The master text is rounded to a whole percent: 900 / 1023 is 0.8798, shown as "88 %". Channel 0
// stands for "as sent" and not for a channel number.
TEST(Params, TextsShownForValues) {
    struct Case {
        Param p;
        double v;
        const char* text;
    } cases[] = {
        {Param::Master, double(900.0f / 1023.0f), "88 %"}, {Param::Master, 0.5, "50 %"}, {Param::Master, 0.0, "0 %"},
        {Param::Channel, 0, "as sent"}, {Param::Channel, 16, "16"}, {Param::Channel, 3, "3"},
        {Param::Clock, 0, "240 MHz"}, {Param::Clock, 4, "160 MHz"}, {Param::Lead, 0, "Safe"},
        {Param::Lead, 1, "Low"}, {Param::Lead, 2, "Lowest"}, {Param::Hostsync, 1, "On"}, {Param::Hostsync, 0, "Off"},
    };
    for (const Case& c : cases) EXPECT_EQ(param_text(c.p, c.v), c.text) << c.text;
}

// The unit and the space before it may be left out, and names match in either case. Numbers must
// be whole and in range for a channel, so "17" and "1.5" give no value. "88 %" parses to 0.88 and
// not back to 900 / 1023, so a trip through the text loses precision.
TEST(Params, TypedTexts) {
    struct Case {
        Param p;
        const char* text;
        std::optional<double> v;
    } cases[] = {
        {Param::Master, "50%", 0.5}, {Param::Master, "50 %", 0.5}, {Param::Master, "50", 0.5},
        {Param::Master, "88 %", 0.88}, {Param::Master, "x", std::nullopt}, {Param::Master, "", std::nullopt},
        {Param::Master, "%", std::nullopt}, {Param::Channel, "16", 16.0}, {Param::Channel, "as sent", 0.0},
        {Param::Channel, "17", std::nullopt}, {Param::Channel, "1.5", std::nullopt},
        {Param::Clock, "400 MHz", 2.0}, {Param::Clock, "401 MHz", std::nullopt}, {Param::Lead, "Lowest", 2.0},
        {Param::Lead, "lowest", 2.0}, {Param::Lead, "Fast", std::nullopt}, {Param::Hostsync, "Off", 0.0},
        {Param::Hostsync, "on", 1.0}, {Param::Hostsync, "maybe", std::nullopt},
    };
    for (const Case& c : cases) {
        auto v = param_parse(c.p, c.text);
        // A mismatch ends the test here, because the comparison below reads *c.v, which is only
        // valid when both sides hold a value.
        ASSERT_EQ(v.has_value(), c.v.has_value()) << c.text;
        if (v) {
            EXPECT_DOUBLE_EQ(*v, *c.v) << c.text;
        }
    }
}

// An index outside the table falls back instead of failing: lead 7 gives the name of lead 0, and
// clock 9 gives 240, the speed shown for clock 0.
TEST(Params, LeadAndClockNames) {
    EXPECT_EQ(lead_name(0), "23 ms");
    EXPECT_EQ(lead_name(1), "12 ms");
    EXPECT_EQ(lead_name(2), "6 ms");
    EXPECT_EQ(lead_name(7), "23 ms");
    EXPECT_EQ(clock_name(2), "400 MHz");
    EXPECT_EQ(clock_mhz(9), 240);
    EXPECT_EQ(lead_samples(-1), 1024u);
}

TEST(Params, IdsAreDistinctAndFoundAgain) {
    for (const ParamSpec& s : PARAMS) {
        // This compares addresses, so the lookup has to return the entry inside PARAMS itself and
        // not a copy of it.
        EXPECT_EQ(param_by_hash(param_hash(s.id)), &s);
        for (const ParamSpec& t : PARAMS)
            if (&s != &t) {
                // With two equal hashes, param_by_hash could find only one of the two parameters.
                EXPECT_NE(param_hash(s.id), param_hash(t.id));
            }
    }
}

TEST(HostState, SavedStateRestoresEverything) {
    Zt9Params a;
    a.set(Param::Master, 0.25);
    a.set(Param::Channel, 10);
    a.set(Param::Clock, 2);
    a.set(Param::Lead, 1);
    a.set(Param::Hostsync, 0);
    // The byte 250 makes Base64 use "+", which the URL variant of the alphabet lacks, and four
    // bytes need two padding signs: AQID+g==.
    a.firmware.value = Firmware{"My fw", std::make_shared<const Bytes>(Bytes{1, 2, 3, 250})};
    a.flash.value = {Sector{0x1000, Bytes(4096, 7)}, Sector{0xFF000, Bytes(4096, 0)}};
    a.controller.value.chosen = true;
    a.editor_state.value = {1200, 800};
    std::string text = a.save_state();

    json j = json::parse(text);
    EXPECT_EQ(j["version"], "0.6.0");
    // Clock and lead are saved by what they mean and not by index: clock 2 becomes "400" and lead
    // 1 becomes "512".
    EXPECT_EQ(j["params"]["clock"], json({{"string", "400"}}));
    EXPECT_EQ(j["params"]["lead"], json({{"string", "512"}}));
    EXPECT_EQ(j["params"]["channel"], json({{"i32", 10}}));
    EXPECT_EQ(j["params"]["hostsync"], json({{"bool", false}}));
    // Each field is a string that holds JSON of its own, so these compare exact text, key order
    // and spacing included.
    EXPECT_EQ(j["fields"]["controller"], R"({"chosen":true,"profile":null})");
    EXPECT_EQ(j["fields"]["editor-state"], R"({"size":[1200,800]})");
    EXPECT_EQ(j["fields"]["firmware"], R"({"name":"My fw","pkg":"AQID+g=="})");

    Zt9Params b;
    ASSERT_TRUE(b.load_state(text));
    EXPECT_FLOAT_EQ(b.master.load(), 0.25f);
    EXPECT_EQ(b.channel.load(), 10);
    EXPECT_EQ(b.clock.load(), 2);
    EXPECT_EQ(b.lead.load(), 1);
    EXPECT_FALSE(b.hostsync.load());
    EXPECT_EQ(b.firmware.value.name, "My fw");
    // The package sits behind a shared pointer, so the bytes are compared and not the pointers.
    EXPECT_EQ(*b.firmware.value.pkg, *a.firmware.value.pkg);
    EXPECT_EQ(b.flash.value, a.flash.value);
    EXPECT_TRUE(b.controller.value.chosen);
    EXPECT_EQ(b.editor_state.value.width, 1200u);
}

TEST(HostState, OlderStatesAreUpgraded) {
    Zt9Params p;
    ASSERT_TRUE(p.load_state(R"({"version":"0.5.0","params":{"master":{"f32":0.5}},"fields":{}})"));
    // Entries absent from the old state are filled in on loading: hostsync goes off and the
    // controller counts as chosen, without a profile.
    EXPECT_FALSE(p.hostsync.load());
    EXPECT_TRUE(p.controller.value.chosen);
    EXPECT_FALSE(p.controller.value.profile);
    EXPECT_FLOAT_EQ(p.master.load(), 0.5f);

    // Present entries stay as they are, even a choice not made.
    Zt9Params q;
    ASSERT_TRUE(q.load_state(
        R"({"params":{"hostsync":{"bool":true}},"fields":{"controller":"{\"chosen\":false,\"profile\":null}"}})"));
    EXPECT_TRUE(q.hostsync.load());
    EXPECT_FALSE(q.controller.value.chosen);
}

TEST(HostState, BadFieldsKeepTheirValues) {
    Zt9Params p;
    p.flash.value = {Sector{0x2000, Bytes(4096, 1)}};
    p.firmware.value.name = "kept";
    ASSERT_TRUE(p.load_state(R"({"params":{"channel":{"f32":3},"lead":{"string":"999"},"nope":{"i32":1}},
        "fields":{"flash":"not json","firmware":"{\"name\":\"x\"}","editor-state":"{\"size\":[1,2],\"extra\":1}",
                  "unknown":"1","controller":"{}"}})"));
    // One load carries several bad entries and still succeeds. "999" is no known lead and the
    // firmware lacks its pkg, so both keep their values, while the extra key in editor-state
    // doesn't stop its size from being read.
    EXPECT_EQ(p.flash.value.size(), 1u);
    EXPECT_EQ(p.firmware.value.name, "kept");
    EXPECT_EQ(p.channel.load(), 0);  // a value of the wrong kind is ignored
    EXPECT_EQ(p.lead.load(), 0);
    EXPECT_EQ(p.editor_state.value.width, 1u);
    EXPECT_FALSE(p.controller.value.chosen);  // {} reads as no choice

    // An empty list is valid and clears the flash, unlike the unreadable text above, which left
    // the sector in place.
    ASSERT_TRUE(p.load_state(R"({"fields":{"flash":"[]"}})"));
    EXPECT_TRUE(p.flash.value.empty());
    // Bad Base64 (a trailing bit set) refuses the record as a whole.
    ASSERT_TRUE(p.load_state(R"({"fields":{"firmware":"{\"name\":\"y\",\"pkg\":\"AQJ=\"}"}})"));
    // In "AQJ=" the J is 001001, and its last two bits lie beyond the second byte, where they have
    // to be zero. The new name "y" is dropped along with the package.
    EXPECT_EQ(p.firmware.value.name, "kept");
}

TEST(HostState, CorruptStatesAreRefusedWhole) {
    Zt9Params p;
    p.set(Param::Channel, 5);
    std::string good = p.save_state();
    for (std::string bad : {good.substr(0, good.size() / 2), std::string("[1,2]"), std::string(""),
                            std::string(300, '[') + std::string(300, ']')}) {
        Zt9Params q;
        // 9 differs from the saved 5 and from the starting 0, so both a half-done load and a reset
        // would show.
        q.set(Param::Channel, 9);
        auto r = q.load_state(bad);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("the plugin state is not readable"), std::string::npos);
        EXPECT_EQ(q.channel.load(), 9);
    }
}

}  // namespace
}  // namespace zt9::plugin
