// The window loops of both boards: each frame turns the player's mouse and computer keys into
// input for the chip on the action channel, and draws the panel from what the emulation thread
// publishes. One frame is one `frame` call, so a scripted window can drive them in tests.
#pragma once

#include "shared.hpp"
#include "window.hpp"

#include "zt9/panel/panel.hpp"
#include "zt9/panel/panel_kpx.hpp"
#include "zt9/panel/wav.hpp"
#include "zt9/soc/action.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zt9::live {

// What the loops share with the emulation thread.
struct WindowRecords {
    std::shared_ptr<Channel<soc::periph::Action>> actions;
    std::shared_ptr<Locked<std::vector<uint16_t>>> lcd;
    std::shared_ptr<Locked<std::array<float, 41>>> leds;
    std::shared_ptr<Locked<std::array<uint32_t, 16>>> pads;
    std::shared_ptr<Locked<std::string>> status;
    std::shared_ptr<Locked<std::optional<wav::Wav>>> recording;
};

// A vertical drag turns a control one step for each 12 pixels; what is left over carries to the
// next frame.
template <typename Step>
void drag_steps(float& remainder, float dy, Step&& step) {
    remainder += dy;
    while (remainder >= 12) {
        step(+1);
        remainder -= 12;
    }
    while (remainder <= -12) {
        step(-1);
        remainder += 12;
    }
}

namespace fit {
// Where the panel image lies in the window.
struct Fit {
    unsigned panel_w = 0, panel_h = 0;
    unsigned window_w = 0, window_h = 0;  // 0: not known yet
    unsigned off_x = 0, off_y = 0;
    float scale = 1.0f;
    std::pair<float, float> to_panel(float x, float y) const;
};
}  // namespace fit

namespace zt9_panel {
// The velocity of a key hit at panel height y: 1 at its top edge to 127 at its bottom (100 for an
// id that is no key).
uint8_t key_vel(uint8_t id, float y);
}  // namespace zt9_panel

inline constexpr uint64_t TITLE_EVERY_NS = 500'000'000;

std::string zt9_title(const std::string& name);
std::string kpx_title(const std::string& name);

class Zt9Loop {
public:
    Zt9Loop(std::string name, const panel::Theme& theme, WindowRecords rec, uint16_t master);
    // One frame; false when the frame could not be shown.
    bool frame(window::Window& w, uint64_t now_ns);

    // What the drawing shows, for tests.
    const panel::State& state() const { return st_; }
    const std::vector<uint32_t>& pixels() const { return frame_; }

private:
    void send(const soc::periph::Action& a) { rec_.actions->send(a); }
    void click(unsigned i, int dir);

    std::string name_;
    panel::Theme theme_;
    WindowRecords rec_;
    fit::Fit fit_{panel::WIDTH, panel::HEIGHT};
    std::optional<panel::Hit> drag_;
    float remainder_ = 0, last_y_ = 0;
    uint8_t click_vel_ = 0;
    std::array<float, 8> wheel_rem_{};
    std::array<bool, panel::CONTROLS> held_{}, sent_{};
    bool shift_latch_ = false, prev_left_ = false, prev_right_ = false, labels_ = false;
    uint64_t last_title_ns_ = 0;
    bool titled_ = false;
    std::vector<uint16_t> lcd_;
    std::vector<uint32_t> background_, frame_;
    panel::Painter painter_;
    panel::State st_;
};

class KpxLoop {
public:
    KpxLoop(std::string name, WindowRecords rec);
    bool frame(window::Window& w, uint64_t now_ns);

    const panel_kpx::State& state() const { return st_; }
    const std::vector<uint32_t>& pixels() const { return frame_; }

private:
    void send(const soc::periph::Action& a) { rec_.actions->send(a); }
    void knob(unsigned k, int dir);

    std::string name_;
    WindowRecords rec_;
    std::optional<panel_kpx::Hit> drag_;
    uint8_t drag_id_ = 0;
    float remainder_ = 0, last_y_ = 0;
    std::array<float, 8> wheel_rem_{};
    std::array<uint16_t, 20> analog_{};
    std::array<bool, 55> held_{}, sent_{};
    std::array<bool, 8> pad_keys_{};
    bool shift_latch_ = false, prev_left_ = false;
    uint64_t last_title_ns_ = 0;
    bool titled_ = false;
    std::vector<uint16_t> lcd_;
    std::vector<uint32_t> background_, frame_;
    panel_kpx::Painter painter_;
    panel_kpx::State st_;
};

// The key delay of a KPX-37 key hit at `depth` (0 its top edge, 1 its bottom), in microseconds.
uint32_t kpx_key_delay(float depth);

// Opening lines, the frames until the window closes, Escape is held or a frame fails.
void run_zt9_window(window::Window& w, Zt9Loop& loop);
void run_kpx_window(window::Window& w, KpxLoop& loop);

}  // namespace zt9::live
