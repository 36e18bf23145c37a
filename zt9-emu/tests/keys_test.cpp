// Key scripts and the control names of both panels.
#include <gtest/gtest.h>

#include "keys.hpp"

#include <limits>

using namespace zt9::emu;
using zt9::soc::periph::Action;

namespace {
// The press stands first even when its release has the earlier time, which is the order the parser
// keeps for 500-100.
std::vector<KeyEvent> press(uint64_t at, uint64_t release, uint8_t id) {
    return {{at, Action::key(id, 1)}, {release, Action::key(id, 0)}};
}
}  // namespace

TEST(ControlNames, ZT9Keys) {
    // There are three ways to name a key by number or pitch. K takes the raw id 0 to 40, N counts
    // from the first note, so N26 is 14 + 26 = 40, and a note name counts semitones from F3 = 14:
    // C4 is seven above it, 21. E#4 is F4, and in BB3 the second letter is the flat sign. Notes
    // outside F3 to G5 and a leading space are refused.
    const std::pair<const char*, std::optional<uint8_t>> cases[] = {
        {"OCTDN", 0}, {"octup", 1}, {"FX", 2}, {"SCL", 3}, {"ENV", 4}, {"LFO", 5}, {"EDIT", 6}, {"GLO", 7},
        {"HOME", 8},  {"SAVE", 9},  {"ARP", 10}, {"SEQ", 11}, {"play", 12}, {"REC", 13},
        {"K0", 0}, {"k12", 12}, {"K+40", 40}, {"K41", std::nullopt}, {"K", std::nullopt},
        {"F3", 14}, {"C4", 21}, {"c#4", 22}, {"C#4", 22}, {"Db4", 22}, {"DB4", 22}, {"E4", 25}, {"G4", 28},
        {"G5", 40}, {"BB3", 19}, {"bb3", 19}, {"B3", 20}, {"E#4", 26},
        {"E3", std::nullopt}, {"A5", std::nullopt}, {"G#5", std::nullopt}, {"DB-1", std::nullopt},
        {"C99999999999", std::nullopt}, {"H4", std::nullopt},
        {"N0", 14}, {"n7", 21}, {"N+26", 40}, {"N27", std::nullopt},
        {" PLAY", std::nullopt}, {"", std::nullopt},
    };
    for (auto [name, id] : cases) EXPECT_EQ(periph::key_id(name), id) << name;
}

TEST(ControlNames, Encoders) {
    // K1 to K4 are encoders 2 to 5 here, while key_id reads such names as raw key ids. The bare
    // ENC has no number and is refused.
    const std::pair<const char*, std::optional<uint8_t>> cases[] = {
        {"SELECT", 0}, {"algo", 1}, {"ALGORITHM", 1}, {"K1", 2}, {"k2", 3}, {"K3", 4}, {"K4", 5},
        {"PRESET", 6}, {"presets", 6}, {"enc0", 0}, {"ENC+6", 6}, {"ENC7", std::nullopt}, {"K5", std::nullopt},
        {"ENC", std::nullopt},
    };
    for (auto [name, id] : cases) EXPECT_EQ(periph::enc_id(name), id) << name;
}

TEST(ControlNames, KPX37) {
    // Spaces and underscores do not count on this board, so seq_play, SEQPLAY and Seq Play are one
    // key. K stops at 36, the named controls follow from 37, and the note name C4 is unknown.
    const std::pair<const char*, std::optional<uint8_t>> cases[] = {
        {"KNOB BANK", 37}, {"fader_bank", 38}, {"<", 39}, {">", 40}, {"OCTAVE-", 41}, {"octave+", 42},
        {"ARP", 43}, {"NOTEREPEAT", 44}, {"SCALE", 45}, {"CHORD", 46}, {"GLOBE", 47}, {"BT", 48},
        {"PATCH", 49}, {"patch", 49}, {" PATCH", 49}, {"PARA", 50}, {"FX", 51}, {"SEQ", 52},
        {"seq_play", 53}, {"SEQPLAY", 53}, {"Seq Play", 53}, {"SEQ REC", 54},
        {"K0", 0}, {"K36", 36}, {"K37", std::nullopt}, {"PLAY", std::nullopt}, {"C4", std::nullopt},
    };
    for (auto [name, id] : cases) EXPECT_EQ(kpx::key_id(name), id) << name;
}

TEST(KeyScript, Items) {
    struct Case {
        const char* item;
        bool kpx;
        // No value means the item is refused; an empty list means it is accepted and yields
        // nothing, as 100:midi: does.
        std::optional<std::vector<KeyEvent>> want;
    };
    const std::optional<std::vector<KeyEvent>> bad;
    // Without a release time the key is let go 150 ms after the press. Each MIDI byte is an event
    // of its own at the same millisecond, and fields after a key name are ignored. An encoder
    // needs its signed step count. The last time refused is 2^64, one more than a u64 holds.
    const Case cases[] = {
        {"0:PLAY", false, press(0, 150, 12)},
        {"100-400:PLAY", false, press(100, 400, 12)},
        {"500-100:PLAY", false, press(500, 100, 12)},
        {"+7:PLAY:ignored:too", false, press(7, 157, 12)},
        {"100:n7", false, press(100, 250, 21)},
        {"100:k12", false, press(100, 250, 12)},
        {"100:c#4", false, press(100, 250, 22)},
        {"100:Db4", false, press(100, 250, 22)},
        {"100:enc0:+3", false, std::vector<KeyEvent>{{100, Action::encoder(0, 3)}}},
        {"100:SELECT:3", false, std::vector<KeyEvent>{{100, Action::encoder(0, 3)}}},
        {"100:select:++3", false, std::vector<KeyEvent>{{100, Action::encoder(0, 3)}}},
        {"100:enc0:-2", false, std::vector<KeyEvent>{{100, Action::encoder(0, -2)}}},
        {"1:K4:-2147483648", true, std::vector<KeyEvent>{{1, Action::encoder(5, std::numeric_limits<int32_t>::min())}}},
        {"100:pot:512", false, std::vector<KeyEvent>{{100, Action::analog(4, 512)}}},
        {"100:POT:65535", false, std::vector<KeyEvent>{{100, Action::analog(4, 65535)}}},
        {"100:midi:903c64", false,
         std::vector<KeyEvent>{{100, Action::midi(0x90)}, {100, Action::midi(0x3C)}, {100, Action::midi(0x64)}}},
        {"100:MIDI:F0f7", false, std::vector<KeyEvent>{{100, Action::midi(0xF0)}, {100, Action::midi(0xF7)}}},
        {"100:midi:", false, std::vector<KeyEvent>{}},
        {"100:seq_play", true, press(100, 250, 53)},
        {"100:K36", true, press(100, 250, 36)},
        {"100: PATCH", true, press(100, 250, 49)},
        {"PLAY", false, bad},
        {"100:E3", false, bad},
        {"100:A5", false, bad},
        {"100:K41", false, bad},
        {"100:enc0", false, bad},
        {"100:K2", false, bad},
        {"100:K1", true, bad},  // the knob encoders' names, on either board
        {"100:enc0:3x", false, bad},
        {"100:enc0:2147483648", false, bad},
        {"100:pot", false, bad},
        {"100:POT:70000", false, bad},
        {"100:pot:-1", false, bad},
        {"100:midi", false, bad},
        {"100:midi:903", false, bad},
        {"100:midi:9g", false, bad},
        {"100:PLAY", true, bad},
        {"100: PLAY", false, bad},
        {"-5:PLAY", false, bad},
        {"5-:PLAY", false, bad},
        {":PLAY", false, bad},
        {"1.5:PLAY", false, bad},
        {"5--6:PLAY", false, bad},
        {"18446744073709551616:PLAY", false, bad},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_key_script(c.item, c.kpx), c.want) << c.item;
}

TEST(KeyScript, ReleaseBeyondTheEndOfTimeNeverComes) {
    // Adding the default 150 ms to the largest u64 would wrap to 149 and release the key long
    // before its press; the sum stays at the maximum instead.
    auto e = parse_key_script("18446744073709551615:PLAY", false);
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)[1].ms, std::numeric_limits<uint64_t>::max());
}

TEST(KeyScript, QueueInCyclesSortedStably) {
    const std::vector<std::string> items = {"100:midi:90", "100:midi:3c", "500-100:PLAY", "0:REC"};
    auto q = key_queue(items, false, 240000000);
    ASSERT_TRUE(q);
    // At 240 MHz a millisecond is 240000 cycles, so 100 ms gives 24000000. Three events share that
    // time and must keep the order of the items: an unstable sort could swap the two MIDI bytes.
    const std::vector<TimedAction> want = {
        {0, Action::key(13, 1)},
        {24000000, Action::midi(0x90)},
        {24000000, Action::midi(0x3C)},
        {24000000, Action::key(12, 0)},  // the release asked for before the press
        {36000000, Action::key(13, 0)},
        {120000000, Action::key(12, 1)},
    };
    EXPECT_EQ(*q, want);
    // The first bad item in order is the one reported.
    const std::vector<std::string> bad = {"0:PLAY", "1:E3", "2:K41"};
    EXPECT_EQ(key_queue(bad, false, 240000000), std::unexpected(std::string("1:E3")));
}

TEST(KeyScript, MillisecondsToCycles) {
    EXPECT_EQ(ms_to_cycles(240000000, 0), 0u);
    EXPECT_EQ(ms_to_cycles(240000000, 10), 2400000u);
    EXPECT_EQ(ms_to_cycles(1000, 1), 1u);
    EXPECT_EQ(ms_to_cycles(999, 1), 0u);  // rounded down
    // Beyond the u64 range of cycles: never reached, instead of wrapping to an early time.
    EXPECT_EQ(ms_to_cycles(240000000, std::numeric_limits<uint64_t>::max()), std::numeric_limits<uint64_t>::max());
    // The last millisecond that fits: 76861433640456 * 240000 is 111615 short of the u64 maximum.
    // The product with the clock in Hz is a thousand times larger, so it would not fit in 64 bits
    // before the division.
    EXPECT_EQ(ms_to_cycles(240000000, 76861433640456ull), 18446744073709440000ull);
}
