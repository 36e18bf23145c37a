// The real program's window on a virtual X server: its title and size, the drawn panel, a click
// read by the firmware, an F3 recording, Escape and the flash file; and the KPX-37's window with
// a resize.
#include "images.hpp"
#include "remote_rig.hpp"
#include "xvfb.hpp"

#include "zt9/panel/labels.hpp"
#include "zt9/panel/panel.hpp"
#include "zt9/panel/panel_kpx.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace zt9::live::test {
namespace {

TEST_F(WindowRun, Zt9WindowPlaysRecordsAndQuits) {
    write_image(d.path / "watch.bin", key_watch_image());
    auto p = live({"--bin", "watch.bin", "--entry", "0x2000000", "--flash", "flash.bin", "--theme", "orange",
                   "--midi", "none"});
    std::string id = find_window();
    ASSERT_FALSE(id.empty()) << err();
    EXPECT_EQ(sh(x->display, "xdotool getwindowgeometry --shell " + id + " | grep -E 'WIDTH|HEIGHT' | tr '\\n' ' '"),
              "WIDTH=1280 HEIGHT=820");
    // The title gains the emulation thread's status line.
    std::string title;
    ASSERT_TRUE(wait_until([&] {
        title = sh(x->display, "xdotool getwindowname " + id);
        return title.find("real time") != std::string::npos;
    })) << title;
    EXPECT_TRUE(title.starts_with("ZT-9 · watch — ")) << title;
    EXPECT_NE(title.find("| audio "), std::string::npos) << title;

    // The panel in the orange theme; the LCD red while no key is down.
    const panel::Theme& orange = panel::find_theme("orange")->theme;
    const panel::KeyEntry* c4 = nullptr;
    for (auto& k : panel::keys())
        if (k.id == 21) c4 = &k;
    ASSERT_NE(c4, nullptr);
    const unsigned kx = unsigned(c4->x + c4->w / 4), ky = unsigned(c4->y + c4->h * 3 / 4);
    Shot s;
    ASSERT_TRUE(wait_until([&] {
        s = screenshot(x->display, id, d / "zt9-idle.png");
        return s.w == 1280 && s.h == 820 && is_red(s.at(610, 280));
    })) << s.w << "x" << s.h;
    EXPECT_TRUE(near_rgb(s.at(1000, 450), orange.body_top, orange.body_bottom)) << std::hex << s.at(1000, 450);
    EXPECT_TRUE(near_rgb(s.at(kx, ky), orange.key_top, orange.key_bottom)) << std::hex << s.at(kx, ky);
    const uint32_t key_idle = s.at(kx, ky);

    // A click on the drawn C4 reaches the firmware's key matrix, and the key lights while held.
    sh(x->display, fmt::format("xdotool mousemove --window {} {} {} mousedown 1", id, kx, ky));
    ASSERT_TRUE(lcd_becomes(id, "zt9-key-down.png", is_green)) << err();
    s = screenshot(x->display, id, d / "zt9-key-down.png");
    EXPECT_NE(s.at(kx, ky), key_idle);
    sh(x->display, "xdotool mouseup 1");
    ASSERT_TRUE(lcd_becomes(id, "zt9-key-up.png", is_red));

    // F3 starts a recording; Escape ends the run, which finishes it and saves the flash.
    sh(x->display, "xdotool key --window " + id + " F3");
    ASSERT_TRUE(wait_until([&] { return err().find("recording to ") != std::string::npos; })) << err();
    s = screenshot(x->display, id, d / "zt9-recording.png");
    auto status = escape(id, *p);
    ASSERT_TRUE(status.has_value()) << err();
    EXPECT_EQ(*status, 0) << err();
    std::smatch m;
    std::string e = err();
    ASSERT_TRUE(std::regex_search(e, m, std::regex("\nrecorded (.*\\.wav)\n"))) << e;
    EXPECT_EQ(read_all(m[1].str()).substr(0, 4), "RIFF");
    EXPECT_EQ(std::filesystem::file_size(d.path / "flash.bin"), 1048576u);
}

TEST_F(WindowRun, KpxWindowResizesAndQuits) {
    write_image(d.path / "kpx.fwsc", idle_package("KPX37 TEST"));
    auto p = live({"--fwsc", "kpx.fwsc", "--flash", "kpx-flash.bin", "--midi", "none"});
    std::string id = find_window();
    ASSERT_FALSE(id.empty()) << err();
    EXPECT_EQ(sh(x->display, "xdotool getwindowgeometry --shell " + id + " | grep -E 'WIDTH|HEIGHT' | tr '\\n' ' '"),
              "WIDTH=1920 HEIGHT=880");
    std::string title;
    ASSERT_TRUE(wait_until([&] {
        title = sh(x->display, "xdotool getwindowname " + id);
        return title.starts_with("KPX-37 · kpx — ") && title.find("real time") != std::string::npos;
    })) << title;

    Shot full;
    ASSERT_TRUE(wait_until([&] {
        full = screenshot(x->display, id, d / "kpx-full.png");
        return full.w == 1920 && full.h == 880 && is_white(full.at(100, 700));
    })) << full.w;
    // Half the size: the frame is stretched over the window, and the pointer scales with it.
    sh(x->display, "xdotool windowsize " + id + " 960 440");
    Shot half;
    ASSERT_TRUE(wait_until([&] {
        half = screenshot(x->display, id, d / "kpx-half.png");
        return half.w == 960 && half.h == 440 && is_white(half.at(50, 350));
    })) << half.w << "x" << half.h;
    // Fader 1 to its top with a click in the small window: its slot looks different after.
    const unsigned fx = unsigned(panel_kpx::fader_hit_x(1) + panel_kpx::FADER_HIT_W / 2) / 2;
    Shot before = half;
    sh(x->display, fmt::format("xdotool mousemove --window {} {} {} click 1", id, fx, 86 / 2));
    ASSERT_TRUE(wait_until([&] {
        half = screenshot(x->display, id, d / "kpx-fader.png");
        if (half.w != 960) return false;
        unsigned changed = 0;
        for (unsigned y = 30; y < 170; ++y)
            if (half.at(fx, y) != before.at(fx, y)) ++changed;
        return changed > 5;
    }));
    auto status = escape(id, *p);
    ASSERT_TRUE(status.has_value()) << err();
    EXPECT_EQ(*status, 0) << err();
    EXPECT_EQ(std::filesystem::file_size(d.path / "kpx-flash.bin"), 1048576u);
}

// A profile of a controller with one knob for KNOB1 (CC 20), as a --map file.
void write_knobs_profile(const std::filesystem::path& p) {
    std::ofstream(p) << R"({"name": "Knobs", "pass_unmapped": true, "keys_mode": "panel", "bindings": [
        {"src": {"ch": 1, "notes": [0, 127]}, "to": "keys"}, {"src": {"cc": 20}, "to": "KNOB1"}]})";
}

// Pixels of the screenshot in the colour within a small tolerance.
unsigned count_colour(const Shot& s, uint32_t colour) {
    unsigned n = 0;
    for (unsigned y = 0; y < s.h; ++y)
        for (unsigned x = 0; x < s.w; ++x) n += near_rgb(s.at(x, y), colour, colour);
    return n;
}

TEST_F(WindowRun, F1ShowsTheLabelsF2ChangesTheKeysModeAndTheComputerKeysPlay) {
    write_image(d.path / "watch.bin", key_watch_image());
    write_knobs_profile(d.path / "knobs.json");
    auto p = live({"--bin", "watch.bin", "--entry", "0x2000000", "--flash", "flash.bin", "--midi", "none", "--map",
                   "knobs.json"});
    std::string id = find_window();
    ASSERT_FALSE(id.empty()) << err();
    EXPECT_NE(err().find("controller: Knobs (F1 shows what is bound where; right-click a control to learn)\n"),
              std::string::npos) << err();
    EXPECT_TRUE(wait_until([&] {
        return err().find("\ncontroller: right-click a control, then move or press one of yours") != std::string::npos;
    })) << err();
    std::string title;
    ASSERT_TRUE(wait_until([&] {
        title = sh(x->display, "xdotool getwindowname " + id);
        return title.find("real time") != std::string::npos;
    })) << title;
    EXPECT_TRUE(title.ends_with(" | Knobs · keys: panel keys")) << title;

    Shot plain;
    ASSERT_TRUE(wait_until([&] {
        plain = screenshot(x->display, id, d / "zt9-no-labels.png");
        return plain.w == 1280 && is_red(plain.at(610, 280));
    }));
    EXPECT_EQ(count_colour(plain, labels::LABEL_COLOUR), 0u);

    // F1: the profile's labels over the panel (CC 20 by KNOB1, the note range on the keys); again: gone.
    sh(x->display, "xdotool key --window " + id + " F1");
    Shot labelled;
    ASSERT_TRUE(wait_until([&] {
        labelled = screenshot(x->display, id, d / "zt9-labels.png");
        return labelled.w == 1280 && count_colour(labelled, labels::LABEL_COLOUR) > 300;
    })) << count_colour(labelled, labels::LABEL_COLOUR);
    const panel::EncoderEntry& knob1 = panel::encoders()[3];
    ASSERT_EQ(knob1.name, "KNOB1");
    unsigned near_knob1 = 0;
    for (unsigned y = unsigned(knob1.cy - 80); y < unsigned(knob1.cy + 80); ++y)
        for (unsigned x2 = unsigned(knob1.cx - 80); x2 < unsigned(knob1.cx + 80); ++x2)
            near_knob1 += near_rgb(labelled.at(x2, y), labels::LABEL_COLOUR, labels::LABEL_COLOUR);
    EXPECT_GT(near_knob1, 20u);
    sh(x->display, "xdotool key --window " + id + " F1");
    Shot again;
    ASSERT_TRUE(wait_until([&] {
        again = screenshot(x->display, id, d / "zt9-labels-off.png");
        return again.w == 1280 && count_colour(again, labels::LABEL_COLOUR) == 0;
    }));

    // F2: the controller's keys go to MIDI IN now; the title and a note say so.
    sh(x->display, "xdotool key --window " + id + " F2");
    ASSERT_TRUE(wait_until([&] { return err().find("\nkeys: MIDI IN\n") != std::string::npos; })) << err();
    ASSERT_TRUE(wait_until([&] {
        title = sh(x->display, "xdotool getwindowname " + id);
        return title.ends_with(" | Knobs · keys: MIDI IN | keys: MIDI IN");
    })) << title;
    // The computer keyboard still plays the panel's keys: A is C4, read by the firmware.
    sh(x->display, "xdotool keydown --window " + id + " a");
    ASSERT_TRUE(lcd_becomes(id, "zt9-key-a.png", is_green)) << err();
    sh(x->display, "xdotool keyup --window " + id + " a");
    ASSERT_TRUE(lcd_becomes(id, "zt9-key-a-up.png", is_red));

    auto status = escape(id, *p);
    ASSERT_TRUE(status.has_value()) << err();
    EXPECT_EQ(*status, 0) << err();
}

// The remote server runs beside the window: its page answers, and a key sent over its WebSocket
// reaches the firmware, whose LCD the window then shows.
TEST_F(WindowRun, RemoteAnswersWhileTheWindowRuns) {
    write_image(d.path / "draw.bin", key_draw_image());
    auto p = live({"--bin", "draw.bin", "--entry", "0x2000000", "--flash", "flash.bin", "--midi", "none", "--remote",
                   "0"});
    std::string id = find_window();
    ASSERT_FALSE(id.empty()) << err();
    std::smatch m;
    std::string e;
    ASSERT_TRUE(wait_until([&] {
        e = err();
        return std::regex_search(e, m, std::regex(R"(remote: http://127\.0\.0\.1:(\d+) )"));
    })) << e;
    const uint16_t port = uint16_t(std::stoi(m[1]));
    std::string page = http(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK")) << page.substr(0, 200);
    EXPECT_NE(page.find("<html"), std::string::npos);

    Client c(port);
    EXPECT_TRUE(c.call("ZT9.lcdRevision")["result"].contains("revision"));
    ASSERT_TRUE(lcd_becomes(id, "remote-red.png", is_red));
    c.send(R"({"type":"key","id":23,"down":true})");
    ASSERT_TRUE(lcd_becomes(id, "remote-green.png", is_green)) << err();
    c.send(R"({"type":"key","id":23,"down":false})");
    ASSERT_TRUE(lcd_becomes(id, "remote-red-again.png", is_red));
    // The window still ends the run.
    auto status = escape(id, *p);
    ASSERT_TRUE(status.has_value()) << err();
    EXPECT_EQ(*status, 0) << err();
}

// Without a display the run says why there is no window, stops the emulation in order and saves
// the flash.
TEST(WindowlessRun, ReportsAndSavesTheFlash) {
    TempDir d;
    write_image(d.path / "idle.bin", idle_image());
    Ran r = run_live({"--bin", "idle.bin", "--entry", "0x2000000", "--flash", "flash.bin", "--midi", "none"},
                     d.path.string(), {{"DISPLAY", "\x01"}, {"WAYLAND_DISPLAY", "\x01"}, {"SDL_VIDEODRIVER", "\x01"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("window: "), std::string::npos) << r.err;
    EXPECT_EQ(std::filesystem::file_size(d.path / "flash.bin"), 1048576u);
}

}  // namespace
}  // namespace zt9::live::test
