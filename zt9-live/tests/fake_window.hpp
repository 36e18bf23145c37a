// A scripted window for the window loops: each frame's input is set by the test before the
// frame runs; shown frames and titles are counted.
#pragma once

#include "window.hpp"
#include "window_loops.hpp"

#include <array>
#include <set>
#include <string>
#include <vector>

namespace zt9::live::testing {

// Plays a window from plain fields that the test writes and the loop reads back through the Window
// interface. A frame ends with show, which forgets the key presses and the wheel movement, while
// held keys, pointer, buttons and size stay until the test changes them.
struct FakeWindow final : window::Window {
    float x = 0, y = 0;
    bool l = false, r = false;
    std::set<window::Key> held, just;
    std::optional<std::pair<float, float>> wheel_move;
    unsigned w = 1280, h = 820;
    bool open = true, fail_show = false;
    unsigned shown = 0;
    std::vector<std::string> titles;

    bool is_open() override { return open; }
    bool down(window::Key k) override { return held.count(k) != 0; }
    bool pressed(window::Key k) override { return just.count(k) != 0; }
    std::pair<float, float> pointer() override { return {x, y}; }
    bool left() override { return l; }
    bool right() override { return r; }
    std::optional<std::pair<float, float>> wheel() override { return wheel_move; }
    std::pair<unsigned, unsigned> size() override { return {w, h}; }
    bool show(std::span<const uint32_t>, unsigned, unsigned, unsigned) override {
        ++shown;
        // Presses and wheel movement last for one frame, so the loop has to read them before it
        // shows the picture; otherwise one key press would count again in the next frame.
        just.clear();
        wheel_move.reset();
        // A failing show is still counted and still ends the frame's input.
        return !fail_show;
    }
    void set_title(const std::string& t) override { titles.push_back(t); }

    // Input helpers for one frame.
    void at(float px, float py, bool button) {
        x = px;
        y = py;
        l = button;
    }
    void key_down(window::Key k) {
        held.insert(k);
        // A new key is both held and just pressed. After the next show only the held half is left,
        // so down stays true and pressed turns false.
        just.insert(k);
    }
    // Leaves just alone, so a key pressed and released before the same frame still reads as
    // pressed once.
    void key_up(window::Key k) { held.erase(k); }
};

// Shared records for a loop, as the live run makes them.
inline WindowRecords test_records() {
    return WindowRecords{std::make_shared<Channel<soc::periph::Action>>(),
                         std::make_shared<Locked<std::vector<uint16_t>>>(std::vector<uint16_t>(57600, 0)),
                         std::make_shared<Locked<std::array<float, 41>>>(),
                         std::make_shared<Locked<std::array<uint32_t, 16>>>(),
                         std::make_shared<Locked<std::string>>(std::string("booting")),
                         std::make_shared<Locked<std::optional<wav::Wav>>>()};
}

// Takes what is waiting, in the order the channel gives it, and stops at the first empty answer.
// The channel is left empty, so a second call returns just what was sent in between.
inline std::vector<soc::periph::Action> drain(Channel<soc::periph::Action>& c) {
    std::vector<soc::periph::Action> v;
    while (auto a = c.try_recv()) v.push_back(*a);
    return v;
}

}  // namespace zt9::live::testing
