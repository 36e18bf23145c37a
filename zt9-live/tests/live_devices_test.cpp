// The devices of a real live run on this machine, without a JACK server: the ALSA paths fail here
// (no sound card, no sequencer) and the run goes on; the profile choice ends a run with status 2.
#include "images.hpp"
#include "run_program.hpp"

#include <gtest/gtest.h>

namespace zt9::live::test {
namespace {

bool has_line(const std::string& err, const std::string& line) {
    for (const auto& l : lines(err))
        if (l == line) return true;
    return false;
}

bool has_prefix(const std::string& err, const std::string& prefix) {
    for (const auto& l : lines(err))
        if (l.starts_with(prefix)) return true;
    return false;
}

struct LiveDevices : ::testing::Test {
    TempDir dir;
    std::map<std::string, std::string> env;
    void SetUp() override {
        write_image(dir / "idle.bin", idle_image());
        std::filesystem::create_directories(dir / "home");
        // No JACK server of another test, no PulseAudio: only ALSA, which has nothing here.
        env = {{"HOME", dir / "home"}, {"XDG_CONFIG_HOME", "\x01"}, {"JACK_DEFAULT_SERVER", "zt9-none-" + std::to_string(getpid())},
               {"PULSE_SERVER", "unix:/nonexistent"}};
    }
};

TEST_F(LiveDevices, WithoutAudioOrMidiTheRunGoesOn) {
    auto e = env;
    e["ZT9_AUDIO_API"] = "alsa";
    e["ZT9_MIDI_API"] = "alsa";
    Ran r = run_live({"--entry", "0x2000000", "--bin", dir / "idle.bin", "--exclusive"}, dir.path.string(), e);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_prefix(r.err, "audio off: ")) << r.err;
    EXPECT_TRUE(has_line(r.err, "MIDI in: MIDI support could not be initialized")) << r.err;
    const auto l = lines(r.err);
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l.front(), "--exclusive: Windows only; the default output it is");
}

TEST_F(LiveDevices, NoSystemAtAll) {
    Ran r = run_live({"--entry", "0x2000000", "--bin", dir / "idle.bin"}, dir.path.string(), env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_prefix(r.err, "audio off: ")) << r.err;
    EXPECT_TRUE(has_line(r.err, "MIDI in: MIDI support could not be initialized")) << r.err;
}

TEST_F(LiveDevices, MidiNonePrintsNoMidiLine) {
    Ran r = run_live({"--entry", "0x2000000", "--bin", dir / "idle.bin", "--midi", "none"}, dir.path.string(), env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has_prefix(r.err, "MIDI in")) << r.err;
}

TEST_F(LiveDevices, MapErrorsEndWithStatus2) {
    std::ofstream(dir / "bad.json") << "{\"name\": ";
    Ran r = run_live({"--entry", "0x2000000", "--bin", dir / "idle.bin", "--map", "foo"}, dir.path.string(), env);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has_line(r.err, "--map: no controller profile \"foo\" (have: Akai MPK mini 3, Generic keyboard)")) << r.err;
    EXPECT_FALSE(has_prefix(r.err, "MIDI in")) << r.err;

    r = run_live({"--entry", "0x2000000", "--bin", dir / "idle.bin", "--map", "bad.json"}, dir.path.string(), env);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has_prefix(r.err, "--map: bad.json: ")) << r.err;

    r = run_live({"--entry", "0x2000000", "--bin", dir / "idle.bin", "--map", "generic KEYBOARD"}, dir.path.string(), env);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has_line(r.err, "controller: Generic keyboard (F1 shows what is bound where; right-click a control to learn)"))
        << r.err;
}

}  // namespace
}  // namespace zt9::live::test
