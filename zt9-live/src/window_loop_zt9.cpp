// The ZT-9 window: the panel at its own size, played with the mouse and the computer keyboard.
#include "window_loops.hpp"

#include "picture.hpp"

#include "zt9/panel/draw.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace zt9::live {

using soc::periph::Action;
using window::Key;

namespace {

void err_text(const std::string& s) {
    std::string line = s + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The held computer keys and the control each plays.
struct MapKey {
    Key key;
    uint8_t id;
};
constexpr std::array<MapKey, 29> ZT9_KEYS = {{
    {window::letter('Z'), 0},  {window::letter('X'), 1},  {window::digit(1), 2},   {window::digit(2), 3},
    {window::digit(3), 4},     {window::digit(4), 5},     {window::digit(5), 6},   {window::digit(6), 7},
    {window::digit(7), 8},     {window::digit(8), 9},     {window::digit(9), 10},  {window::digit(0), 11},
    {window::letter('A'), 21}, {window::letter('W'), 22}, {window::letter('S'), 23}, {window::letter('E'), 24},
    {window::letter('D'), 25}, {window::letter('F'), 26}, {window::letter('T'), 27}, {window::letter('G'), 28},
    {window::letter('Y'), 29}, {window::letter('H'), 30}, {window::letter('U'), 31}, {window::letter('J'), 32},
    {window::letter('K'), 33}, {window::letter('O'), 34}, {window::letter('L'), 35}, {window::letter('P'), 36},
    {Key::Semicolon, 37},
}};

}  // namespace

std::pair<float, float> fit::Fit::to_panel(float x, float y) const {
    if ((window_w == 0 && window_h == 0) || (window_w == panel_w && window_h == panel_h)) return {x, y};
    return {std::clamp((x - float(off_x)) / scale, 0.0f, float(panel_w) - 1),
            std::clamp((y - float(off_y)) / scale, 0.0f, float(panel_h) - 1)};
}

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

Zt9Loop::Zt9Loop(std::string name, const panel::Theme& theme, WindowRecords rec, uint16_t master)
    : name_(std::move(name)), theme_(theme), rec_(std::move(rec)) {
    st_.master = master;
    background_ = panel::base(theme_);
    frame_.assign(background_.size(), 0);
}

void Zt9Loop::click(unsigned i, int dir) {
    send(Action::encoder(panel::encoders()[i].number, dir));
    st_.enc[i] += dir;
    st_.turn[i] = 10;
}

bool Zt9Loop::frame(window::Window& w, uint64_t now_ns) {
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
                    if (j != drag_->index) {
                        drag_ = *h;
                        click_vel_ = vel;
                    } else if (std::abs(int(vel) - int(click_vel_)) >= 4) {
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
                auto v = uint16_t(std::clamp(float(st_.master) + dy * 24.0f, 0.0f, 1023.0f));
                st_.turn[7] = 10;
                send(Action::analog(4, v));
                st_.master = v;
            } else if (h->kind == panel::Hit::Enc) {
                float& r = wheel_rem_[h->index];
                r += dy;
                while (r >= 1) {
                    r -= 1;
                    click(h->index, +1);
                }
                while (r <= -1) {
                    r += 1;
                    click(h->index, -1);
                }
            }
        }
    }
    if (!left) drag_.reset();
    prev_left_ = left;
    prev_right_ = w.right();

    if (w.pressed(Key::F1)) labels_ = !labels_;
    if (w.pressed(Key::Space)) shift_latch_ = w.down(Key::LeftShift) || w.down(Key::RightShift);

    // Held controls, then one key action for every change.
    held_.fill(false);
    for (auto& m : ZT9_KEYS)
        if (w.down(m.key)) held_[m.id] = true;
    if (w.down(Key::Apostrophe)) held_[38] = true;
    if (w.down(Key::Space)) held_[shift_latch_ ? 13 : 12] = true;
    if (drag_ && (drag_->kind == panel::Hit::Button || drag_->kind == panel::Hit::Key)) held_[drag_->index] = true;
    for (unsigned c = 0; c < panel::CONTROLS; ++c) {
        if (held_[c] == sent_[c]) continue;
        sent_[c] = held_[c];
        if (c >= 14 && held_[c]) {
            bool mouse = drag_ && drag_->kind == panel::Hit::Key && drag_->index == c;
            send(Action::velocity(mouse ? click_vel_ : 100));
        }
        send(Action::key(uint8_t(c), held_[c] ? 1 : 0));
    }

    if (w.pressed(Key::F4)) err_text("F4: give the firmware on the command line here (--fwsc FILE)");
    // Panel order: SELECT 0, PRESETS 1, ALGORITHM 2.
    if (w.pressed(Key::Left)) click(0, -1);
    if (w.pressed(Key::Right)) click(0, +1);
    if (w.pressed(Key::Down)) click(1, -1);
    if (w.pressed(Key::Up)) click(1, +1);
    if (w.pressed(Key::Comma)) click(2, -1);
    if (w.pressed(Key::Period)) click(2, +1);
    if (w.pressed(Key::F3)) toggle_record(*rec_.recording, name_);

    for (auto& t : st_.turn) t = t > 1 ? t - 1 : 0;

    // What the emulation thread published.
    {
        std::lock_guard g(rec_.lcd->mutex);
        lcd_ = rec_.lcd->value;
    }
    std::array<float, 41> leds = rec_.leds->copy();
    std::copy(leds.begin(), leds.end(), st_.led.begin());
    if (lcd_.size() < 57600) lcd_.resize(57600, 0);
    st_.lcd = lcd_;
    st_.pressed = held_;
    painter_.draw(frame_, background_, st_, theme_);
    {
        std::lock_guard g(rec_.recording->mutex);
        if (rec_.recording->value) {
            uint64_t n = rec_.recording->value->frames();
            std::string timer = fmt::format("REC {}:{:02}", n / 2646000, (n / 44100) % 60);
            panel::text(frame_, timer, 2, 0xFF5050, 1190, 12);
            painter_.overdrawn(panel::text_box(timer, 2, 1190, 12));
        }
    }
    fit_.window_w = panel::WIDTH;
    fit_.window_h = panel::HEIGHT;
    if (!w.show(frame_, panel::WIDTH, panel::HEIGHT, panel::WIDTH)) return false;

    if (now_ns - last_title_ns_ >= TITLE_EVERY_NS) {
        w.set_title(fmt::format("ZT-9 · {} — {}", name_, rec_.status->copy()));
        last_title_ns_ = now_ns;
    }
    return true;
}

void run_zt9_window(window::Window& w, Zt9Loop& loop) {
    err_text("mouse: click/drag the keys (lower = harder; drag down on a held key = aftertouch), click buttons, "
             "drag or scroll the knobs (MASTER = volume)");
    err_text("keys: A W S E D F T G Y H U J K O L P ; ' = C4..F5, Z/X OCT, Space PLAY, Shift+Space REC, 1..0 buttons, "
             "arrows and , . for SELECT/PRESETS/ALGORITHM; F3 records a WAV (to Music/zt9-emu); F4 another firmware; "
             "Esc quits");
    auto now = [] {
        return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    };
    while (w.is_open() && !w.down(Key::Escape))
        if (!loop.frame(w, now())) break;
}

}  // namespace zt9::live
