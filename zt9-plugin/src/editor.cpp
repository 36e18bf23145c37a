#include "editor.hpp"

#include "zt9/panel/draw.hpp"
#include "zt9/panel/panel.hpp"
#include "zt9/panel/panel_kpx.hpp"
#include "zt9/panel/theme.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zt9::plugin::editor {

namespace {

namespace pn = zt9::panel;
namespace kpx = zt9::panel_kpx;

constexpr uint32_t PANEL_FILL = 0x18191B;  // (24, 25, 27)
constexpr uint32_t BAR_TOP = 0x34363A, BAR_BOTTOM = 0x2A2C30;
constexpr uint32_t TEXT = 0xE6E6E6, TEXT_DIM = 0x8A8C90, TEXT_STRONG = 0xFFFFFF;
constexpr float BAR_H = 40.0f, STATUS_H = 26.0f;
constexpr unsigned FONT = 2;  // bar text: 12 pixels a character

float text_width(std::string_view s, unsigned scale = FONT) { return float(s.size() * 6 * scale); }

// The panel font has capitals, digits and a few signs: everything else shows
// as a blank, so texts are folded to what it can draw.
std::string drawable(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            static_cast<unsigned char>(s[i + 2]) == 0xA6) {
            out += "...";
            i += 2;
        } else if (c >= 0x80) {
            // a multi-byte character: one blank for it
            while (i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) ++i;
            out += ' ';
        } else {
            out += char(std::toupper(c));
        }
    }
    return out;
}

// Left-aligned text at (x, y) on the window frame.
void label(pn::Frame f, std::string_view s, float x, float y, uint32_t colour) {
    std::string t = drawable(s);
    pn::text(f, t, FONT, colour, x + text_width(t) / 2.0f - float(FONT) / 2.0f, y);
}

struct Button {
    Rect r;
    bool enabled = true;
    bool clicked = false;
};

// An immediate-mode button: drawn, and clicked when the press and release both
// fall inside it while it is enabled.
Button button(pn::Frame f, const Input& in, float x, float y, std::string_view text, bool enabled,
              std::optional<std::pair<float, float>>& pressed_at) {
    Button b;
    std::string t = drawable(text);
    b.r = {x, y, text_width(t) + 20.0f, 26.0f};
    b.enabled = enabled;
    bool hover = in.pos && b.r.contains(in.pos->first, in.pos->second);
    uint32_t top = enabled ? (hover ? 0x5A5E66 : 0x4A4D54) : 0x3A3C40;
    uint32_t bottom = enabled ? (hover ? 0x4A4E56 : 0x3C3F45) : 0x333538;
    pn::rrect(f, 0x1E1F22, 0x1E1F22, b.r.x - 1, b.r.y - 1, b.r.w + 2, b.r.h + 2, 6.0f);
    pn::rrect(f, top, bottom, b.r.x, b.r.y, b.r.w, b.r.h, 5.0f);
    label(f, t, b.r.x + 10.0f, b.r.y + 6.0f, enabled ? TEXT : TEXT_DIM);
    if (enabled && in.up && hover && pressed_at && b.r.contains(pressed_at->first, pressed_at->second))
        b.clicked = true;
    return b;
}

void fill(std::vector<uint32_t>& out, unsigned width, Rect r, uint32_t colour) {
    int x0 = std::max(0, int(r.x)), x1 = std::min(int(width), int(r.x + r.w));
    int rows = int(out.size() / width);
    int y0 = std::max(0, int(r.y)), y1 = std::min(rows, int(r.y + r.h));
    for (int y = y0; y < y1; ++y)
        if (x1 > x0) pn::fill_span(out.data() + std::size_t(y) * width + std::size_t(x0), std::size_t(x1 - x0), colour);
}

bool is_key(bool kpx_board, int i) { return kpx_board ? (i >= 0 && i <= 36) : (i >= 14 && i <= 40); }

}  // namespace

Rect place(Rect area, unsigned panel_w, unsigned panel_h) {
    float s = std::min(area.w / float(panel_w), area.h / float(panel_h));
    float w = float(panel_w) * s, h = float(panel_h) * s;
    return {area.x + (area.w - w) / 2.0f, area.y + (area.h - h) / 2.0f, w, h};
}

std::string status_line(const std::string& message, const std::optional<std::string>& machine_status,
                        const Seen& s) {
    if (!message.empty()) return message;
    if (machine_status && (!s.running || s.halted)) return *machine_status;
    if (!s.running) return "Open a .fwsc firmware or shared .zt9save to start";
    if (s.halted) return "The firmware stopped: an instruction the emulator does not know";
    std::string late = s.late > 0 ? fmt::format(", {} frames late in the last second", s.late) : "";
    if (s.speed > 0.0f) return fmt::format("could run {:.1f}x real time{}", s.speed, late);
    return fmt::format("starting{}", late);
}

std::string record_label(bool recording, uint64_t frames) {
    if (!recording) return "\u25CF Record";
    return fmt::format("\u25A0 Stop  {}:{:02}", frames / 2646000, (frames / 44100) % 60);
}

uint32_t velocity(float x) {
    if (!std::isfinite(x)) x = 0.5f;
    x = std::clamp(x, 0.0f, 1.0f);
    float t = std::exp(11.289782f - 3.688879f * x);
    if (!(t > 0.0f)) return 0;
    if (t >= 4294967295.0f) return 4294967295u;
    return uint32_t(t);
}

Editor::Editor(std::shared_ptr<Zt9Params> params, engine::Link link)
    : params_(std::move(params)), link_(std::move(link)) {}

void Editor::send(engine::Cmd c) {
    if (link_.commands) link_.commands->send(std::move(c));
}

void Editor::set_master(double v) { params_->set(Param::Master, std::clamp(v, 0.0, 1.0)); }

void Editor::frame_step(const Input& in, std::vector<uint32_t>& out, unsigned width, unsigned height,
                        Instant now) {
    out.assign(std::size_t(width) * height, PANEL_FILL);
    if (width == 0 || height == 0) return;

    // 1. What the machine thread shows.
    if (link_.shared) {
        std::lock_guard lock(link_.shared->mutex);
        const engine::Shared& s = *link_.shared;
        std::copy(s.screen.begin(), s.screen.end(), seen_.screen.begin());
        seen_.leds = s.leds;
        seen_.kpx_state = s.kpx_state;
        seen_.kpx = s.kpx;
        seen_.running = s.running;
        seen_.halted = s.halted;
        seen_.speed = s.speed;
        seen_.late = s.late;
    }
    {
        std::lock_guard lock(params_->status.mutex);
        machine_status_ = params_->status.value;
    }

    // 2. The static background of the running board.
    if (ui.base.empty() || ui.base_is_kpx != seen_.kpx) {
        ui.base = seen_.kpx ? kpx::base() : pn::base(pn::THEMES[0].theme);
        ui.base_is_kpx = seen_.kpx;
        ui.frame.assign(ui.base.size(), 0);
        ui.drag.reset();
        ui.pressed.fill(false);
    }

    // 3. The top bar and status line, then the panel below them.
    top_bar(in, out, width, now);
    Rect area{0.0f, BAR_H + STATUS_H, float(width), std::max(0.0f, float(height) - BAR_H - STATUS_H)};
    panel_rect_ = place(area, seen_.kpx ? kpx::WIDTH : pn::WIDTH, seen_.kpx ? kpx::HEIGHT : pn::HEIGHT);
    scale_ = panel_rect_.w / float(seen_.kpx ? kpx::WIDTH : pn::WIDTH);
    panel_input(in);
    draw_panel(out, width, height);
}

void Editor::top_bar(const Input& in, std::vector<uint32_t>& out, unsigned width, Instant now) {
    static thread_local std::optional<std::pair<float, float>> pressed_at;
    if (in.down) pressed_at = in.pos;

    pn::CANVAS_W = width;
    pn::Frame f(out);
    pn::rrect(f, BAR_TOP, BAR_BOTTOM, 0, 0, float(width), BAR_H, 0.0f);
    fill(out, width, {0, BAR_H - 1, float(width), 1}, 0x111214);
    fill(out, width, {0, BAR_H, float(width), STATUS_H}, 0x222326);
    fill(out, width, {0, BAR_H + STATUS_H - 1, float(width), 1}, 0x111214);

    if (ui.message_until && now >= *ui.message_until) {
        ui.message.clear();
        ui.message_until.reset();
    }

    std::string fw_name;
    bool has_package = false;
    {
        std::lock_guard lock(params_->firmware.mutex);
        fw_name = params_->firmware.value.name;
        has_package = params_->firmware.value.pkg && !params_->firmware.value.pkg->empty();
    }

    float x = 10.0f;
    const float y = 7.0f;
    // A file job's answer: a success shows for 3 s, a failure until replaced.
    if (ui.job) {
        if (auto a = ui.job->take()) {
            ui.message = a->text;
            ui.message_until = a->ok ? std::optional<Instant>(now + std::chrono::seconds(3)) : std::nullopt;
            ui.job.reset();
        }
    }
    const bool idle = !ui.dialog && !ui.job;
    auto ask = [&](FileKind kind) {
        auto slot = std::make_shared<DialogSlot>();
        ui.dialog = std::pair{kind, slot};
        picker(kind, default_name(fw_name), slot);
    };
    Button load = button(f, in, x, y, "Load firmware / save\u2026", idle, pressed_at);
    if (load.clicked) ask(FileKind::Load);
    x += load.r.w + 8.0f;
    Button exp = button(f, in, x, y, "Export save\u2026", idle && has_package, pressed_at);
    if (exp.clicked) ask(FileKind::Export);
    if (ui.dialog) {
        if (auto a = ui.dialog->second->take()) {
            FileKind kind = ui.dialog->first;
            ui.dialog.reset();
            if (*a) {
                ui.message = kind == FileKind::Export ? "Exporting live flash\u2026" : "Loading save\u2026";
                ui.message_until.reset();
                ui.job = file_job(kind, **a, params_, link_);
            }
        }
    }
    x += exp.r.w + 14.0f;
    std::string shown = fw_name.empty() ? "no firmware" : fw_name;
    if (shown.size() > 24) shown = shown.substr(0, 23) + "\u2026";
    label(f, shown, x, y + 6.0f, fw_name.empty() ? TEXT_DIM : TEXT_STRONG);
    x += text_width(drawable(shown)) + 14.0f;
    fill(out, width, {x, 8.0f, 1.0f, BAR_H - 16.0f}, 0x55585E);
    x += 12.0f;

    bool recording = false;
    uint64_t frames = 0;
    {
        std::lock_guard lock(params_->rec_view.mutex);
        RecView& r = params_->rec_view.value;
        recording = r.path.has_value();
        frames = r.frames;
        if (r.note) {
            ui.message = *r.note;
            ui.message_until = now + std::chrono::seconds(4);
            r.note.reset();
        }
    }
    Button rb = button(f, in, x, y, record_label(recording, frames), seen_.running, pressed_at);
    // The sign before the text, which the panel font has no glyph for.
    uint32_t sign = seen_.running ? 0xE04848 : 0x7A4A4A;
    if (recording)
        pn::rrect(f, sign, sign, rb.r.x + 11, rb.r.y + 8, 10, 10, 1.0f);
    else
        pn::disc(f, rb.r.x + 16, rb.r.y + 13, 5.0f, sign);
    if (rb.clicked) send(engine::Record{});

    // The status line.
    std::string status = status_line(ui.message, machine_status_, seen_);
    label(f, status, 10.0f, BAR_H + 6.0f, ui.message.empty() ? TEXT_DIM : TEXT);

    if (in.up) pressed_at.reset();
}

void Editor::press(float px, float py) {
    const bool k = seen_.kpx;
    int id = -1;
    float depth = 0.5f;
    if (k) {
        if (auto h = kpx::hit(px, py)) {
            switch (h->kind) {
            case kpx::Hit::Knob: id = h->index; break;
            case kpx::Hit::Pad: id = 200 + h->index; break;
            case kpx::Hit::Fader: id = 300 + h->index; break;
            case kpx::Hit::Pitch: id = 400; break;
            case kpx::Hit::Mod: id = 401; break;
            case kpx::Hit::Button: id = 100 + h->index; break;
            case kpx::Hit::Key: id = 100 + h->index; depth = h->depth; break;
            }
        }
    } else if (auto h = pn::hit(px, py)) {
        switch (h->kind) {
        case pn::Hit::Enc: id = h->index; break;
        case pn::Hit::Master: id = 7; break;
        case pn::Hit::Button:
        case pn::Hit::Key: id = 100 + h->index; break;
        }
    }
    int held = -1;
    if (id >= 100 && id < 164) {
        int i = id - 100;
        if (k && i < 37) send(engine::Strike{velocity(depth)});
        if (!ui.pressed[std::size_t(i)]) {
            ui.pressed[std::size_t(i)] = true;
            send(engine::Key{true, uint8_t(i)});
        }
        held = i;
    } else if (id >= 200) {
        slide(id, py);
    }
    ui.drag = Drag{id, py, 0.0f, held};
}

void Editor::slide(int id, float py) {
    int index;
    double v;
    if (id >= 200 && id < 216) {
        index = id - 200;
        v = 700;
    } else if (id >= 300 && id < 304) {
        index = 16 + (id - 300);
        v = (1.0 - std::clamp((py - 84.0) / 240.0, 0.0, 1.0)) * 1023.0;
    } else if (id == 400 || id == 401) {
        double t = std::clamp((py - 70.0) / 214.0, 0.0, 1.0);
        index = id == 400 ? 20 : 21;
        v = id == 400 ? 640.0 - 195.0 * t : 474.0 + 155.0 * t;
    } else {
        return;
    }
    uint16_t value = uint16_t(std::clamp(std::round(v), 0.0, 65535.0));
    if (ui.analog[std::size_t(index)] == value) return;
    ui.analog[std::size_t(index)] = value;
    send(engine::Pot{value, uint8_t(index)});
}

void Editor::panel_input(const Input& in) {
    const bool k = seen_.kpx;
    std::optional<std::pair<float, float>> p;
    if (in.pos && scale_ > 0.0f)
        p = std::pair{(in.pos->first - panel_rect_.x) / scale_, (in.pos->second - panel_rect_.y) / scale_};
    const bool over = in.pos && panel_rect_.contains(in.pos->first, in.pos->second);

    if (in.down && over && p) press(p->first, p->second);

    if (ui.drag && p && !in.down) {
        Drag& d = *ui.drag;
        const float y = p->second;
        if (d.id >= 100 && d.id < 164 && d.held >= 0 && is_key(k, d.held)) {
            int other = -1;
            float depth = 0.5f;
            if (k) {
                if (auto h = kpx::hit(p->first, y); h && h->kind == kpx::Hit::Key) other = h->index, depth = h->depth;
            } else if (auto h = pn::hit(p->first, y); h && h->kind == pn::Hit::Key) {
                other = h->index;
            }
            if (other >= 0 && other != d.held && is_key(k, other)) {
                if (ui.pressed[std::size_t(d.held)]) {
                    ui.pressed[std::size_t(d.held)] = false;
                    send(engine::Key{false, uint8_t(d.held)});
                }
                if (k) send(engine::Strike{velocity(depth)});
                if (!ui.pressed[std::size_t(other)]) {
                    ui.pressed[std::size_t(other)] = true;
                    send(engine::Key{true, uint8_t(other)});
                }
                d.held = other;
            }
        } else if (d.id >= 0 && d.id < (k ? 8 : 7)) {
            float dy = (d.last_y - y) + d.remainder;
            int steps = int(dy / 12.0f);
            d.remainder = dy - 12.0f * float(steps);
            if (steps != 0) {
                ui.turns[std::size_t(d.id)] += steps;
                ui.highlight[std::size_t(d.id)] = 10;
                uint8_t number = k ? uint8_t(d.id) : pn::encoders()[std::size_t(d.id)].number;
                send(engine::Encoder{steps, number});
            }
        } else if (!k && d.id == 7) {
            set_master(params_->get(Param::Master) + double(d.last_y - y) * 4.0 / 1023.0);
            ui.highlight[7] = 10;
        } else if (k && d.id >= 300) {
            slide(d.id, y);
        }
        d.last_y = y;
    }

    if (in.up && ui.drag) {
        Drag d = *ui.drag;
        ui.drag.reset();
        if (d.held >= 0 && d.held < 64 && ui.pressed[std::size_t(d.held)]) {
            ui.pressed[std::size_t(d.held)] = false;
            send(engine::Key{false, uint8_t(d.held)});
        }
        if (k && d.id >= 200 && d.id < 216 && ui.analog[std::size_t(d.id - 200)] != 0) {
            ui.analog[std::size_t(d.id - 200)] = 0;
            send(engine::Pot{0, uint8_t(d.id - 200)});
        } else if (k && d.id == 400 && ui.analog[20] != 535) {
            ui.analog[20] = 535;
            send(engine::Pot{535, 20});
        }
    }

    if (in.scroll != 0.0f && over && p) {
        if (!k) {
            auto h = pn::hit(p->first, p->second);
            if (h && h->kind == pn::Hit::Master) {
                set_master(params_->get(Param::Master) + double(in.scroll) * 0.5 / 1023.0);
            } else if (h && h->kind == pn::Hit::Enc) {
                ui.wheel += in.scroll;
                auto step = [&](int s) {
                    ui.turns[h->index] += s;
                    ui.highlight[h->index] = 10;
                    send(engine::Encoder{s, pn::encoders()[h->index].number});
                };
                while (ui.wheel >= 40.0f) ui.wheel -= 40.0f, step(1);
                while (ui.wheel <= -40.0f) ui.wheel += 40.0f, step(-1);
            }
        } else if (auto h = kpx::hit(p->first, p->second)) {
            if (h->kind == kpx::Hit::Knob) {
                ui.wheel += in.scroll;
                auto step = [&](int s) {
                    ui.turns[h->index] += s;
                    ui.highlight[h->index] = 10;
                    send(engine::Encoder{s, h->index});
                };
                while (ui.wheel >= 40.0f) ui.wheel -= 40.0f, step(1);
                while (ui.wheel <= -40.0f) ui.wheel += 40.0f, step(-1);
            } else if (h->kind == kpx::Hit::Fader) {
                std::size_t i = 16 + h->index;
                uint16_t v = uint16_t(std::clamp(float(ui.analog[i]) + 2.0f * in.scroll, 0.0f, 1023.0f));
                if (v != ui.analog[i]) {
                    ui.analog[i] = v;
                    send(engine::Pot{v, uint8_t(i)});
                }
            }
        }
    }
}

void Editor::draw_panel(std::vector<uint32_t>& out, unsigned width, unsigned height) {
    const bool k = seen_.kpx;
    const unsigned pw = k ? kpx::WIDTH : pn::WIDTH, ph = k ? kpx::HEIGHT : pn::HEIGHT;
    if (k) {
        kpx::State s;
        s.lcd = seen_.screen;
        std::copy_n(ui.turns.begin(), 8, s.knob_pos.begin());
        std::copy_n(ui.highlight.begin(), 8, s.turn.begin());
        s.pressed = ui.pressed;
        std::copy_n(seen_.leds.begin(), 19, s.led.begin());
        s.pad_rgb = seen_.kpx_state;
        std::copy_n(ui.analog.begin(), 16, s.pad_level.begin());
        std::copy_n(ui.analog.begin() + 16, 4, s.fader.begin());
        s.pitch = ui.analog[20];
        s.mod_wheel = ui.analog[21];
        kpx::draw(ui.frame, ui.base, s);
    } else {
        pn::State s;
        s.lcd = seen_.screen;
        std::copy_n(ui.turns.begin(), 7, s.enc.begin());
        for (std::size_t i = 0; i < pn::CONTROLS; ++i) s.pressed[i] = ui.pressed[i];
        s.led = seen_.leds;
        std::copy_n(ui.highlight.begin(), 8, s.turn.begin());
        s.master = uint16_t(std::lround(std::clamp(params_->get(Param::Master), 0.0, 1.0) * 1023.0));
        pn::draw(ui.frame, ui.base, s, pn::THEMES[0].theme);
    }
    for (auto& h : ui.highlight)
        if (h > 0) --h;

    // The panel scaled into its rectangle, bilinear.
    const int x0 = std::max(0, int(std::lround(panel_rect_.x))), y0 = std::max(0, int(std::lround(panel_rect_.y)));
    const int x1 = std::min(int(width), int(std::lround(panel_rect_.x + panel_rect_.w)));
    const int y1 = std::min(int(height), int(std::lround(panel_rect_.y + panel_rect_.h)));
    if (x1 <= x0 || y1 <= y0 || scale_ <= 0.0f) return;
    const float inv = 1.0f / scale_;
    const std::size_t cols = std::size_t(x1 - x0);
    xmap_.resize(cols);
    for (std::size_t c = 0; c < cols; ++c) {
        float sx = std::clamp((float(c) + 0.5f) * inv - 0.5f, 0.0f, float(pw - 1));
        uint32_t ix = std::min(uint32_t(sx), pw - 2);
        uint32_t w = uint32_t(std::clamp((sx - float(ix)) * 256.0f, 0.0f, 256.0f));
        xmap_[c] = ix << 9 | w;
    }
    auto lerp = [](uint32_t a, uint32_t b, uint32_t w) {
        uint32_t rb = ((a & 0xFF00FF) * (256 - w) + (b & 0xFF00FF) * w) >> 8 & 0xFF00FF;
        uint32_t g = ((a & 0x00FF00) * (256 - w) + (b & 0x00FF00) * w) >> 8 & 0x00FF00;
        return rb | g;
    };
    for (int y = y0; y < y1; ++y) {
        float sy = std::clamp((float(y - y0) + 0.5f) * inv - 0.5f, 0.0f, float(ph - 1));
        uint32_t iy = std::min(uint32_t(sy), ph - 2);
        uint32_t wy = uint32_t(std::clamp((sy - float(iy)) * 256.0f, 0.0f, 256.0f));
        const uint32_t* r0 = ui.frame.data() + std::size_t(iy) * pw;
        const uint32_t* r1 = r0 + pw;
        uint32_t* o = out.data() + std::size_t(y) * width + std::size_t(x0);
        for (std::size_t c = 0; c < cols; ++c) {
            uint32_t ix = xmap_[c] >> 9, wx = xmap_[c] & 511;
            uint32_t top = lerp(r0[ix], r0[ix + 1], wx), bottom = lerp(r1[ix], r1[ix + 1], wx);
            o[c] = lerp(top, bottom, wy);
        }
    }
}

}  // namespace zt9::plugin::editor
