/*
 * Carries MIDI messages from the computer's inputs to the chip and to the window. An input's
 * callback calls route, which sends the bytes on directly or hands the message to Ctl::feed; there
 * the mapper turns it into outputs, and apply makes each one an action for the chip, a change in
 * the shared view, or both. The window empties that view through take_view and changes the mapper
 * through the learning, unbinding and keys mode functions. Mapper and view each have a lock; code
 * that needs both takes the mapper's first, or two threads could block each other.
 */
#include "ctl.hpp"

#include "profile_choice.hpp"
#include "report.hpp"

#include "zt9/core/text.hpp"
#include "zt9/map/folders.hpp"
#include "zt9/panel/labels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace zt9::live {

namespace ctl {

using map::Out;
using soc::periph::Action;

std::string_view keys_text(map::KeysMode mode) {
    switch (mode) {
    case map::KeysMode::Panel: return "panel keys";
    case map::KeysMode::Midi: return "MIDI IN";
    case map::KeysMode::Auto: return "auto";
    }
    return "";
}

namespace {

std::string note_text(int note) { return fmt::format("{} ({})", map::note_name(note), note); }

// Only channel messages (0x80 to 0xEF) are rewritten, and only for a midi_ch of 1 to 16: status
// 0x93 with midi_ch 10 becomes 0x99. With midi_ch 0 the status passes unchanged.
uint8_t forced(uint8_t status, uint8_t midi_ch) {
    if (midi_ch >= 1 && midi_ch <= 16 && status >= 0x80 && status <= 0xEF) return uint8_t((status & 0xF0) | (midi_ch - 1));
    return status;
}

}  // namespace

std::string name_of(std::span<const uint8_t> m) {
    if (m.empty()) return "";
    // Bytes absent from a short message read as 0, so the formatting below never reads past the
    // span.
    auto at = [&](std::size_t i) -> int { return i < m.size() ? m[i] : 0; };
    const int ch = (m[0] & 0x0F) + 1;
    switch (m[0] & 0xF0) {
    case 0x80: return fmt::format("off ch{} {}", ch, note_text(at(1)));
    case 0x90:
        // In MIDI a note-on with velocity 0 means note-off, so it is named as one.
        if (at(2) > 0) return fmt::format("on  ch{} {} v{}", ch, note_text(at(1)), at(2));
        return fmt::format("off ch{} {}", ch, note_text(at(1)));
    case 0xB0: return fmt::format("cc  ch{} {} = {}", ch, at(1), at(2));
    case 0xC0: return fmt::format("prog ch{} {}", ch, at(1));
    case 0xD0: return fmt::format("press ch{} {}", ch, at(1));
    // The low seven bits come first: data bytes 0 and 64 give 64 * 128 + 0 - 8192 = 0, the centre.
    case 0xE0: return fmt::format("bend ch{} {}", ch, at(2) * 128 + at(1) - 8192);
    default: return "";
    }
}

void apply(const Out& out, const ActionSink& actions, CtlView& view, uint8_t midi_ch) {
    switch (out.kind) {
    case Out::Kind::Button:
        // Indices from 14 up are keys. The velocity goes out ahead of the press it belongs to,
        // held to 1..127, so a 0 is sent as 1; a release sends none.
        if (out.index >= 14 && out.down) actions(Action::velocity(std::clamp<uint8_t>(out.velocity, 1, 127)));
        actions(Action::key(out.index, out.down ? 1 : 0));
        if (out.index < view.held.size()) view.held[out.index] = out.down ? 1 : 0;
        break;
    case Out::Kind::Encoder:
        actions(Action::encoder(out.index, out.steps));
        // Steps add up until the window takes them. TURN_SLOT changes encoder numbers to panel
        // order: encoder 6 counts in slot 1, encoder 1 in slot 2.
        if (out.index < 7) view.turns[TURN_SLOT[out.index]] += out.steps;
        break;
    case Out::Kind::Pot:
        actions(Action::analog(out.index, out.value));
        if (out.index == 4) view.master = out.value;
        break;
    case Out::Kind::Midi:
        // Only the first byte can be a status byte, so only it gets the forced channel. The loop
        // stops at three bytes even if len is larger.
        for (uint8_t i = 0; i < out.len && i < 3; ++i) actions(Action::midi(i == 0 ? forced(out.bytes[0], midi_ch) : out.bytes[i]));
        break;
    // Window commands are only queued here, since apply can run on a MIDI input thread; the window
    // gets them with its next take_view.
    case Out::Kind::Record: view.ui.push_back({Ui::Kind::Record}); break;
    case Out::Kind::Labels: view.ui.push_back({Ui::Kind::Labels}); break;
    case Out::Kind::KeysMode: view.ui.push_back({Ui::Kind::Keys, out.mode}); break;
    case Out::Kind::Learned: view.ui.push_back({Ui::Kind::Learned}); break;
    }
}

std::string describe(const Out& out) {
    switch (out.kind) {
    case Out::Kind::Button:
        if (out.index < 14)
            return fmt::format("button {} {}", map::BUTTON_NAMES[out.index], out.down ? "down" : "up");
        // Key index 14 is note 53, so index 21 is shown as note 60.
        return fmt::format("panel key {} {}", map::note_name(out.index - 14 + 53), out.down ? "down" : "up");
    case Out::Kind::Encoder:
        return fmt::format("{} {:+}", out.index < 7 ? map::ENCODER_NAMES[out.index] : "?", out.steps);
    case Out::Kind::Pot: return fmt::format("MASTER {}", out.value);
    case Out::Kind::Midi: {
        std::span<const uint8_t> b(out.bytes.data(), std::min<std::size_t>(out.len, 3));
        return fmt::format("MIDI IN {} ({})", hex(b), name_of(b));
    }
    case Out::Kind::Record: return "record";
    case Out::Kind::Labels: return "labels";
    case Out::Kind::KeysMode: return fmt::format("keys: {}", keys_text(out.mode));
    case Out::Kind::Learned: return "learned";
    }
    return "";
}

// Without a profile the mapper still gets a default one, but mapped stays false, and that flag is
// what route and the window's functions test.
Ctl::Ctl(std::optional<map::Profile> profile, uint8_t midi_ch, bool auto_map, bool midi_log)
    : mapper(profile ? *profile : map::Profile{}),
      midi_ch(midi_ch),
      mapped(profile.has_value()),
      auto_map(auto_map),
      midi_log(midi_log),
      log([](const std::string& l) { progress(l); }) {}

// Both locks are held for the whole message, so outputs of two inputs cannot mix and outs_ can be
// reused. The action sink and log run under these locks and must not call anything that takes them
// again.
void Ctl::feed(std::span<const uint8_t> message, const ActionSink& actions) {
    std::lock_guard m(mapper_lock);
    std::lock_guard v(view_lock);
    outs_.clear();
    mapper.feed(message, outs_);
    std::string said;
    for (const Out& o : outs_) {
        if (midi_log) said += (said.empty() ? "" : ", ") + describe(o);
        apply(o, actions, view, midi_ch);
    }
    // Timing clock (0xF8) and active sensing (0xFE) repeat constantly and would flood the log, so
    // they are left out of it, though the mapper has already been fed them.
    if (midi_log && !message.empty() && message[0] != 0xF8 && message[0] != 0xFE)
        log(fmt::format("midi in {:<9} {:<22} -> {}", hex(message), name_of(message), said.empty() ? "(dropped)" : said));
}

void Ctl::draw_labels(panel::Frame frame, panel::Painter* painter) {
    std::lock_guard m(mapper_lock);
    labels::draw(frame, mapper.profile(), mapper.learn, painter);
}

void route(std::span<const uint8_t> message, bool mapped, Ctl& ctl, const ActionSink& actions) {
    if (message.empty()) return;
    // System exclusive skips the mapper even on a mapped input and goes out byte by byte below.
    if (mapped && message[0] != 0xF0) {
        ctl.feed(message, actions);
        return;
    }
    for (std::size_t i = 0; i < message.size(); ++i)
        actions(Action::midi(i == 0 ? forced(message[0], ctl.midi_ch) : message[i]));
}

map::Target target_of(const panel::Hit& hit) {
    switch (hit.kind) {
    case panel::Hit::Enc: {
        // The inverse of TURN_SLOT, from panel position to encoder number: position 1 gives
        // encoder 6, and TURN_SLOT[6] is 1. The two tables must change together.
        constexpr std::array<uint8_t, 7> NUMBER = {0, 6, 1, 2, 3, 4, 5};
        return map::Target::encoder(hit.index < 7 ? NUMBER[hit.index] : hit.index);
    }
    case panel::Hit::Master: return map::Target::master();
    case panel::Hit::Button: return map::Target::button(hit.index);
    case panel::Hit::Key: return map::Target::key(uint8_t(hit.index - 14));
    }
    return map::Target::ignore();
}

// A second click on the control being learned cancels; a click on another control moves the
// learning there. The note is posted after the lock is released, so a slow post does not hold up
// MIDI input.
bool learn_click(Ctl& ctl, map::Target target, const Post& post) {
    if (!ctl.mapped) return false;
    std::string note;
    bool started;
    {
        std::lock_guard m(ctl.mapper_lock);
        if (ctl.mapper.learn == target) {
            ctl.mapper.learn.reset();
            note = "learn: cancelled";
            started = false;
        } else {
            ctl.mapper.learn = target;
            note = fmt::format("learn {}: {} (right-click again: cancel, Delete: unbind)", target.display(),
                               target.kind == map::Target::Kind::Key ? "press the note that should play it"
                                                                     : "move or press a control");
            started = true;
        }
    }
    post(note);
    return started;
}

void unbind_key(Ctl& ctl, const Save& save, const Post& post) {
    if (!ctl.mapped) return;
    map::Target target;
    map::Profile copy;
    {
        std::lock_guard m(ctl.mapper_lock);
        if (!ctl.mapper.learn) return;
        // Taking the target out also ends the learning, so a second Delete finds nothing to
        // unbind.
        target = *std::exchange(ctl.mapper.learn, std::nullopt);
        // A single key is widened to the target for the keys as a whole, so Delete while learning
        // one key unbinds that whole target.
        if (target.kind == map::Target::Kind::Key) target = map::Target::keys();
        ctl.mapper.unbind(target);
        // The copy lets the file be written after the lock is released, while MIDI messages go on
        // being mapped.
        copy = ctl.mapper.profile();
    }
    auto saved = save(copy);
    post(fmt::format("{}: unbound{}", target.display(), saved ? "" : ", not saved: " + saved.error()));
}

void next_keys_mode(Ctl& ctl, const ActionSink& actions, const Post& post) {
    if (!ctl.mapped) return;
    map::KeysMode next;
    {
        std::lock_guard m(ctl.mapper_lock);
        std::lock_guard v(ctl.view_lock);
        switch (ctl.mapper.keys_mode()) {
        case map::KeysMode::Panel: next = map::KeysMode::Midi; break;
        case map::KeysMode::Midi: next = map::KeysMode::Auto; break;
        default: next = map::KeysMode::Panel; break;
        }
        std::vector<Out> outs;
        // Changing the mode can itself produce outputs, which have to be carried out like those of
        // a message. Both locks stay held so that no message comes in between.
        ctl.mapper.set_keys_mode(next, outs);
        for (const Out& o : outs) apply(o, actions, ctl.view, ctl.midi_ch);
        // The new mode is posted below, so queued Keys commands are dropped, including earlier
        // ones the window has not taken yet.
        std::erase_if(ctl.view.ui, [](const Ui& u) { return u.kind == Ui::Kind::Keys; });
    }
    post(fmt::format("keys: {}", keys_text(next)));
}

void save_learned(Ctl& ctl, const Save& save, const Post& post) {
    map::Profile copy;
    {
        std::lock_guard m(ctl.mapper_lock);
        copy = ctl.mapper.profile();
    }
    auto saved = save(copy);
    if (saved)
        post(fmt::format("learned; {} saved to {}", copy.name, *saved));
    else
        post("learned, not saved: " + saved.error());
}

// Turns, master and commands are events, so they are moved out and each is seen once: +1 and +2 on
// a knob between two frames give 3. The held controls are a state and are only copied, so they
// stay held until a release arrives.
CtlView take_view(Ctl& ctl) {
    CtlView t;
    std::lock_guard v(ctl.view_lock);
    t.turns = std::exchange(ctl.view.turns, {});
    t.master = std::exchange(ctl.view.master, std::nullopt);
    t.held = ctl.view.held;
    t.ui = std::exchange(ctl.view.ui, {});
    return t;
}

map::Result<std::string> save_in_user_folder(const map::Profile& profile) {
    auto saved = map::save_user(profile);
    if (!saved) return std::unexpected(saved.error());
    return saved->string();
}

std::string title_part(Ctl& ctl) {
    if (!ctl.mapped) return "";
    std::lock_guard m(ctl.mapper_lock);
    return fmt::format(" | {} · keys: {}", ctl.mapper.profile().name, keys_text(ctl.mapper.keys_mode()));
}

}  // namespace ctl

namespace {

// --midi: "all", or a text the port's name holds without regard to ASCII case.
bool selects(const std::string& name, const std::string& want) {
    if (want == "all") return true;
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return s;
    };
    return lower(name).find(lower(want)) != std::string::npos;
}

}  // namespace

std::vector<std::string> midi_input_names(MidiInClient& client, const std::string& want) {
    std::vector<std::string> names;
    for (unsigned i = 0, n = client.port_count(); i < n; ++i) {
        auto name = client.port_name(i);
        if (name && selects(*name, want)) names.push_back(*name);
    }
    return names;
}

std::vector<std::unique_ptr<MidiConnection>> midi_inputs(MidiSystem& midi, const std::string& want,
                                                         std::shared_ptr<ctl::Ctl> ctl, ActionSink actions,
                                                         const Lines& report) {
    std::vector<std::unique_ptr<MidiConnection>> open;
    if (want == "none") return open;
    auto client = midi.input_client("zt9-live");
    if (!client) {
        report("MIDI in: " + client.error());
        return open;
    }
    for (unsigned i = 0, n = (*client)->port_count(); i < n; ++i) {
        auto name = (*client)->port_name(i);
        if (!name || !selects(*name, want)) continue;
        auto own = midi.input_client("zt9-live");
        if (!own) continue;
        // Decided once per input, at connection. Under automatic mapping the single profile is
        // tested against this port's name, so with two ports open one can go through the profile
        // while the other is sent on directly.
        bool mapped = ctl->mapped;
        if (mapped && ctl->auto_map) {
            std::lock_guard m(ctl->mapper_lock);
            const map::Profile& p = ctl->mapper.profile();
            mapped = pick_named(std::span<const map::Profile>(&p, 1), *name) != nullptr;
        }
        // The callback keeps its own shared pointer to the Ctl, which therefore lives as long as
        // the connection can call it.
        auto c = (*own)->connect(i, "zt9-live in", [ctl, actions, mapped](uint64_t, std::span<const uint8_t> m) {
            ctl::route(m, mapped, *ctl, actions);
        });
        if (!c) {
            report(fmt::format("MIDI in: {}: {}", *name, c.error()));
            continue;
        }
        report(fmt::format("MIDI in: {}{}", *name, mapped ? " (through the controller profile)" : ""));
        open.push_back(std::move(*c));
    }
    // Also reached when ports matched but none could be opened; "none" has returned earlier
    // without a line.
    if (open.empty()) report(fmt::format("MIDI in: no inputs{}", want == "all" ? "" : " matching " + core::quoted(want)));
    return open;
}

}  // namespace zt9::live
