// The ZT-9 window: the panel at its own size, played with the mouse and the computer keyboard.
#include "window_loops.hpp"

#include "picture.hpp"
#include "report.hpp"

#include "zt9/panel/draw.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zt9::live {

using soc::periph::Action;
using window::Key;

namespace {

// The held computer keys besides the piano row, and the control each plays.
struct MapKey {
    Key key;
    uint8_t id;
};
// Ids below 14 are buttons. Space is not in the table because the shift latch decides whether it
// plays 12 or 13.
constexpr std::array<MapKey, 12> ZT9_BUTTON_KEYS = {{
    {window::letter('Z'), 0}, {window::letter('X'), 1}, {window::digit(1), 2},  {window::digit(2), 3},
    {window::digit(3), 4},    {window::digit(4), 5},    {window::digit(5), 6},  {window::digit(6), 7},
    {window::digit(7), 8},    {window::digit(8), 9},    {window::digit(9), 10}, {window::digit(0), 11},
}};
constexpr uint8_t PIANO_FIRST = 21;  // C4

// A status note stays in the title while its age in whole seconds is at most this.
constexpr uint64_t NOTE_SHOWN_S = 5;

}  // namespace

// With no window size known yet, or one equal to the panel's, the point passes through unclamped.
// Otherwise the border offset is taken off and the scale divided out: at offset 10 and scale 0.5,
// x 110 becomes 200. Points on the border clamp to the nearest panel edge.
std::pair<float, float> fit::Fit::to_panel(float x, float y) const {
    if ((window_w == 0 && window_h == 0) || (window_w == panel_w && window_h == panel_h)) return {x, y};
    return {std::clamp((x - float(off_x)) / scale, 0.0f, float(panel_w) - 1),
            std::clamp((y - float(off_y)) / scale, 0.0f, float(panel_h) - 1)};
}

// The strike height within the key sets the velocity: 1 at its top edge, 64 halfway, 127 at the
// bottom. An id that is no key gives 100, the same as a computer key.
uint8_t zt9_panel::key_vel(uint8_t id, float y) {
    for (auto& k : panel::keys()) {
        if (k.id != id) continue;
        float t = std::clamp((y - float(k.y)) / float(k.h), 0.0f, 1.0f);
        float v = std::round(1.0f + 126.0f * t);
        return uint8_t(std::clamp(v, 0.0f, 255.0f));
    }
    return 100;
}

std::string zt9_title(const std::string& name) { return fmt::format("ZT-9 · {} (emulated)", name); }

Zt9Loop::Zt9Loop(std::string name, const panel::Theme& theme, WindowRecords rec, uint16_t master,
                 std::shared_ptr<ctl::Ctl> controller, ctl::Save save)
    : name_(std::move(name)), theme_(theme), rec_(std::move(rec)), ctl_(std::move(controller)), save_(std::move(save)) {
    st_.master = master;
    background_ = panel::base(theme_);
    frame_.assign(background_.size(), 0);
}

void Zt9Loop::post(const std::string& note) {
    progress(note);
    note_ = note;
    // frame sets now_ns_ before anything can post, so the note's age is measured on the same clock
    // as the title and cannot come out negative.
    note_ns_ = now_ns_;
}

// Right-click learning, the controller's turns, holds and commands, and F1, F2, Delete.
void Zt9Loop::controller_frame(window::Window& w, float px, float py, bool right) {
    auto posting = [this](const std::string& n) { post(n); };
    // Only the press itself counts, not a held button. This relies on frame updating prev_right_
    // after this call; done earlier, no press would be seen.
    if (mapped() && right && !prev_right_) {
        if (auto h = panel::hit(px, py))
            if (ctl::learn_click(*ctl_, ctl::target_of(*h), posting)) labels_ = true;
    }
    if (ctl_) {
        ctl::CtlView t = ctl::take_view(*ctl_);
        // These turns, and the master value below, only move the drawn knobs; no action is sent
        // for them here.
        for (unsigned i = 0; i < t.turns.size(); ++i)
            if (t.turns[i] != 0) {
                st_.enc[i] += t.turns[i];
                st_.turn[i] = 10;
            }
        if (t.master) {
            st_.master = *t.master;
            st_.turn[7] = 10;
        }
        // Kept apart from held_: it lights controls in the picture but does not reach
        // send_changes.
        ctl_held_ = t.held;
        for (const ctl::Ui& u : t.ui) switch (u.kind) {
            case ctl::Ui::Kind::Record: toggle_record(*rec_.recording, name_); break;
            case ctl::Ui::Kind::Labels: labels_ = !labels_; break;
            case ctl::Ui::Kind::Keys: post(fmt::format("keys: {}", ctl::keys_text(u.mode))); break;
            case ctl::Ui::Kind::Learned: ctl::save_learned(*ctl_, save_, posting); break;
            }
    }
    // The flag flips even without a mapped controller, but labels are drawn only with one.
    if (w.pressed(Key::F1)) labels_ = !labels_;
    if (mapped()) {
        if (w.pressed(Key::F2)) ctl::next_keys_mode(*ctl_, [this](const Action& a) { send(a); }, posting);
        if (w.pressed(Key::Delete) || w.pressed(Key::Backspace)) ctl::unbind_key(*ctl_, save_, posting);
    }
}

void Zt9Loop::click(unsigned i, int dir) {
    // i is the knob's place on the panel, which indexes the drawn state; the action needs the
    // encoder number listed for that place.
    send(Action::encoder(panel::encoders()[i].number, dir));
    st_.enc[i] += dir;
    st_.turn[i] = 10;
}

bool Zt9Loop::frame(window::Window& w, uint64_t now_ns) {
    now_ns_ = now_ns;
    if (!titled_) {
        titled_ = true;
        last_title_ns_ = now_ns;
    }
    // The pointer on the panel and the left button.
    auto [wx, wy] = w.pointer();
    auto [px, py] = fit_.to_panel(wx, wy);
    bool left = w.left();

    if (left && !prev_left_) {
        drag_ = panel::hit(px, py);
        remainder_ = 0;
        // Set at the press because the velocity action later in this frame reads it.
        if (drag_ && drag_->kind == panel::Hit::Key) click_vel_ = zt9_panel::key_vel(drag_->index, py);
        last_y_ = py;
    } else if (left && prev_left_) {
        if (drag_) switch (drag_->kind) {
            case panel::Hit::Enc: {
                unsigned i = drag_->index;
                drag_steps(remainder_, last_y_ - py, [&](int d) { click(i, d); });
                break;
            }
            case panel::Hit::Master: {
                // Four steps a pixel, and y grows downwards, so dragging up raises the value: 500
                // and 10 pixels up give 540. last_y_ moves along each frame, so only new movement
                // is added.
                auto v = uint16_t(std::clamp(float(st_.master) + (last_y_ - py) * 4.0f, 0.0f, 1023.0f));
                if (v != st_.master) {
                    st_.turn[7] = 10;
                    send(Action::analog(4, v));
                    st_.master = v;
                }
                break;
            }
            case panel::Hit::Key: {
                auto h = panel::hit(px, py);
                if (h && h->kind == panel::Hit::Key) {
                    uint8_t j = h->index, vel = zt9_panel::key_vel(j, py);
                    // On a new key, drag_ itself is replaced, so held_ releases the old key and
                    // presses the new one, struck at the height where the pointer entered it.
                    if (j != drag_->index) {
                        drag_ = *h;
                        click_vel_ = vel;
                    } else if (std::abs(int(vel) - int(click_vel_)) >= 4) {
                        // The comparison is with the last value used, not the last frame's, so a
                        // slow drag still adds up: from 64, heights worth 66 and 67 send nothing
                        // and 68 sends pressure. Smaller movements would flood the chip with
                        // actions.
                        send(Action::pressure(j, vel));
                        click_vel_ = vel;
                    }
                }
                break;
            }
            case panel::Hit::Button: break;
            }
        last_y_ = py;
    }

    // The wheel turns what it is over.
    if (auto wh = w.wheel()) {
        float dy = wh->second;
        if (auto h = panel::hit(px, py)) {
            if (h->kind == panel::Hit::Master) {
                // A notch is 24 steps, so 500 becomes 524.
                auto v = uint16_t(std::clamp(float(st_.master) + dy * 24.0f, 0.0f, 1023.0f));
                st_.turn[7] = 10;
                send(Action::analog(4, v));
                st_.master = v;
            } else if (h->kind == panel::Hit::Enc) {
                unsigned i = h->index;
                wheel_steps(wheel_rem_[i], dy, [&](int d) { click(i, d); });
            }
        }
    }
    // Comes before held_ is rebuilt, so a key or button let go is released in this same frame.
    if (!left) drag_.reset();
    prev_left_ = left;

    bool right = w.right();
    controller_frame(w, px, py, right);
    prev_right_ = right;

    latch_shift(w, shift_latch_);

    // Held controls, then one key action for every change.
    held_.fill(false);
    for (auto& m : ZT9_BUTTON_KEYS)
        if (w.down(m.key)) held_[m.id] = true;
    for (unsigned i = 0; i < PIANO_KEYS.size(); ++i)
        if (w.down(PIANO_KEYS[i])) held_[PIANO_FIRST + i] = true;
    if (w.down(Key::Space)) held_[shift_latch_ ? 13 : 12] = true;
    if (drag_ && (drag_->kind == panel::Hit::Button || drag_->kind == panel::Hit::Key)) held_[drag_->index] = true;
    send_changes(held_, sent_, [this](const Action& a) { send(a); }, [&](unsigned c) {
        // Buttons have no velocity. Of the keys, only the one under the mouse uses its strike
        // height; the rest play at 100.
        if (c < 14) return;
        bool mouse = drag_ && drag_->kind == panel::Hit::Key && drag_->index == c;
        send(Action::velocity(mouse ? click_vel_ : 100));
    });

    if (w.pressed(Key::F4)) progress("F4: give the firmware on the command line here (--fwsc FILE)");
    // Panel order: SELECT 0, PRESETS 1, ALGORITHM 2.
    arrow_steps(w, [this](unsigned i, int d) { click(i, d); });
    if (w.pressed(Key::F3)) toggle_record(*rec_.recording, name_);

    fade_turns(st_.turn);

    // What the emulation thread published.
    copy_lcd(*rec_.lcd, lcd_);
    std::array<float, 41> leds = rec_.leds->copy();
    std::copy(leds.begin(), leds.end(), st_.led.begin());
    st_.lcd = lcd_;
    for (unsigned c = 0; c < panel::CONTROLS; ++c) st_.pressed[c] = held_[c] || ctl_held_[c] != 0;
    painter_.draw(frame_, background_, st_, theme_);
    if (labels_ && mapped()) ctl_->draw_labels(frame_, &painter_);
    {
        // Held from the test to the last use, so that the emulation side cannot end the recording
        // in between.
        std::lock_guard g(rec_.recording->mutex);
        if (rec_.recording->value) {
            uint64_t n = rec_.recording->value->frames();
            // At 44,100 frames a second, 2,646,000 make a minute: 3,307,500 frames are 75 seconds
            // and show as REC 1:15.
            std::string timer = fmt::format("REC {}:{:02}", n / 2646000, (n / 44100) % 60);
            panel::text(frame_, timer, 2, 0xFF5050, 1190, 12);
            // The timer lies on top of the painter's picture, so the painter is told which box no
            // longer holds what it drew.
            painter_.overdrawn(panel::text_box(timer, 2, 1190, 12));
        }
    }
    // With the window the size of the panel, to_panel hands the pointer through as it is.
    fit_.window_w = panel::WIDTH;
    fit_.window_h = panel::HEIGHT;
    if (!w.show(frame_, panel::WIDTH, panel::HEIGHT, panel::WIDTH)) return false;

    if (now_ns - last_title_ns_ >= TITLE_EVERY_NS) {
        std::string tail = mapped() ? ctl::title_part(*ctl_) : "";
        // Whole seconds round down, so a note counts as fresh until just under 6 seconds. It
        // leaves the title at the first refresh after that, not at the moment itself.
        if (!note_.empty() && (now_ns - note_ns_) / 1'000'000'000 <= NOTE_SHOWN_S) tail += " | " + note_;
        w.set_title(fmt::format("ZT-9 · {} — {}{}", name_, rec_.status->copy(), tail));
        last_title_ns_ = now_ns;
    }
    return true;
}

void run_zt9_window(window::Window& w, Zt9Loop& loop) {
    progress("mouse: click/drag the keys (lower = harder; drag down on a held key = aftertouch), click buttons, "
             "drag or scroll the knobs (MASTER = volume)");
    progress("keys: A W S E D F T G Y H U J K O L P ; ' = C4..F5, Z/X OCT, Space PLAY, Shift+Space REC, 1..0 buttons, "
             "arrows and , . for SELECT/PRESETS/ALGORITHM; F3 records a WAV (to Music/zt9-emu); F4 another firmware; "
             "Esc quits");
    if (loop.mapped())
        progress("controller: right-click a control, then move or press one of yours (MIDI learn; right-click again "
                 "cancels, Delete unbinds); F1 labels, F2 keys: panel / MIDI / auto");
    // Returns once the window is closed, Escape is down, or a frame could not be shown.
    run_frames(w, [&](uint64_t now) { return loop.frame(w, now); });
}

}  // namespace zt9::live
