/*
 * Builds one window image per call of `frame_step` and turns the pointer input of that frame into
 * commands and parameter edits. Each frame first copies the machine's state under its mutex, then
 * lays out the bars from top to bottom, gives the panel what height is left, handles the pointer
 * there and draws. The order matters: each row's position comes from the one above, and the panel
 * rectangle must be known before a click can be mapped to a control. What the pointer does is kept
 * in `ui`, so the picture follows at once, while the firmware gets it through `send` and the host
 * through `edit`. File dialogs and file jobs answer through slots that are polled once a frame.
 */
#include "editor.hpp"

#include "zt9/panel/draw.hpp"
#include "zt9/panel/labels.hpp"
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

// Colours are 0x00RRGGBB, the format of the window's pixels.
constexpr uint32_t PANEL_FILL = 0x18191B;  // (24, 25, 27)
constexpr uint32_t BAR_TOP = 0x34363A, BAR_BOTTOM = 0x2A2C30, ROW_TOP = 0x2E3034, ROW_BOTTOM = 0x27292C;
constexpr uint32_t TEXT = 0xE6E6E6, TEXT_DIM = 0x8A8C90, TEXT_STRONG = 0xFFFFFF;
constexpr float LINE_H = 40.0f, STATUS_H = 26.0f;
constexpr float PT = 1.5f;  // window pixels to a point of the widths the controls are given

// The hover texts for the clock, the lead and the keys are given to both the caption and its menu,
// so either one explains the control.
constexpr char CLOCK_HOVER[] =
    "The emulated ZT-9's clock, 240 MHz as on the chip. Lower it if this computer can't keep up with a heavy "
    "firmware (\"frames late\"); raise it if a firmware runs out of time. Changing it restarts the firmware";
constexpr char LEAD_HOVER[] =
    "How far ahead of the host the firmware runs, beyond one host block: a note you play waits this long, plus the "
    "host's own buffers, before it sounds. 23 ms is room for any firmware; try less, and go back up if \"frames "
    "late\" appear in the status bar. An AU host learns the new latency when the plugin is loaded again";
constexpr char CONTROLLER_HOVER[] =
    "A MIDI controller as the ZT-9's panel: its pads hold the buttons, its knobs turn the encoders, its keys press "
    "the panel's keys (or go to the firmware's MIDI IN). Profiles are JSON; yours are saved in your settings "
    "folder's zt9-emu\\controllers";
constexpr char KEYS_HOVER[] =
    "Panel keys: your keys press the ZT-9's keys (every firmware, every layer). MIDI IN: they play the firmware "
    "over MIDI, with your keyboard's range. Auto: MIDI IN, but the panel's keys while a function button (FX..SEQ) "
    "is held";
constexpr char LEARN_HOVER[] =
    "Click a knob, button or key on the panel, then move or press a control of your controller. A key: press the "
    "note that should play it";
constexpr char OFF_ENTRY[] = "Off (MIDI IN only)";

// The menus' orders of the enumerations' indices.
constexpr std::array<uint32_t, 5> CLOCK_ORDER = {3, 4, 0, 1, 2};  // 120, 160, 240, 320, 400 MHz
// A menu answers with a position in this list, not with the parameter's value: the first entry
// stands for value 2, the last for value 0.
constexpr std::array<uint32_t, 3> LEAD_ORDER = {2, 1, 0};         // 6, 12, 23 ms

// Tells the keys, which a drag can slide across, from the buttons, which stay held until release.
// The KPX board numbers its keys 0 to 36 and its buttons after them; the other board has its
// buttons at 0 to 13 and its keys at 14 to 40.
bool is_key(bool kpx_board, int i) { return kpx_board ? (i >= 0 && i <= 36) : (i >= 14 && i <= 40); }

}  // namespace

// The smaller of the two ratios wins, so that neither side overflows. A 1000 x 500 panel in a 900
// x 600 area gets the scale min(0.9, 1.2) = 0.9, becomes 900 x 450 and leaves 75 pixels above and
// below. An area without height gives scale 0, which the users of `scale_` check for.
Rect place(Rect area, unsigned panel_w, unsigned panel_h) {
    float s = std::min(area.w / float(panel_w), area.h / float(panel_h));
    float w = float(panel_w) * s, h = float(panel_h) * s;
    return {area.x + (area.w - w) / 2.0f, area.y + (area.h - h) / 2.0f, w, h};
}

std::string status_line(const std::string& message, const std::optional<std::string>& machine_status,
                        const Seen& s) {
    if (!message.empty()) return message;
    // The machine's own text counts only while nothing runs or the firmware has halted; during a
    // normal run the speed is shown instead.
    if (machine_status && (!s.running || s.halted)) return *machine_status;
    if (!s.running) return "Open a .fwsc firmware or shared .zt9save to start";
    if (s.halted) return "The firmware stopped: an instruction the emulator does not know";
    // Late frames are added only when there are some: speed 1.84 with 3 late frames reads "could
    // run 1.8x real time, 3 frames late in the last second".
    std::string late = s.late > 0 ? fmt::format(", {} frames late in the last second", s.late) : "";
    if (s.speed > 0.0f) return fmt::format("could run {:.1f}x real time{}", s.speed, late);
    return fmt::format("starting{}", late);
}

// `frames` counts samples at 44.1 kHz, and 2646000 of them make a minute. 3000000 frames are 68
// whole seconds and show as "1:08"; the minutes are not wrapped into hours.
std::string record_label(bool recording, uint64_t frames) {
    if (!recording) return "\u25CF Record";
    return fmt::format("\u25A0 Stop  {}:{:02}", frames / 2646000, (frames / 44100) % 60);
}

// Falls exponentially from about 80000 at the top edge to about 2000 at the bottom, so equal
// distances change the time by equal ratios; the middle gives about 12650. A NaN or infinite `x`
// counts as the middle, because the clamp would let a NaN through to the integer conversion.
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

// Without a command queue in the link the command is dropped, so the editor can also run with no
// engine behind it.
void Editor::send(engine::Cmd c) {
    if (link_.commands) link_.commands->send(std::move(c));
}

// The parameter is set before the host hears of it, and the host is told the value read back from
// `params_`, not the one asked for. Begin and End carry 0.0 and change nothing. Callers must put
// each Value between a Begin and an End.
void Editor::edit(ParamEdit::Kind kind, Param p, double value) {
    if (kind == ParamEdit::Kind::Value) params_->set(p, value);
    if (host_params) host_params(ParamEdit{kind, p, kind == ParamEdit::Kind::Value ? params_->get(p) : 0.0});
}

// A complete change in one go, for controls without a drag: menus, the checkbox and the scroll
// wheel.
void Editor::gesture(Param p, double value) {
    edit(ParamEdit::Kind::Begin, p);
    edit(ParamEdit::Kind::Value, p, value);
    edit(ParamEdit::Kind::End, p);
}

// Sends only the Value part: `press` has sent the Begin, and the release or `end_master_drag`
// sends the End. Values are compared as floats, so a drag pushing against either end of the range
// sends nothing more.
void Editor::set_master(double v) {
    v = std::clamp(v, 0.0, 1.0);
    if (float(v) != float(params_->get(Param::Master))) edit(ParamEdit::Kind::Value, Param::Master, v);
}

// Id 7 is MASTER only on the board that is not the KPX, where the same id is an ordinary knob with
// no parameter gesture. The test reads `ui.base_is_kpx`, the board the drag began on, so call this
// before that field changes.
void Editor::end_master_drag() {
    if (ui.drag && !ui.base_is_kpx && ui.drag->id == 7) edit(ParamEdit::Kind::End, Param::Master);
}

void Editor::reopened() {
    // Gestures begun in the closed window end with it.
    end_master_drag();
    // The channel slider is the other control that can hold a gesture open across frames. Its End
    // has to go out before `active` is cleared, since afterwards nothing tells that it was being
    // dragged.
    if (ui.widgets.active == W_CHANNEL) edit(ParamEdit::Kind::End, Param::Channel);
    ui.drag.reset();
    ui.widgets.active = 0;
    ui.widgets.open_menu = 0;
    ui.widgets.pressed_at.reset();
}

std::optional<Rect> Editor::widget_rect(int id) const {
    for (auto& [i, r] : ui.widgets.placed)
        if (i == id) return r;
    return std::nullopt;
}

void Editor::frame_step(const Input& in, std::vector<uint32_t>& out, unsigned width, unsigned height,
                        Instant now) {
    // The fill reaches the whole window because the centred panel leaves strips at its sides that
    // nothing else paints. It also gives `out` its size, which the drawing below relies on.
    out.assign(std::size_t(width) * height, PANEL_FILL);
    if (width == 0 || height == 0) return;

    // 1. What the machine thread shows.
    if (link_.shared) {
        // Everything is copied in one go under the lock, so the rest of the frame works on one
        // consistent state without holding the mutex while it draws.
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
        // Must come before `ui.base_is_kpx` is updated, as it decides by the old board whether the
        // drag was MASTER's.
        end_master_drag();
        ui.base = seen_.kpx ? kpx::base() : pn::base(pn::THEMES[0].theme);
        ui.base_is_kpx = seen_.kpx;
        // The working frame has the size of the base of the current board, and the scaling in
        // `draw_panel` reads it with that board's width.
        ui.frame.assign(ui.base.size(), 0);
        // Control ids and key numbers mean other things on the other board, so a drag or a pressed
        // key can't be carried over.
        ui.drag.reset();
        ui.pressed.fill(false);
    }

    // 3-5. The top bar with the status line, the controller view, the controller row.
    Widgets w(ui.widgets, out, width, in, now);
    // Runs before the status line is composed, so a message that it sets or clears shows in this
    // same frame.
    top_bar(w, now);
    const float status_y = w.row_bottom();
    fill_rect(out, width, {0, status_y - 1, float(width), 1}, 0x111214);
    fill_rect(out, width, {0, status_y, float(width), STATUS_H}, 0x222326);
    std::string status = status_line(ui.message, machine_status_, seen_);
    std::string shown = drawable(status);
    draw_text(out, width, shown, 2, ui.message.empty() ? TEXT_DIM : TEXT, 10.0f, status_y + 6.0f);
    // Comes after the status line is drawn, so a message set here appears with the next frame. It
    // must come before the controller row and the panel, which use the view it takes.
    intake(now);
    w.row(status_y + STATUS_H, LINE_H, ROW_TOP, ROW_BOTTOM);
    controller_row(w);
    const float top = w.row_bottom();
    fill_rect(out, width, {0, top - 1, float(width), 1}, 0x111214);

    // 6. The device panel in the rest.
    Rect area{0.0f, top, float(width), std::max(0.0f, float(height) - top)};
    // Depends on where the controller row ended. The rectangle and the scale have to be set before
    // `panel_input`, which maps the pointer through them.
    panel_rect_ = place(area, seen_.kpx ? kpx::WIDTH : pn::WIDTH, seen_.kpx ? kpx::HEIGHT : pn::HEIGHT);
    scale_ = panel_rect_.w / float(seen_.kpx ? kpx::WIDTH : pn::WIDTH);
    // A press that a widget took, such as one on an open menu lying over the panel, must not play
    // the control beneath it.
    panel_input(in, w.took_press());
    draw_panel(out, width, height);
    // Open menus and tooltips lie over the panel.
    w.finish();
}

void Editor::top_bar(Widgets& w, Instant now) {
    w.row(0.0f, LINE_H, BAR_TOP, BAR_BOTTOM);

    // A message without an end time stays until another one replaces it.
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

    // A file job's answer: a success shows for 3 s, a failure until replaced.
    if (ui.job) {
        if (auto a = ui.job->take()) {
            ui.message = a->text;
            ui.message_until = a->ok ? std::optional<Instant>(now + std::chrono::seconds(3)) : std::nullopt;
            ui.job.reset();
        }
    }
    // One file operation at a time: both buttons are off from the opening of the dialog until the
    // job's answer has been taken.
    const bool idle = !ui.dialog && !ui.job;
    // The slot is shared with the picker, which may answer in a later frame. It is stored in
    // `ui.dialog` before the picker is called, so an answer given at once is found by the poll
    // below in this same frame.
    auto ask = [&](FileKind kind) {
        auto slot = std::make_shared<DialogSlot>();
        ui.dialog = std::pair{kind, slot};
        picker(kind, default_name(fw_name), slot);
    };
    if (w.button(W_LOAD, "Load firmware / save\u2026", idle, "Open a .fwsc firmware package or a shared .zt9save setup"))
        ask(FileKind::Load);
    if (w.button(W_EXPORT, "Export save\u2026", idle && has_package,
                 "Share the running firmware, patches and settings as a .zt9save file"))
        ask(FileKind::Export);
    if (ui.dialog) {
        // Two levels of optional: an empty outer one means no answer yet, an empty inner one means
        // the dialog was closed without a choice. In the second case the dialog is forgotten and
        // no job starts.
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
    std::string shown = fw_name.empty() ? "no firmware" : fw_name;
    if (shown.size() > 24) shown = shown.substr(0, 23) + "\u2026";
    w.gap(6.0f);
    w.label(shown, fw_name.empty() ? TEXT_DIM : TEXT_STRONG);
    w.separator();

    parameter_controls(w);
    w.separator();

    bool recording = false;
    uint64_t frames = 0;
    {
        // The note is taken out under the lock, so it is shown once and replaces whatever message
        // stood there.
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
    bool rec = w.button(W_RECORD, record_label(recording, frames), seen_.running,
                        "Write the ZT-9's output to a WAV (44.1 kHz, 16-bit) in your Music folder's zt9-emu");
    // The sign before the text, which the font has no glyph for.
    Rect rb = w.last();
    uint32_t sign = seen_.running ? 0xE04848 : 0x7A4A4A;
    // The shapes of `pn` find their rows by this global width. Here they draw into the window and
    // not into the panel's own frame, so it has to be the window's width first; otherwise the sign
    // would be smeared across wrong rows.
    pn::CANVAS_W = w.width();
    if (recording)
        pn::rrect(w.frame(), sign, sign, rb.x + 11, rb.y + 8, 10, 10, 1.0f);
    else
        pn::disc(w.frame(), rb.x + 16, rb.y + 13, 5.0f, sign);
    // The same command goes out for starting and stopping; the label comes from `rec_view`, not
    // from the click.
    if (rec) send(engine::Record{});
}

void Editor::parameter_controls(Widgets& w) {
    // Each label stays on the line of its control, `control_w` wide.
    auto caption = [&](std::string_view text, float control_w, std::string_view hover = {}, int id = 0) {
        w.keep(text_width(text) + 8.0f + control_w);
        w.label(text, TEXT, hover, id);
    };
    caption("MIDI channel", 90.0f * PT);
    double ch = params_->get(Param::Channel);
    SliderMove m = w.slider(W_CHANNEL, 90.0f * PT, ch, 0.0, 16.0,
                            [](double v) { return param_text(Param::Channel, v); });
    // Begin, value and end are handled in this order because one frame can bring more than one of
    // them, and the host must see them as a proper gesture.
    if (m.begin) edit(ParamEdit::Kind::Begin, Param::Channel);
    if (m.value) edit(ParamEdit::Kind::Value, Param::Channel, *m.value);
    if (m.end) edit(ParamEdit::Kind::End, Param::Channel);

    auto enum_menu = [&](int id, float width, Param p, std::span<const uint32_t> order,
                         std::string (*name)(uint32_t), std::string_view hover) {
        // Choosing the entry that is already current makes no gesture, which matters for the CPU
        // clock, where a change restarts the firmware. With the clock's order {3, 4, 0, 1, 2}, the
        // third entry gives position 2 and so value 0, 240 MHz.
        const uint32_t current = uint32_t(std::lround(params_->get(p)));
        std::vector<MenuEntry> entries;
        for (uint32_t i : order) entries.push_back({name(i), i == current, {}});
        if (auto c = w.menu(id, width, name(current), entries, hover); c && order[*c] != current)
            gesture(p, double(order[*c]));
    };
    caption("CPU clock", 90.0f * PT, CLOCK_HOVER, W_CLOCK_LABEL);
    enum_menu(W_CLOCK, 90.0f * PT, Param::Clock, CLOCK_ORDER, clock_name, CLOCK_HOVER);
    caption("Lead", 70.0f * PT, LEAD_HOVER, W_LEAD_LABEL);
    enum_menu(W_LEAD, 70.0f * PT, Param::Lead, LEAD_ORDER, lead_name, LEAD_HOVER);

    // The switch is stored as a number, on from 0.5 up. The checkbox flips `sync` itself, so the
    // gesture carries the new state.
    bool sync = params_->get(Param::Hostsync) >= 0.5;
    if (w.checkbox(W_HOSTSYNC, "Host sync", sync,
                   "Send the host's tempo to the firmware as MIDI clock, with start and stop when the host starts and "
                   "stops"))
        gesture(Param::Hostsync, sync ? 1.0 : 0.0);
}

// Takes over what the controller mapping has published. State such as the held keys is copied each
// frame, the profile only when its version has changed, and the learned profile and the status
// text are taken out so that they are acted on once.
void Editor::intake(Instant now) {
    std::optional<map::Profile> learned;
    std::optional<std::string> status;
    uint32_t labels = 0;
    {
        std::lock_guard lock(params_->map_view.mutex);
        map::MapView& v = params_->map_view.value;
        if (v.version != ui.view_seen) {
            ui.view_seen = v.version;
            ui.profile_view = v.profile;
            // MASTER's bindings are removed from the editor's copy only; the profile in the shared
            // view keeps them.
            if (ui.profile_view) std::erase_if(ui.profile_view->bindings, [](const zt9::map::Binding& b) {
                return b.to.kind == map::Target::Kind::Master;
            });
        }
        keys_mode_ = v.keys_mode;
        learn_ = v.learn;
        held_ = v.held;
        enc_ = v.enc;
        learned = std::move(v.learned);
        // A moved-from optional still counts as holding a value, so without the reset the same
        // profile would be saved again in the next frame. The status below needs it for the same
        // reason.
        v.learned.reset();
        status = std::move(v.status);
        v.status.reset();
        labels = v.labels;
    }
    // `labels` is a counter, not a flag: a difference from the last one seen means the labels are
    // to be switched over.
    if (labels != ui.labels_seen) {
        ui.labels_seen = labels;
        ui.show_labels = !ui.show_labels;
    }
    if (status) {
        ui.message = *status;
        ui.message_until = now + std::chrono::seconds(4);
    }
    // Comes after the status, so if both arrive in one frame the result of the saving is what the
    // user reads.
    if (learned) {
        // Written after the view's mutex is let go.
        auto saved = zt9::map::save_user_in(profile_dir, *learned);
        ui.message = saved ? fmt::format("Learned: saved as {}", learned->name)
                           : fmt::format("Learned, not saved: {}", saved.error());
        ui.message_until = now + std::chrono::seconds(4);
    }
    // Fills the list on the first frame; the rescan button replaces it later.
    if (ui.profiles.empty()) ui.profiles = zt9::map::all_profiles_in(profile_dir).profiles;
}

// An empty `profile` means the controller is switched off, which is a choice too, so `chosen` is
// set either way. The callback runs after the mutex is released, so it may lock the field itself.
// The command comes last because it moves the profile away.
void Editor::choose_profile(std::optional<map::Profile> profile) {
    {
        std::lock_guard lock(params_->controller.mutex);
        params_->controller.value.chosen = true;
        params_->controller.value.profile = profile;
    }
    if (fields_changed) fields_changed();
    map::remember_in(map::last_file_for(profile_dir), profile);
    send(engine::UseProfile{std::move(profile)});
}

void Editor::controller_row(Widgets& w) {
    w.label("Controller", TEXT, CONTROLLER_HOVER, W_CONTROLLER_LABEL);
    const std::string shown = ui.profile_view ? ui.profile_view->name : OFF_ENTRY;
    // The "Off" entry takes position 0, so entry n of the menu is `ui.profiles[n - 1]`.
    std::vector<MenuEntry> entries{{OFF_ENTRY, !ui.profile_view, {}}};
    for (auto& p : ui.profiles) entries.push_back({p.name, p.name == shown && ui.profile_view, p.notes});
    if (auto c = w.menu(W_PROFILE, 170.0f * PT, shown, entries))
        choose_profile(*c == 0 ? std::nullopt : std::optional<map::Profile>(ui.profiles[*c - 1].clone()));

    // The label is only blanks that make room for the sign drawn over it.
    if (w.button(W_RESCAN, "  ", true, "Read the profiles again (after editing a file)", true))
        ui.profiles = zt9::map::all_profiles_in(profile_dir).profiles;
    {
        // The refresh sign: an open ring with an arrowhead.
        Rect r = w.last();
        const float cx = r.x + r.w / 2.0f, cy = r.y + r.h / 2.0f;
        pn::CANVAS_W = w.width();
        // 21 overlapping discs on a circle of radius 6, the angle running clockwise from the top,
        // from 63 to 324 degrees. The gap left at the upper right takes the arrowhead.
        for (int i = 0; i <= 20; ++i) {
            float t = (0.35f + 1.45f * float(i) / 20.0f) * 3.14159265f;
            pn::disc(w.frame(), cx + 6.0f * std::sin(t), cy - 6.0f * std::cos(t), 1.3f, TEXT);
        }
        pn::tri(w.frame(), {cx + 0.5f, cy - 10.0f, cx + 6.5f, cy - 6.0f, cx + 0.5f, cy - 2.0f}, TEXT);
    }

    if (!ui.profile_view) {
        // Nothing to learn into: learning ends with the profile.
        if (ui.learning) {
            ui.learning = false;
            send(engine::Learn{std::nullopt});
        }
        return;
    }
    w.label("Keys", TEXT, KEYS_HOVER, W_KEYS_LABEL);
    static constexpr std::array<const char*, 3> KEY_MODES = {"panel keys", "MIDI IN", "auto"};
    // Limits the index to the table in case the mode has a larger value. The table's order must
    // match the values of `map::KeysMode`, since the chosen position is cast straight back to it.
    const std::size_t mode = std::min<std::size_t>(std::size_t(keys_mode_), 2);
    std::vector<MenuEntry> modes;
    for (std::size_t i = 0; i < KEY_MODES.size(); ++i) modes.push_back({KEY_MODES[i], i == mode, {}});
    if (auto c = w.menu(W_KEYS, 100.0f * PT, KEY_MODES[mode], modes, KEYS_HOVER); c && *c != mode)
        send(engine::SetKeysMode{map::KeysMode(*c)});

    // `ui.learning` is the mode the user switched on, `learn_` the target now waiting for a
    // control. Switching on sends nothing yet: the target follows with a click on the panel,
    // through `learn_press`. Switching off withdraws a waiting target.
    if (w.toggle(W_LEARN, learn_ ? "Learning\u2026" : "Learn", ui.learning, LEARN_HOVER)) {
        if (ui.learning)
            ui.show_labels = true;
        else
            send(engine::Learn{std::nullopt});
    }
    if (learn_) {
        w.label(fmt::format("{}: move a control", learn_->display()), TEXT_STRONG);
        if (w.button(W_UNBIND, "Unbind", true, {}, true)) {
            map::Target t = *learn_;
            if (t.kind == map::Target::Kind::Key) t.kind = map::Target::Kind::Keys;
            send(engine::Unbind{t});
        }
    }
    w.checkbox(W_LABELS, "Labels", ui.show_labels, "Show what each panel control is bound to");
}

// Maps a click, in panel pixels, to one id that the drag and release code reads later: 0 to 7
// knobs (7 is MASTER on the board that is not the KPX), from 100 buttons and keys, from 200 pads,
// from 300 faders, 400 pitch, 401 modulation, -1 nothing.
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
    // A click that picks a learning target must not play the control, so its drag gets id -1 and
    // no held key, and moving or releasing does nothing. MASTER and empty places are no targets
    // and go on as usual.
    if (!k && ui.learning && learn_press(id)) {
        ui.drag = Drag{-1, py, 0.0f, -1};
        return;
    }
    if (!k && id == 7) edit(ParamEdit::Kind::Begin, Param::Master);
    int held = -1;
    // The upper limit matches the 64 entries of `ui.pressed`.
    if (id >= 100 && id < 164) {
        int i = id - 100;
        // The strike time goes out before the key it belongs to. Only the KPX keys, 0 to 36, have
        // one; its buttons don't.
        if (k && i < 37) send(engine::Strike{velocity(depth)});
        if (!ui.pressed[std::size_t(i)]) {
            ui.pressed[std::size_t(i)] = true;
            send(engine::Key{true, uint8_t(i)});
        }
        held = i;
    } else if (id >= 200) {
        slide(id, py);
    }
    // `held` remembers which key this pointer put down, so the release lifts that one.
    ui.drag = Drag{id, py, 0.0f, held};
}

// Covers the seven encoders, the 14 buttons and the 27 keys, with keys counted again from 0: id
// 114 is key 0 and id 140 is key 26. An encoder is named by its `number`, which need not equal its
// place in the list.
bool Editor::learn_press(int id) {
    std::optional<map::Target> t;
    if (id >= 0 && id < 7) t = map::Target::encoder(pn::encoders()[std::size_t(id)].number);
    else if (id >= 100 && id < 114) t = map::Target::button(uint8_t(id - 100));
    else if (id >= 114 && id <= 140) t = map::Target::key(uint8_t(id - 114));
    if (!t) return false;
    send(engine::Learn{t});
    return true;
}

// Turns a pointer height into the raw value of an analog input and sends it only if it changed.
// Inputs 0 to 15 are the pads, 16 to 19 the faders, 20 pitch, 21 modulation.
void Editor::slide(int id, float py) {
    int index;
    double v;
    if (id >= 200 && id < 216) {
        index = id - 200;
        // A pad gets a fixed value wherever it is hit; the release sets it back to 0.
        v = 700;
    } else if (id >= 300 && id < 304) {
        index = 16 + (id - 300);
        // Full at 84 and above, zero at 324 and below: a click at 204 is halfway, 511.5, and
        // rounds to 512.
        v = (1.0 - std::clamp((py - 84.0) / 240.0, 0.0, 1.0)) * 1023.0;
    } else if (id == 400 || id == 401) {
        double t = std::clamp((py - 70.0) / 214.0, 0.0, 1.0);
        index = id == 400 ? 20 : 21;
        // Pitch falls from 640 at the top to 445 at the bottom, while modulation rises from 474 to
        // 629, the value it starts with.
        v = id == 400 ? 640.0 - 195.0 * t : 474.0 + 155.0 * t;
    } else {
        return;
    }
    uint16_t value = uint16_t(std::clamp(std::round(v), 0.0, 65535.0));
    if (ui.analog[std::size_t(index)] == value) return;
    ui.analog[std::size_t(index)] = value;
    send(engine::Pot{value, uint8_t(index)});
}

// Handles press, drag, release and scroll in that order, so a press and release that arrive in the
// same frame still send the key down and then up.
void Editor::panel_input(const Input& in, bool taken) {
    const bool k = seen_.kpx;
    std::optional<std::pair<float, float>> p;
    if (in.pos && scale_ > 0.0f)
        p = std::pair{(in.pos->first - panel_rect_.x) / scale_, (in.pos->second - panel_rect_.y) / scale_};
    const bool over = in.pos && panel_rect_.contains(in.pos->first, in.pos->second);

    if (in.down && over && p && !taken) press(p->first, p->second);

    // A drag goes on outside the panel's rectangle, since only the press and the scroll ask for
    // `over`. The frame of the press itself is left out.
    if (ui.drag && p && !in.down) {
        Drag& d = *ui.drag;
        const float y = p->second;
        // Sliding from key to key: the old key is released before the new one goes down, and
        // between keys the last one stays held. The test uses `held`, not only the id, because the
        // id remains that of the first key.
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
            // One step per 12 panel pixels, upwards positive; the rest is kept so that slow drags
            // still add up. Moving up 30 pixels gives 2 steps and leaves 6, and 6 more make the
            // next step. The conversion cuts towards zero, so downward drags behave the same.
            int steps = int(dy / 12.0f);
            d.remainder = dy - 12.0f * float(steps);
            if (steps != 0) {
                ui.turns[std::size_t(d.id)] += steps;
                ui.highlight[std::size_t(d.id)] = 10;
                uint8_t number = k ? uint8_t(d.id) : pn::encoders()[std::size_t(d.id)].number;
                send(engine::Encoder{steps, number});
            }
        } else if (!k && d.id == 7) {
            // Four units of 1023 per pixel, so the full range takes about 256 panel pixels.
            set_master(params_->get(Param::Master) + double(d.last_y - y) * 4.0 / 1023.0);
            ui.highlight[7] = 10;
        } else if (k && d.id >= 300) {
            // Pads, at 200 to 215, are left out: their value doesn't depend on the height.
            slide(d.id, y);
        }
        d.last_y = y;
    }

    if (in.up && ui.drag) {
        // Copied because the drag is cleared before its parts are used.
        Drag d = *ui.drag;
        ui.drag.reset();
        if (d.held >= 0 && d.held < 64 && ui.pressed[std::size_t(d.held)]) {
            ui.pressed[std::size_t(d.held)] = false;
            send(engine::Key{false, uint8_t(d.held)});
        }
        // Pads fall back to 0 and pitch springs back to its rest value 535; faders and modulation
        // stay where they were left.
        if (k && d.id >= 200 && d.id < 216 && ui.analog[std::size_t(d.id - 200)] != 0) {
            ui.analog[std::size_t(d.id - 200)] = 0;
            send(engine::Pot{0, uint8_t(d.id - 200)});
        } else if (k && d.id == 400 && ui.analog[20] != 535) {
            ui.analog[20] = 535;
            send(engine::Pot{535, 20});
        } else if (!k && d.id == 7) {
            // Closes the gesture that `press` began for MASTER.
            edit(ParamEdit::Kind::End, Param::Master);
        }
    }

    if (in.scroll != 0.0f && over && p) {
        if (!k) {
            auto h = pn::hit(p->first, p->second);
            if (h && h->kind == pn::Hit::Master) {
                gesture(Param::Master, std::clamp(params_->get(Param::Master) + double(in.scroll) * 0.5 / 1023.0, 0.0, 1.0));
            } else if (h && h->kind == pn::Hit::Enc) {
                // 40 units of scroll make one step and the rest waits in `ui.wheel`: a scroll of
                // 100 from zero gives two steps and leaves 20.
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
                // The faders follow the 16 pads in `ui.analog`, and the same index names the input
                // in the command.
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
        // The pointer's turns and those of the MIDI controller are counted apart and added only
        // for the picture.
        for (std::size_t i = 0; i < 7; ++i) s.enc[i] = ui.turns[i] + enc_[i];
        // A control shows as pressed if either the pointer or the MIDI controller holds it; the
        // size check guards the shorter array.
        for (std::size_t i = 0; i < pn::CONTROLS; ++i) s.pressed[i] = ui.pressed[i] || (i < held_.size() && held_[i]);
        s.led = seen_.leds;
        std::copy_n(ui.highlight.begin(), 8, s.turn.begin());
        s.master = uint16_t(std::lround(std::clamp(params_->get(Param::Master), 0.0, 1.0) * 1023.0));
        pn::draw(ui.frame, ui.base, s, pn::THEMES[0].theme);
        if (ui.show_labels && ui.profile_view) zt9::labels::draw(ui.frame, *ui.profile_view, learn_);
    }
    // A turn sets the mark to 10 and each drawn frame takes one off, so a knob stays highlighted
    // for ten frames after its last step.
    for (auto& h : ui.highlight)
        if (h > 0) --h;

    // The panel scaled into its rectangle, bilinear.
    const int x0 = std::max(0, int(std::lround(panel_rect_.x))), y0 = std::max(0, int(std::lround(panel_rect_.y)));
    // The right and lower edges are clipped to the window, so the loops below can write without
    // checking each pixel.
    const int x1 = std::min(int(width), int(std::lround(panel_rect_.x + panel_rect_.w)));
    const int y1 = std::min(int(height), int(std::lround(panel_rect_.y + panel_rect_.h)));
    if (x1 <= x0 || y1 <= y0 || scale_ <= 0.0f) return;
    const float inv = 1.0f / scale_;
    const std::size_t cols = std::size_t(x1 - x0);
    xmap_.resize(cols);
    // The columns map the same way in each row, so source column and weight are worked out once.
    // Pixel centres are matched: at scale 2, window column 1 falls on source 0.25, which is column
    // 0 with weight 64 of 256.
    for (std::size_t c = 0; c < cols; ++c) {
        float sx = std::clamp((float(c) + 0.5f) * inv - 0.5f, 0.0f, float(pw - 1));
        // Stops one short of the last column because the blend also reads `ix + 1`. The last
        // column itself is reached with weight 256.
        uint32_t ix = std::min(uint32_t(sx), pw - 2);
        uint32_t w = uint32_t(std::clamp((sx - float(ix)) * 256.0f, 0.0f, 256.0f));
        // The weight can be 256, which takes nine bits, hence the shift by 9 and the mask 511 when
        // it is read.
        xmap_[c] = ix << 9 | w;
    }
    // Blends red and blue in one multiplication. The weights add up to 256, so blue's sum stays
    // below red's bits and red's just fits into 32 bits; larger weights would spill from one
    // colour into the next.
    auto lerp = [](uint32_t a, uint32_t b, uint32_t w) {
        uint32_t rb = ((a & 0xFF00FF) * (256 - w) + (b & 0xFF00FF) * w) >> 8 & 0xFF00FF;
        uint32_t g = ((a & 0x00FF00) * (256 - w) + (b & 0x00FF00) * w) >> 8 & 0x00FF00;
        return rb | g;
    };
    for (int y = y0; y < y1; ++y) {
        float sy = std::clamp((float(y - y0) + 0.5f) * inv - 0.5f, 0.0f, float(ph - 1));
        // Limited like the columns, so that the row below, `r1`, still lies inside the frame.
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
