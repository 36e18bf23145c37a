// The real program's window on a virtual X server with a JACK server of the test's own: the
// title's audio line while the sound reaches a JACK client, MIDI learn by right-click from a
// JACK MIDI controller, and F2 sending the controller's keys to the firmware's MIDI IN.
#include "images.hpp"
#include "jack_server.hpp"
#include "xvfb.hpp"

#include "zt9/panel/labels.hpp"
#include "zt9/panel/panel.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace zt9::live::test {
namespace {

struct WindowJack : WindowRun {
    JackServer server;
    void SetUp() override {
        WindowRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(server.up) << "jackd -d dummy did not come up";
    }
    std::string title(const std::string& id) { return sh(x->display, "xdotool getwindowname " + id); }
    // Connects the ear to the program's two output ports once they exist.
    bool listen_to_program(JackRecorder& ear) {
        std::vector<std::string> outs;
        return wait_until([&] {
            outs = ear.ports("zt9-live:.*");
            return outs.size() == 2;
        }) && ear.listen(outs[0], outs[1]);
    }
};

// A controller profile with the keys on channel 1 and nothing else bound.
void write_keys_profile(const std::filesystem::path& p) {
    std::ofstream(p) << R"({"name": "Knobs", "pass_unmapped": true, "keys_mode": "panel", "bindings": [
        {"src": {"ch": 1, "notes": [0, 127]}, "to": "keys"}]})";
}

const panel::EncoderEntry& encoder(std::string_view name) {
    for (auto& e : panel::encoders())
        if (e.name == name) return e;
    throw std::runtime_error("no encoder");
}

// Pixels in the colour (small tolerance) within `r` of the point.
unsigned colour_near(const Shot& s, uint32_t colour, int cx, int cy, int r) {
    unsigned n = 0;
    for (int y = std::max(cy - r, 0); y < std::min(cy + r, int(s.h)); ++y)
        for (int x = std::max(cx - r, 0); x < std::min(cx + r, int(s.w)); ++x)
            n += near_rgb(s.at(unsigned(x), unsigned(y)), colour, colour);
    return n;
}

TEST_F(WindowJack, TheTitleShowsTheAudioLineWhileTheToneReachesAJackClient) {
    write_image(d.path / "tone.bin", tone_image());
    JackRecorder ear(server.name, 48000 * 2);
    ASSERT_TRUE(ear.ok());
    auto p = live({"--bin", "tone.bin", "--entry", "0x2000000", "--flash", "flash.bin", "--midi", "none"});
    std::string id = find_window();
    ASSERT_FALSE(id.empty()) << err();
    EXPECT_NE(err().find(" at 48000 Hz, 2 channels"), std::string::npos) << err();

    ASSERT_TRUE(listen_to_program(ear)) << err();
    ASSERT_TRUE(wait_until([&] { return ear.frames() >= 48000; })) << "the ear heard nothing";

    // The emulation keeps its target of audio queued for the device, which takes it.
    std::smatch m;
    std::string t;
    const std::regex audio(R"(^ZT-9 · tone — \d+\.\d\dx real time \| \d+ MHz \| audio (\d+) ms queued \(target (\d+)\), \d+ underruns$)");
    ASSERT_TRUE(wait_until([&] {
        t = title(id);
        return std::regex_match(t, m, audio) && std::stoi(m[1]) > 0;
    })) << t;
    EXPECT_LE(std::stoi(m[1]), 250) << t;
    EXPECT_GE(std::stoi(m[2]), 50) << t;

    Tone tone = measure(ear.take(), ear.rate(), 0);
    EXPECT_NEAR(tone.hz, 441.0, 3.0);
    EXPECT_NEAR(tone.level, double(TONE_LEVEL) / 32768.0, 0.05);

    auto status = escape(id, *p);
    ASSERT_TRUE(status.has_value()) << err();
    EXPECT_EQ(*status, 0) << err();
    EXPECT_EQ(std::filesystem::file_size(d.path / "flash.bin"), 1048576u);
}

TEST_F(WindowJack, RightClickLearnsAKnobThatTheControllerThenTurns) {
    write_image(d.path / "idle.bin", idle_image());
    write_keys_profile(d.path / "knobs.json");
    JackMidiPlayer box(server.name, "Knob box", "out");
    ASSERT_TRUE(box.ok());
    auto p = live({"--bin", "idle.bin", "--entry", "0x2000000", "--flash", "flash.bin", "--map", "knobs.json"});
    std::string id = find_window();
    ASSERT_FALSE(id.empty()) << err();
    ASSERT_TRUE(wait_until([&] {
        return std::regex_search(err(), std::regex("\nMIDI in: Knob box[^\n]* \\(through the controller profile\\)\n"));
    })) << err();
    ASSERT_TRUE(lcd_becomes(id, "learn-idle.png", is_red));

    // Right-click KNOB2: learning, with the labels on and LEARN by the knob.
    const panel::EncoderEntry& knob2 = encoder("KNOB2");
    sh(x->display, fmt::format("xdotool mousemove --window {} {} {} click 3", id, knob2.cx, knob2.cy));
    ASSERT_TRUE(wait_until([&] {
        return err().find("\nlearn KNOB2: move or press a control (right-click again: cancel, Delete: unbind)\n") !=
               std::string::npos;
    })) << err();
    Shot s;
    ASSERT_TRUE(wait_until([&] {
        s = screenshot(x->display, id, d / "learn-waiting.png");
        return s.w == 1280 && colour_near(s, labels::LEARN_COLOUR, knob2.cx, knob2.cy + 45, 40) > 20;
    }));

    // A knob of the controller: learned, and the profile saved in the user's folder.
    box.send({0xB0, 30, 64});
    const std::string saved = (d.path / "home/.config/zt9-emu/controllers/knobs.json").string();
    ASSERT_TRUE(wait_until([&] { return err().find("\nlearned; Knobs saved to " + saved + "\n") != std::string::npos; }))
        << err();
    std::string json = read_all(saved);
    EXPECT_TRUE(std::regex_search(json, std::regex(R"("cc": 30\b[^\]]*"to": "KNOB2")"))) << json;
    Shot learned;
    ASSERT_TRUE(wait_until([&] {
        learned = screenshot(x->display, id, d / "learn-done.png");
        return learned.w == 1280 && colour_near(learned, labels::LEARN_COLOUR, knob2.cx, knob2.cy + 45, 40) == 0 &&
               colour_near(learned, labels::LABEL_COLOUR, knob2.cx, knob2.cy + 45, 40) > 20;
    }));

    // Turning it turns KNOB2 on the panel: its mark moves.
    auto mark_moved = [&](const Shot& now) {
        unsigned changed = 0;
        for (int y = knob2.cy - knob2.radius + 4; y < knob2.cy; ++y)
            for (int x2 = knob2.cx - knob2.radius + 4; x2 < knob2.cx + knob2.radius - 4; ++x2)
                changed += now.at(unsigned(x2), unsigned(y)) != learned.at(unsigned(x2), unsigned(y));
        return changed > 30;
    };
    uint8_t value = 64;
    ASSERT_TRUE(wait_until([&] {
        if (value < 124) box.send({0xB0, 30, value += 6});
        s = screenshot(x->display, id, d / "learn-turned.png");
        return s.w == 1280 && mark_moved(s);
    })) << err();

    auto status = escape(id, *p);
    ASSERT_TRUE(status.has_value()) << err();
    EXPECT_EQ(*status, 0) << err();
}

// F2 moves the controller's keys from the panel's keys to the firmware's MIDI IN: only then does
// the firmware that waits for a note-on at its MIDI IN start its tone.
TEST_F(WindowJack, F2SendsTheControllersKeysToMidiIn) {
    write_image(d.path / "note.bin", note_tone_image());
    write_keys_profile(d.path / "knobs.json");
    JackMidiPlayer keys(server.name, "Keys", "out");
    ASSERT_TRUE(keys.ok());
    JackRecorder ear(server.name, 48000 * 2);
    ASSERT_TRUE(ear.ok());
    auto p = live({"--bin", "note.bin", "--entry", "0x2000000", "--flash", "flash.bin", "--map", "knobs.json"});
    std::string id = find_window();
    ASSERT_FALSE(id.empty()) << err();
    ASSERT_TRUE(wait_until([&] { return err().find(" (through the controller profile)\n") != std::string::npos; }))
        << err();
    ASSERT_TRUE(listen_to_program(ear)) << err();
    auto loud = [&] {
        for (float v : ear.take())
            if (std::fabs(v) > 0.1f) return true;
        return false;
    };

    // Panel keys: middle C plays the panel's C4, and the firmware hears nothing at its MIDI IN.
    keys.send({0x90, 0x3C, 0x64});
    keys.send({0x80, 0x3C, 0x00});
    ASSERT_TRUE(wait_until([&] { return ear.frames() >= 24000; }));
    EXPECT_FALSE(loud());

    sh(x->display, "xdotool key --window " + id + " F2");
    ASSERT_TRUE(wait_until([&] { return title(id).ends_with(" | Knobs · keys: MIDI IN | keys: MIDI IN"); }))
        << title(id);
    ear.reset();
    ASSERT_TRUE(wait_until([&] {
        keys.send({0x90, 0x3C, 0x64});
        return loud();
    })) << "no tone after F2";

    auto status = escape(id, *p);
    ASSERT_TRUE(status.has_value()) << err();
    EXPECT_EQ(*status, 0) << err();
}

}  // namespace
}  // namespace zt9::live::test
