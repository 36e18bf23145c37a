// The mapper: parsing, learning, routing of held notes, matching and dispatch of one message.
#include "zt9/map/mapper.hpp"

#include "zt9/map/folders.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace zt9::map {

namespace {

// A route byte holds either a panel key number or one of these two marks, so both must stay at or
// above PANEL_KEYS; feed tells them apart by that comparison.
constexpr uint8_t ROUTE_NONE = 255;
constexpr uint8_t ROUTE_MIDI = 254;
// MIDI data bytes end at 127, so 255 can't be mistaken for a controller value already seen.
constexpr uint8_t NO_VALUE = 255;
constexpr uint8_t KEY_BUTTONS = 14;  // panel key k is button 14 + k

// Length of a channel message by its kind.
constexpr uint8_t channel_len(uint8_t kind) { return (kind == 0xC0 || kind == 0xD0) ? 2 : 3; }

bool is_note(uint8_t kind) { return kind == 0x80 || kind == 0x90; }

// A binding's channel counts from 1 and the message's from 0, so *s.ch == 10 matches ch 9. A
// binding without a channel matches all sixteen.
bool channel_fits(const Src& s, uint8_t ch) { return !s.ch || *s.ch == ch + 1; }

// Note-off shares the note-on test, so a release finds the same binding as its press. Range ends
// are inclusive. Program change and both kinds of aftertouch match no binding and are left to
// pass_unmapped.
bool source_fits(const Src& s, uint8_t kind, uint8_t d1) {
    switch (kind) {
    case 0x80:
    case 0x90: return (s.note && *s.note == d1) || (s.notes && (*s.notes)[0] <= d1 && d1 <= (*s.notes)[1]);
    case 0xB0: return s.cc && *s.cc == d1;
    case 0xE0: return s.bend;
    default: return false;
    }
}

// Edge of a press on a controller: high now, and low before or the very same value again (a
// controller that sends 127 for every press counts each one).
bool press_edge(uint8_t prev, uint8_t d2) { return d2 >= 64 && (prev < 64 || prev == d2); }

// Casting an out-of-range float to int32_t is undefined, hence the bounds first. The upper literal
// rounds to 2147483648 as a float, so the test catches every value that would not fit. NaN passes
// both tests and must be excluded by the caller, as dispatch does.
int32_t saturate_i32(float w) {
    if (w >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (w <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return int32_t(w);
}

}  // namespace

std::string to_string(const Out& o) {
    switch (o.kind) {
    case Out::Kind::Button: return fmt::format("Button({},{},{})", o.index, o.velocity, o.down ? "down" : "up");
    case Out::Kind::Encoder: return fmt::format("Encoder({},{})", o.index, o.steps);
    case Out::Kind::Pot: return fmt::format("Pot({},{})", o.index, o.value);
    case Out::Kind::Midi: {
        std::string s = "Midi[";
        // The bound of 3 guards the byte array should len ever be larger.
        for (uint8_t k = 0; k < o.len && k < 3; ++k) s += fmt::format("{}{:02x}", k ? " " : "", o.bytes[k]);
        return s + "]";
    }
    case Out::Kind::Record: return "Record";
    case Out::Kind::Labels: return "Labels";
    case Out::Kind::KeysMode: return fmt::format("KeysMode({})", keys_mode_name(o.mode));
    case Out::Kind::Learned: return "Learned";
    }
    return "?";
}

// acc_ and last_ run parallel to profile_.bindings, one slot per index, and are sized from the
// member because the parameter has been moved from by then.
Mapper::Mapper(Profile profile)
    : profile_(std::move(profile)),
      acc_(profile_.bindings.size(), 0.0f),
      last_(profile_.bindings.size(), 0),
      keys_mode_(profile_.keys_mode) {
    for (auto& row : cc_values_) row.fill(NO_VALUE);
    for (auto& row : note_route_) row.fill(ROUTE_NONE);
}

// A midi_ch from 1 to 16 overrides the channel of everything forwarded: 10 gives the status nibble
// 9. Other values, 0 among them, keep the incoming channel.
uint8_t Mapper::out_channel(uint8_t ch) const {
    return (profile_.midi_ch >= 1 && profile_.midi_ch <= 16) ? uint8_t(profile_.midi_ch - 1) : ch;
}

void Mapper::forward(const Msg& m, std::vector<Out>& out) const {
    out.push_back(Out::midi(uint8_t(m.kind | out_channel(m.ch)), m.d1, m.d2, m.len));
}

// The order of the stages matters: system messages, then learning, then the end of a routed note,
// then the first matching binding, and last pass_unmapped. Each stage that takes the message
// returns.
void Mapper::feed(std::span<const uint8_t> bytes, std::vector<Out>& out) {
    if (bytes.empty()) return;
    const uint8_t st = bytes[0];
    const uint8_t kind = st & 0xF0;

    // System messages (and anything that is no complete channel message) pass whatever the
    // bindings, `pass_unmapped` and learning say.
    if (st < 0x80 || st >= 0xF0 || bytes.size() < channel_len(kind)) {
        // Each status is emitted at its own fixed length, and surplus input bytes are dropped.
        // Other system statuses, a leading data byte and a channel message cut short reach the
        // default and give no output.
        switch (st) {
        case 0xF8:
        case 0xF9:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xF6: out.push_back(Out::midi(st, 0, 0, 1)); break;
        case 0xF1:
        case 0xF3:
            if (bytes.size() >= 2) out.push_back(Out::midi(st, bytes[1], 0, 2));
            break;
        case 0xF2:
            if (bytes.size() >= 3) out.push_back(Out::midi(st, bytes[1], bytes[2], 3));
            break;
        default: break;
        }
        return;
    }

    Msg m{};
    m.kind = kind;
    m.ch = st & 0x0F;
    m.len = channel_len(kind);
    // The mask keeps d1 within 0 to 127, since it indexes the per-note and per-controller tables.
    m.d1 = bytes[1] & 0x7F;
    m.d2 = m.len == 3 ? uint8_t(bytes[2] & 0x7F) : 0;
    // A note-on with velocity 0 is a release by MIDI convention, so later code asks off and
    // note_on instead of looking at the kind.
    m.off = kind == 0x80 || (kind == 0x90 && m.d2 == 0);
    m.note_on = kind == 0x90 && m.d2 > 0;
    // A note counts as fully on at any velocity; with the velocity itself, a soft press of 20
    // would fall below the threshold of 64 and not press a button.
    m.v = kind == 0xB0 ? m.d2 : m.note_on ? 127 : 0;

    if (learn && !m.off) {
        // The release of a held control goes on as a release, so that it is not left held.
        bool release = false;
        // A low controller value is a release only if a matching binding last saw 64 or more. With
        // last_ at 127, a 0 goes on to its binding; with last_ at 0, the same 0 may be learned.
        if (kind == 0xB0 && m.d2 < 64) {
            for (size_t i = 0; i < profile_.bindings.size() && !release; ++i) {
                const Src& s = profile_.bindings[i].src;
                release = s.cc && *s.cc == m.d1 && channel_fits(s, m.ch) && last_[i] >= 64;
            }
        }
        if (!release) {
            learn_from(m, out);
            return;
        }
    }

    // A note ends where it began, whatever the keys mode or learning does meanwhile.
    if (m.off) {
        // The route was stored by keys at note-on and is cleared here before the release goes out.
        // A note without a route falls through to the bindings, where a button, for instance, sees
        // its release.
        uint8_t& route = note_route_[m.ch][m.d1];
        if (route == ROUTE_MIDI) {
            route = ROUTE_NONE;
            forward(m, out);
            return;
        }
        if (route < PANEL_KEYS) {
            const uint8_t k = route;
            route = ROUTE_NONE;
            // Several notes can hold one panel key. With three held, the first two releases only
            // lower the count, and the third finds was at 1 and sends the key up.
            const uint8_t was = key_held_[k];
            if (was > 0) --key_held_[k];
            if (was <= 1) out.push_back(Out::button(uint8_t(KEY_BUTTONS + k), 0, false));
            return;
        }
    }

    // The first match wins, so an earlier binding shadows a later one; learn_from relies on this
    // when it inserts at the front.
    for (size_t i = 0; i < profile_.bindings.size(); ++i) {
        const Src& s = profile_.bindings[i].src;
        if (channel_fits(s, m.ch) && source_fits(s, kind, m.d1)) {
            dispatch(i, m, out);
            return;
        }
    }
    if (profile_.pass_unmapped) forward(m, out);
}

void Mapper::dispatch(size_t i, const Msg& m, std::vector<Out>& out) {
    const Binding& b = profile_.bindings[i];
    switch (b.to.kind) {
    case Target::Kind::Button: button(i, b.to.index, m, out); break;
    case Target::Kind::Encoder: {
        // Fractions of a step are kept per binding until they make a whole one. At scale 0.25,
        // three steps leave 0.75 in acc_ and the fourth gives 1.0, so one encoder step goes out.
        // Truncation works towards zero, so both directions behave alike: -1.2 sends -1 and keeps
        // -0.2.
        const float x = steps(i, m, b.mode) * b.scale + acc_[i];
        const float w = std::trunc(x);
        acc_[i] = x - w;
        // Infinity minus itself is NaN, which would spoil every later sum for this binding, so the
        // remainder starts again from zero.
        if (!std::isfinite(acc_[i])) acc_[i] = 0.0f;
        if (w != 0.0f && !std::isnan(w)) out.push_back(Out::encoder(b.to.index, saturate_i32(w)));
        break;
    }
    case Target::Kind::Master:
        if (m.kind == 0xB0 && (b.mode == Mode::Auto || b.mode == Mode::Absolute)) {
            // Maps 0 to 127 onto 0 to 1023 in integers: 64 gives 65472 / 127 = 515, and 127
            // reaches exactly 1023.
            master_ = uint16_t(m.d2 * 1023 / 127);
        } else {
            // A step moves the master by 8 at scale 1, so about 128 steps cover the range. Notes
            // come this way in any mode, as the absolute branch needs a controller.
            const float x = float(master_) + steps(i, m, b.mode) * b.scale * 8.0f;
            if (!std::isnan(x)) master_ = uint16_t(std::clamp(std::round(x), 0.0f, 1023.0f));
        }
        out.push_back(Out::pot(4, master_));
        break;
    case Target::Kind::Midi: forward(m, out); break;
    case Target::Kind::Ignore: break;
    case Target::Kind::KeysMode:
        if (pressed(i, m)) {
            // Indexed by the current mode, so the order must follow the KeysMode values: panel
            // goes to midi, midi to auto, auto back to panel.
            static constexpr KeysMode NEXT[] = {KeysMode::Midi, KeysMode::Auto, KeysMode::Panel};
            set_keys_mode(NEXT[size_t(keys_mode_) % 3], out);
        }
        break;
    case Target::Kind::Record:
        if (pressed(i, m)) out.push_back(Out::record());
        break;
    case Target::Kind::Labels:
        if (pressed(i, m)) out.push_back(Out::labels());
        break;
    case Target::Kind::Key:
    case Target::Kind::Keys: keys(i, m, out); break;
    }
}

// Toggle flips on presses and ignores releases; the other modes go through count. For controllers,
// last_ is updated even when nothing is sent, because the next edge is measured from it.
void Mapper::button(size_t i, uint8_t b, const Msg& m, std::vector<Out>& out) {
    if (b >= 14) return;  // the profile format never gives one
    const Mode mode = profile_.bindings[i].mode;
    if (m.kind == 0xB0) {
        const uint8_t prev = last_[i];
        last_[i] = m.d2;
        if (mode == Mode::Toggle) {
            if (press_edge(prev, m.d2)) {
                toggled_[b] = !toggled_[b];
                out.push_back(Out::button(b, 0, toggled_[b]));
            }
            return;
        }
        // Values 70 then 90 stay on the high side and count once; a following 30 crosses down and
        // releases.
        if ((m.d2 >= 64) == (prev >= 64)) return;  // only a crossing counts
        count(b, m.d2, out);
        return;
    }
    if (mode == Mode::Toggle) {
        if (m.note_on) {
            toggled_[b] = !toggled_[b];
            out.push_back(Out::button(b, 0, toggled_[b]));
        }
        return;
    }
    count(b, m.v, out);
}

// Two bindings of one button (two pads, a pad and a knob) hold it until both let go.
void Mapper::count(uint8_t b, uint8_t value, std::vector<Out>& out) {
    // Only the change from 0 to 1 holders sends a press, and only the change back to 0 sends a
    // release.
    if (value >= 64) {
        if (held_[b] < 255) ++held_[b];
        if (held_[b] == 1) out.push_back(Out::button(b, 0, true));
        return;
    }
    // A release with no holder is ignored, as when the player lets go after release_all has
    // already lifted the button.
    if (held_[b] == 0) return;
    if (--held_[b] == 0) out.push_back(Out::button(b, 0, false));
}

// Handles note-ons only and fixes where the note goes for its whole life; feed ends it through the
// stored route.
void Mapper::keys(size_t i, const Msg& m, std::vector<Out>& out) {
    if (!m.note_on) return;
    const Binding& b = profile_.bindings[i];
    const bool whole = b.to.kind == Target::Kind::Keys;
    bool to_midi = false;
    switch (keys_mode_) {
    case KeysMode::Panel: to_midi = false; break;
    // A binding to a single key plays the panel in every mode; only a whole-keyboard binding can
    // turn to MIDI.
    case KeysMode::Midi: to_midi = whole; break;
    case KeysMode::Auto: to_midi = whole && !function_held(); break;
    }
    uint8_t& route = note_route_[m.ch][m.d1];
    if (route != ROUTE_NONE) return;  // already held: a repeated note-on
    int key = b.to.index;
    if (!to_midi && whole) {
        int n = m.d1;
        const int base = b.base;
        if (!b.fold) {
            key = n - base;
        } else {
            // Shifts by whole octaves into 0 to 26. With base 48, note 40 rises by 12 to 52 and
            // plays key 4; note 78 is 30 above the base and drops by 12 to key 18.
            if (n < base) n += 12 * ((base - n + 11) / 12);
            int d = n - base;
            if (d > 26) d -= 12 * ((d - 26 + 11) / 12);
            key = d;
        }
    }
    // Without folding, a note outside the panel is sent as MIDI, and the route makes its release
    // follow.
    if (to_midi || key < 0 || key >= PANEL_KEYS) {
        route = ROUTE_MIDI;
        forward(m, out);
        return;
    }
    route = uint8_t(key);
    // Saturating: many notes of many channels can fold onto one key.
    if (key_held_[size_t(key)] < 255 && key_held_[size_t(key)]++ == 0)
        out.push_back(Out::button(uint8_t(KEY_BUTTONS + key), m.d2, true));
}

// Turns a message into signed steps. A note-on is one step up, and messages other than notes and
// controllers give none.
float Mapper::steps(size_t i, const Msg& m, Mode mode) {
    if (is_note(m.kind)) return m.note_on ? 1.0f : 0.0f;
    if (m.kind != 0xB0) return 0.0f;
    const int d2 = m.d2;
    switch (mode) {
    case Mode::Step: {
        const uint8_t prev = last_[i];
        last_[i] = m.d2;
        return press_edge(prev, m.d2) ? 1.0f : 0.0f;
    }
    // Two's complement over seven bits: 1 is +1, 127 is -1, and both 0 and 64 mean no movement.
    case Mode::Relative: return (d2 >= 1 && d2 <= 63) ? float(d2) : d2 >= 65 ? float(d2 - 128) : 0.0f;
    case Mode::Relative64: return float(d2 - 64);
    // Bit 6 is the sign: 3 is +3 and 67 is -3.
    case Mode::RelativeSigned: return (d2 >= 1 && d2 <= 63) ? float(d2) : d2 >= 65 ? float(-(d2 - 64)) : 0.0f;
    case Mode::Auto:
    case Mode::Absolute:
    case Mode::Momentary:
    case Mode::Toggle: break;
    }
    // The remaining modes take the difference from the last reading of this channel and
    // controller, so 60 then 63 gives +3. The first reading has nothing to compare with and gives
    // 0.
    uint8_t& prev = cc_values_[m.ch][m.d1];
    const float s = prev == NO_VALUE ? 0.0f : float(d2 - prev);
    prev = m.d2;
    return s;
}

bool Mapper::pressed(size_t i, const Msg& m) {
    if (m.kind == 0xB0) {
        const uint8_t prev = last_[i];
        last_[i] = m.d2;
        return press_edge(prev, m.d2);
    }
    return m.v >= 64;
}

// Buttons 2 to 11 count as function buttons, whether held or latched by a toggle; 0, 1, 12 and 13
// do not.
bool Mapper::function_held() const {
    for (size_t b = 2; b <= 11; ++b)
        if (held_[b] > 0 || toggled_[b]) return true;
    return false;
}

// Held notes are released before the mode changes, and the profile is updated with it so that a
// written profile carries the mode. The mode is reported even when it was already set.
void Mapper::set_keys_mode(KeysMode mode, std::vector<Out>& out) {
    if (mode != keys_mode_) {
        release_keys(out);
        keys_mode_ = mode;
        profile_.keys_mode = mode;
    }
    out.push_back(Out::keys_mode(mode));
}

// Sends an end for each note still sounding, on the channel it was forwarded to, and clears its
// route. The player's own release then finds no route, and keys ignores it.
void Mapper::release_keys(std::vector<Out>& out) {
    for (uint8_t r = 0; r < 16; ++r) {
        for (uint8_t n = 0; n < 128; ++n) {
            uint8_t& route = note_route_[r][n];
            if (route == ROUTE_MIDI) out.push_back(Out::midi(uint8_t(0x80 | out_channel(r)), n, 0, 3));
            route = ROUTE_NONE;
        }
    }
    for (uint8_t k = 0; k < PANEL_KEYS; ++k) {
        if (key_held_[k] > 0) {
            key_held_[k] = 0;
            out.push_back(Out::button(uint8_t(KEY_BUTTONS + k), 0, false));
        }
    }
}

// Clearing last_ makes the next high controller value count as a new press. Each held or latched
// button sends one release, however many holders it had.
void Mapper::release_all(std::vector<Out>& out) {
    release_keys(out);
    std::fill(last_.begin(), last_.end(), uint8_t(0));
    for (uint8_t b = 0; b < 14; ++b) {
        if (held_[b] > 0 || toggled_[b]) {
            held_[b] = 0;
            toggled_[b] = false;
            out.push_back(Out::button(b, 0, false));
        }
    }
}

// The three vectors must lose the same index together, or later bindings would use another's
// remainder and last value. The index must be valid.
void Mapper::remove_binding(size_t i) {
    profile_.bindings.erase(profile_.bindings.begin() + ptrdiff_t(i));
    acc_.erase(acc_.begin() + ptrdiff_t(i));
    last_.erase(last_.begin() + ptrdiff_t(i));
}

void Mapper::unbind(Target target) {
    own_copy();
    // Walks backwards so that an erase does not shift the entries still to be visited.
    for (size_t i = profile_.bindings.size(); i-- > 0;)
        if (profile_.bindings[i].to == target) remove_binding(i);
}

// Gives an edited built-in profile a name of its own. A name that matches no built-in stays as it
// is.
void Mapper::own_copy() {
    for (const Profile& b : builtin()) {
        if (b.name == profile_.name) {
            profile_.name += " (mine)";
            return;
        }
    }
}

void Mapper::learn_from(const Msg& m, std::vector<Out>& out) {
    // Copied because learn is reset further down while the target is still needed.
    const Target t = *learn;
    const bool cc = m.kind == 0xB0;
    const bool bend = m.kind == 0xE0;
    bool learnable;
    switch (t.kind) {
    case Target::Kind::Key:
    case Target::Kind::Keys: learnable = m.note_on; break;
    case Target::Kind::Midi:
    case Target::Kind::Ignore: learnable = m.note_on || cc || bend; break;
    default: learnable = m.note_on || cc; break;
    }
    if (!learnable) return;
    if (cc) {
        // Returning here leaves learn set, so turning a control that already has this target does
        // not end the wait for another.
        for (const Binding& b : profile_.bindings)
            if (b.src.cc && *b.src.cc == m.d1 && b.to == t) return;  // already bound so
    }
    own_copy();

    Binding nb;
    // Learning one key binds the whole keyboard, with a base chosen so that the played note meets
    // that key.
    nb.to = t.kind == Target::Kind::Key ? Target::keys() : t;
    nb.src.ch = uint8_t(m.ch + 1);
    if (bend)
        nb.src.bend = true;
    else if (cc)
        nb.src.cc = m.d1;
    else if (nb.to.kind == Target::Kind::Keys)
        nb.src.notes = std::array<uint8_t, 2>{0, 127};
    else
        nb.src.note = m.d1;
    if (t.kind == Target::Kind::Keys)
        nb.base = m.d1;
    else if (t.kind == Target::Kind::Key)
        nb.base = m.d1 >= t.index ? uint8_t(m.d1 - t.index) : 0;  // the played note lands on that key
    nb.mode = (cc && t.kind == Target::Kind::Button) ? Mode::Momentary : Mode::Auto;

    // MIDI and ignore may have many sources; any other target keeps just the new one. A binding
    // with the same source goes in either case.
    const bool exclusive = nb.to.kind != Target::Kind::Midi && nb.to.kind != Target::Kind::Ignore;
    for (size_t i = profile_.bindings.size(); i-- > 0;) {
        const Binding& b = profile_.bindings[i];
        if (b.src == nb.src || (exclusive && b.to == nb.to)) remove_binding(i);
    }
    profile_.bindings.insert(profile_.bindings.begin(), std::move(nb));
    // Seeding last_ with the value just learned keeps the press used for learning from counting as
    // a new one: after 127, the 0 that follows is seen as its release.
    last_.insert(last_.begin(), cc ? m.d2 : uint8_t(0));
    acc_.assign(profile_.bindings.size(), 0.0f);

    learn.reset();
    out.push_back(Out::learned());
}

}  // namespace zt9::map
