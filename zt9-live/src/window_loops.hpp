// The window loops of both boards: each frame turns the player's mouse and computer keys into
// input for the chip on the action channel, and draws the panel from what the emulation thread
// publishes. One frame is one `frame` call, so a scripted window can drive them in tests.
#pragma once

#include "ctl.hpp"
#include "shared.hpp"
#include "window.hpp"

#include "zt9/panel/panel.hpp"
#include "zt9/panel/panel_kpx.hpp"
#include "zt9/panel/wav.hpp"
#include "zt9/soc/action.hpp"

#include <array>
#include <cstdint>
#include <functional>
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

// Pieces of pointer and key handling that both boards' loops share.

// A movement of `d` turns a control one step for each whole `unit`; what is left over carries to
// the next movement.
template <typename Step>
void unit_steps(float& remainder, float d, float unit, Step&& step) {
    remainder += d;
    while (remainder >= unit) {
        remainder -= unit;
        step(+1);
    }
    while (remainder <= -unit) {
        remainder += unit;
        step(-1);
    }
}

// A vertical drag turns a control one step for each 12 pixels.
template <typename Step>
void drag_steps(float& remainder, float dy, Step&& step) {
    unit_steps(remainder, dy, 12.0f, step);
}

// The wheel turns a control one step a notch.
template <typename Step>
void wheel_steps(float& remainder, float dy, Step&& step) {
    unit_steps(remainder, dy, 1.0f, step);
}

// Left/Right, Down/Up, Comma/Period pressed this frame: one step down/up of the board's first,
// second and third encoder.
template <typename Step>
void arrow_steps(window::Window& w, Step&& step) {
    using window::Key;
    constexpr std::array<std::pair<Key, Key>, 3> PAIRS = {
        {{Key::Left, Key::Right}, {Key::Down, Key::Up}, {Key::Comma, Key::Period}}};
    for (unsigned i = 0; i < PAIRS.size(); ++i) {
        if (w.pressed(PAIRS[i].first)) step(i, -1);
        if (w.pressed(PAIRS[i].second)) step(i, +1);
    }
}

// The computer keyboard's piano row, C4 to F5 on both boards.
inline constexpr std::array<window::Key, 18> PIANO_KEYS = {
    window::letter('A'), window::letter('W'), window::letter('S'), window::letter('E'), window::letter('D'),
    window::letter('F'), window::letter('T'), window::letter('G'), window::letter('Y'), window::letter('H'),
    window::letter('U'), window::letter('J'), window::letter('K'), window::letter('O'), window::letter('L'),
    window::letter('P'), window::Key::Semicolon,  window::Key::Apostrophe,
};

// Space going down takes the Shift keys' state with it (PLAY or REC until Space is let go).
inline void latch_shift(window::Window& w, bool& latch) {
    if (w.pressed(window::Key::Space)) latch = w.down(window::Key::LeftShift) || w.down(window::Key::RightShift);
}

// One key action for each control whose held state differs from the one last sent, in control
// order; `before_press(c)` comes first for a control going down.
template <std::size_t N, typename Send, typename BeforePress>
void send_changes(const std::array<bool, N>& held, std::array<bool, N>& sent, Send&& send, BeforePress&& before_press) {
    for (unsigned c = 0; c < N; ++c) {
        if (held[c] == sent[c]) continue;
        sent[c] = held[c];
        if (held[c]) before_press(c);
        send(soc::periph::Action::key(uint8_t(c), held[c] ? 1 : 0));
    }
}

// The ring lights fade: each recent-turn counter down by one a frame.
template <std::size_t N>
void fade_turns(std::array<uint32_t, N>& turn) {
    for (auto& t : turn) t = t > 1 ? t - 1 : 0;
}

// The emulation thread's LCD frame, copied under its lock (a short one padded with black).
void copy_lcd(Locked<std::vector<uint16_t>>& lcd, std::vector<uint16_t>& out);

// Frames until the window closes, Escape is held or a frame fails; `frame` gets the steady
// clock's time in nanoseconds.
void run_frames(window::Window& w, const std::function<bool(uint64_t)>& frame);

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
    // `controller`: the controller glue (none, or one without a profile: no controller functions);
    // `save` keeps learned and unbound profiles.
    Zt9Loop(std::string name, const panel::Theme& theme, WindowRecords rec, uint16_t master,
            std::shared_ptr<ctl::Ctl> controller = nullptr, ctl::Save save = ctl::save_in_user_folder);
    // One frame; false when the frame could not be shown.
    bool frame(window::Window& w, uint64_t now_ns);

    // Whether a controller profile is active (the controller functions work).
    bool mapped() const { return ctl_ && ctl_->mapped; }

    // What the drawing shows, for tests.
    const panel::State& state() const { return st_; }
    const std::vector<uint32_t>& pixels() const { return frame_; }
    bool labels() const { return labels_; }

    // A status note: a line on standard error, and shown in the title for five seconds.
    void post(const std::string& note);

private:
    void send(const soc::periph::Action& a) { rec_.actions->send(a); }
    void click(unsigned i, int dir);
    void controller_frame(window::Window& w, float px, float py, bool right);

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
    uint64_t last_title_ns_ = 0, now_ns_ = 0;
    bool titled_ = false;
    std::shared_ptr<ctl::Ctl> ctl_;
    ctl::Save save_;
    std::array<uint8_t, 41> ctl_held_{};
    std::string note_;
    uint64_t note_ns_ = 0;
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
