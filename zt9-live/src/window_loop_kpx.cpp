// The KPX-37 window: the panel stretched over a resizable window, played with the mouse and the
// computer keyboard; key velocity goes to the chip as the delay between a key's two contacts.
#include "window_loops.hpp"

#include "report.hpp"

#include "zt9/panel/draw.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zt9::live {

using soc::periph::Action;
using window::Key;

namespace {

constexpr uint16_t PAD_DOWN = 700;
constexpr uint16_t PITCH_REST = 535;
// What kpx_key_delay gives at depth 0.75.
constexpr uint32_t COMPUTER_KEY_DELAY = 5029;

uint16_t nearest(float v) { return uint16_t(std::round(v)); }

constexpr uint8_t PIANO_FIRST = 12;  // C4

}  // namespace

// Runs exponentially from about 80,000 at depth 0 to about 2,000 at depth 1, so equal steps of
// depth divide the delay by equal factors: depth 0.5 gives about 12,649. The shorter the delay,
// the harder the strike.
uint32_t kpx_key_delay(float depth) {
    float d = std::clamp(depth, 0.0f, 1.0f);
    return uint32_t(std::exp(d * -3.688879f + 11.289782f));
}

std::string kpx_title(const std::string& name) { return fmt::format("KPX-37 · {} (emulated)", name); }

KpxLoop::KpxLoop(std::string name, WindowRecords rec) : name_(std::move(name)), rec_(std::move(rec)) {
    st_.pitch = PITCH_REST;
    st_.mod_wheel = 629;
    background_ = panel_kpx::base();
    frame_.assign(background_.size(), 0);
}

void KpxLoop::knob(unsigned k, int dir) {
    send(Action::encoder(uint8_t(k), dir));
    st_.knob_pos[k] += dir;
    st_.turn[k] = 10;
}

// Mouse and wheel come first, then the computer keyboard; the differences go out as actions, and
// only then is the emulation thread's state copied and painted. The input read here arrived during
// the previous show.
bool KpxLoop::frame(window::Window& w, uint64_t now_ns) {
    if (!titled_) {
        titled_ = true;
        last_title_ns_ = now_ns;
    }
    auto [ww, wh] = w.size();
    // A window reported as 0 pixels wide would divide by zero below and give clamp an upper bound
    // under its lower one.
    ww = std::max(ww, 1u);
    wh = std::max(wh, 1u);
    auto [x, y] = w.pointer();
    x = std::clamp(x, 0.0f, float(ww - 1));
    y = std::clamp(y, 0.0f, float(wh - 1));
    float px = x * float(panel_kpx::WIDTH) / float(ww), py = y * float(panel_kpx::HEIGHT) / float(wh);
    bool left = w.left();

    bool held_drag = left && prev_left_;
    if (left && !prev_left_) {
        drag_ = panel_kpx::hit(px, py);
        // A slide along the keyboard changes drag_id_ while drag_ keeps the first hit. For kinds
        // other than keys and buttons the 0 is not read.
        drag_id_ = drag_ && (drag_->kind == panel_kpx::Hit::Key || drag_->kind == panel_kpx::Hit::Button) ? drag_->index : 0;
        remainder_ = 0;
        held_drag = true;
        if (drag_ && drag_->kind == panel_kpx::Hit::Key) {
            send(Action::key_delay(kpx_key_delay(drag_->depth)));
        } else if (drag_ && drag_->kind == panel_kpx::Hit::Pad) {
            // analog_ is indexed by the channel number that is sent: pads from 0, faders from 16.
            // The wheels, channels 20 and 21, keep their values in st_.
            auto& v = analog_[drag_->index];
            if (v != PAD_DOWN) {
                v = PAD_DOWN;
                send(Action::analog(drag_->index, PAD_DOWN));
            }
            held_drag = false;
        }
    }
    if (held_drag) {
        if (drag_) switch (drag_->kind) {
            case panel_kpx::Hit::Knob: {
                unsigned k = drag_->index;
                drag_steps(remainder_, last_y_ - py, [&](int d) { knob(k, d); });
                break;
            }
            case panel_kpx::Hit::Fader: {
                unsigned f = drag_->index;
                // The position is absolute: y 84 gives 1023, y 324 gives 0, and y 204 is halfway
                // at 511.5, which rounds to 512.
                uint16_t v = nearest(std::clamp(1.0f - (py - 84.0f) / 240.0f, 0.0f, 1.0f) * 1023.0f);
                if (v != analog_[16 + f]) {
                    analog_[16 + f] = v;
                    send(Action::analog(uint8_t(16 + f), v));
                }
                break;
            }
            case panel_kpx::Hit::Pitch:
            case panel_kpx::Hit::Mod: {
                // From y 70 down to 284, pitch falls from 640 to 445 while mod rises from 474 to
                // 629. At y 177, t is 0.5 and they give 543 and 552.
                float t = std::clamp((py - 70.0f) / 214.0f, 0.0f, 1.0f);
                bool pitch = drag_->kind == panel_kpx::Hit::Pitch;
                uint16_t v = pitch ? nearest(640.0f - 195.0f * t) : nearest(474.0f + 155.0f * t);
                uint16_t& cur = pitch ? st_.pitch : st_.mod_wheel;
                if (v != cur) {
                    cur = v;
                    send(Action::analog(pitch ? 20 : 21, v));
                }
                break;
            }
            case panel_kpx::Hit::Key: {
                // Moving drag_id_ drops the old key from held_ and adds the new one, so both
                // changes go out in this frame. Off the keys, the last one stays held until the
                // mouse button is let go.
                auto h = panel_kpx::hit(px, py);
                if (h && h->kind == panel_kpx::Hit::Key && h->index != drag_id_) {
                    send(Action::key_delay(kpx_key_delay(h->depth)));
                    drag_id_ = h->index;
                }
                break;
            }
            case panel_kpx::Hit::Pad:
            case panel_kpx::Hit::Button: break;
            }
        last_y_ = py;
    }

    if (auto wheel = w.wheel()) {
        auto h = panel_kpx::hit(px, py);
        if (h && h->kind == panel_kpx::Hit::Knob) {
            // Each knob has its own remainder, so scrolling over one leaves the others' untouched.
            unsigned k = h->index;
            wheel_steps(wheel_rem_[k], wheel->second, [&](int d) { knob(k, d); });
        }
    }

    if (!left) {
        // Must run before drag_ is reset, which tells what was let go. Pitch returns to rest and a
        // pad to 0; mod and the faders stay where they were left.
        if (drag_ && drag_->kind == panel_kpx::Hit::Pitch && st_.pitch != PITCH_REST) {
            st_.pitch = PITCH_REST;
            send(Action::analog(20, PITCH_REST));
        }
        if (drag_ && drag_->kind == panel_kpx::Hit::Pad && analog_[drag_->index] != 0) {
            analog_[drag_->index] = 0;
            send(Action::analog(drag_->index, 0));
        }
        drag_.reset();
    }
    prev_left_ = left;

    latch_shift(w, shift_latch_);

    held_.fill(false);
    pad_keys_.fill(false);
    for (unsigned i = 0; i < PIANO_KEYS.size(); ++i)
        if (w.down(PIANO_KEYS[i])) held_[PIANO_FIRST + i] = true;
    if (w.down(window::letter('Z'))) held_[41] = true;
    if (w.down(window::letter('X'))) held_[42] = true;
    if (w.down(Key::Space)) held_[shift_latch_ ? 54 : 53] = true;
    for (unsigned p = 0; p < 8; ++p) pad_keys_[p] = w.down(window::digit(p + 1));
    bool mouse_holds = drag_ && (drag_->kind == panel_kpx::Hit::Key || drag_->kind == panel_kpx::Hit::Button);
    if (mouse_holds) held_[drag_id_] = true;

    for (unsigned p = 0; p < 8; ++p) {
        // The mouse's pad is skipped, or this loop would send 0 for it in the very frame it was
        // struck. If its digit key is still down when the mouse lets go, the loop sends PAD_DOWN
        // again.
        if (drag_ && drag_->kind == panel_kpx::Hit::Pad && drag_->index == p) continue;
        uint16_t v = pad_keys_[p] ? PAD_DOWN : 0;
        if (v != analog_[p]) {
            analog_[p] = v;
            send(Action::analog(uint8_t(p), v));
        }
    }
    send_changes(held_, sent_, [this](const Action& a) { send(a); }, [&](unsigned c) {
        // A key under the mouse had its delay sent at the press or the slide, and the fixed delay
        // would overwrite it. Controls from KEYS up are buttons and take none.
        bool mouse_key = drag_ && drag_->kind == panel_kpx::Hit::Key && drag_id_ == c;
        if (c < panel_kpx::KEYS && !mouse_key) send(Action::key_delay(COMPUTER_KEY_DELAY));
    });

    arrow_steps(w, [this](unsigned k, int d) { knob(k, d); });
    fade_turns(st_.turn);

    copy_lcd(*rec_.lcd, lcd_);
    std::array<float, 41> leds = rec_.leds->copy();
    // The shared record has 41 levels; this panel takes as many from the front as st_.led holds.
    std::copy_n(leds.begin(), st_.led.size(), st_.led.begin());
    st_.pad_rgb = rec_.pads->copy();
    st_.lcd = lcd_;
    st_.pressed.fill(false);
    std::copy(sent_.begin(), sent_.end(), st_.pressed.begin());
    std::copy_n(analog_.begin(), panel_kpx::PADS, st_.pad_level.begin());
    std::copy_n(analog_.begin() + 16, panel_kpx::FADERS, st_.fader.begin());
    painter_.draw(frame_, background_, st_);
    if (!w.show(frame_, panel_kpx::WIDTH, panel_kpx::HEIGHT, panel_kpx::WIDTH)) return false;

    // The first frame only starts this clock, so the window's opening title stays for one
    // interval.
    if (now_ns - last_title_ns_ >= TITLE_EVERY_NS) {
        w.set_title(fmt::format("KPX-37 · {} — {}", name_, rec_.status->copy()));
        last_title_ns_ = now_ns;
    }
    return true;
}

void run_kpx_window(window::Window& w, KpxLoop& loop) {
    const char* line =
        "KPX-37: click the keys (lower = harder), pads, buttons; drag faders, wheels, knobs. A..' C4..F5, Z/X OCTAVE, "
        "Space SEQ PLAY, Shift+Space SEQ REC, 1..8 pads, arrows K1/K2; Esc quits";
    progress(line);
    run_frames(w, [&](uint64_t now) { return loop.frame(w, now); });
}

}  // namespace zt9::live
