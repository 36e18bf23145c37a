// Controller profiles: which notes, controller changes and pitch bends of one MIDI controller drive
// which control of the instrument's panel.
//
// A profile is a plain value that owns its strings and bindings; copying it copies everything. Its
// text form is one JSON object. Keys are written in the declared order of the fields below, and a
// key that holds its default is left out (except `pass_unmapped`, `keys_mode` and `bindings`,
// which are always written). Reading ignores unknown keys and fills absent ones with defaults.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt9::map {

template <class T>
using Result = std::expected<T, std::string>;

// Panel controls by id: the index is the control's id everywhere in the system.
inline constexpr std::array<std::string_view, 14> BUTTON_NAMES = {
    "OCT-", "OCT+", "FX", "SCL", "ENV", "LFO", "EDIT", "GLO", "HOME", "SAVE", "ARP", "SEQ", "PLAY", "REC"};
inline constexpr std::array<std::string_view, 7> ENCODER_NAMES = {
    "SELECT", "ALGORITHM", "KNOB1", "KNOB2", "KNOB3", "KNOB4", "PRESETS"};
inline constexpr std::array<std::string_view, 12> NOTE_NAMES = {
    "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// The panel has 27 keys, F3 (MIDI note 53) to G5 (79).
inline constexpr int PANEL_KEYS = 27;
inline constexpr uint8_t FIRST_KEY_NOTE = 53;

// A note's name with its octave: 60 is "C4", 53 "F3".
std::string note_name(int note);

// How a controller value drives its target (what each does: the mapper).
enum class Mode : uint8_t { Auto, Absolute, Relative, Relative64, RelativeSigned, Momentary, Toggle, Step };

// Where the controller's keys go: the panel's keys, the firmware's MIDI IN, or MIDI IN except
// while a function button (FX to SEQ) is held.
enum class KeysMode : uint8_t { Panel, Midi, Auto };

std::string_view mode_name(Mode mode);
std::string_view keys_mode_name(KeysMode mode);

// What a binding drives. Buttons, keys and encoders carry an index; the other kinds carry 0, so
// that equality compares buttons, keys and encoders by kind and index and the others by kind.
struct Target {
    enum class Kind : uint8_t { Button, Key, Keys, Encoder, Master, Midi, Ignore, KeysMode, Record, Labels };

    Kind kind = Kind::Ignore;
    uint8_t index = 0;

    static constexpr Target button(uint8_t b) { return {Kind::Button, b}; }
    static constexpr Target key(uint8_t k) { return {Kind::Key, k}; }
    static constexpr Target keys() { return {Kind::Keys, 0}; }
    static constexpr Target encoder(uint8_t e) { return {Kind::Encoder, e}; }
    static constexpr Target master() { return {Kind::Master, 0}; }
    static constexpr Target midi() { return {Kind::Midi, 0}; }
    static constexpr Target ignore() { return {Kind::Ignore, 0}; }
    static constexpr Target keys_mode() { return {Kind::KeysMode, 0}; }
    static constexpr Target record() { return {Kind::Record, 0}; }
    static constexpr Target labels() { return {Kind::Labels, 0}; }

    // Reads a target name: trimmed, ASCII letters in any case ("knob1", " key:c#4 ", "keys-MODE").
    static Result<Target> from_str(std::string_view text);

    // The target's name as written in profiles and shown to the user ("OCT-", "key:C#4", "keys").
    std::string display() const;

    bool operator==(const Target&) const = default;
};

// Which incoming messages a binding takes. Every field is optional; `ch` counts from 1.
struct Src {
    std::optional<uint8_t> ch;
    std::optional<uint8_t> note;
    std::optional<std::array<uint8_t, 2>> notes;  // inclusive range, low first
    std::optional<uint8_t> cc;
    bool bend = false;

    // A short text for the panel's labels: "N40/10", "N0-127", "CC70/1", "bend", "any/3".
    std::string short_text() const;

    bool operator==(const Src&) const = default;
};

struct Binding {
    Src src;
    Target to;
    Mode mode = Mode::Auto;
    float scale = 1.0f;                // encoder targets: factor on the steps
    uint8_t base = FIRST_KEY_NOTE;     // `keys` target: the note that plays the first panel key
    bool fold = true;                  // `keys` target: fold notes outside the panel by octaves
    std::optional<std::string> label;  // text shown on the panel for the bound control

    bool operator==(const Binding&) const = default;
};

struct Profile {
    std::string name;
    std::string device;  // identifies the controller's MIDI port
    bool pass_unmapped = true;
    KeysMode keys_mode = KeysMode::Panel;
    uint8_t midi_ch = 0;  // 1..16: messages passed on to MIDI IN get this channel
    std::vector<Binding> bindings;
    std::string notes;  // free text for the user, never interpreted

    // Reads one profile from a JSON text; a failure gives the message with " at line L column C".
    static Result<Profile> from_json(std::string_view text);

    // The pretty text: two-space indentation, no newline after the last "}".
    std::string to_json() const;
    // The same object without any white space (kept inside host state).
    std::string to_json_compact() const;

    Profile clone() const { return *this; }

    // The label text of a target's control: the first binding of that target gives its label or
    // its source's short text; a panel key not bound by itself shows the note that plays it
    // through the first `keys` binding covering it.
    std::optional<std::string> tag_of(Target target) const;

    // The file name the profile is saved under: "akai-mpk-mini-3.json" for "Akai MPK mini 3".
    std::string file_name() const;

    bool operator==(const Profile&) const = default;
};

}  // namespace zt9::map
