// The built-in controller profiles, stored as the texts a user would write, read on every request.
#include "zt9/map/folders.hpp"

namespace zt9::map {

namespace {

// Knobs are CC 70 to 77 on channel 1 and pads are notes 36 to 51 on channel 10. The `keys` binding
// takes notes of channel 1 only, so pad note 40 on channel 10 means FX while the same note on
// channel 1 goes to the keys. No binding names a mode, so each reads as `Mode::Auto`. The text
// must stay readable by `Profile::from_json`, because `builtin` drops a text that fails.
constexpr std::string_view AKAI_MPK_MINI_3 = R"json({
  "name": "Akai MPK mini 3",
  "device": "MPK mini 3",
  "pass_unmapped": true,
  "keys_mode": "auto",
  "bindings": [
    { "src": { "ch": 1, "cc": 70 }, "to": "KNOB1", "label": "K1" },
    { "src": { "ch": 1, "cc": 71 }, "to": "KNOB2", "label": "K2" },
    { "src": { "ch": 1, "cc": 72 }, "to": "KNOB3", "label": "K3" },
    { "src": { "ch": 1, "cc": 73 }, "to": "KNOB4", "label": "K4" },
    { "src": { "ch": 1, "cc": 74 }, "to": "SELECT", "label": "K5" },
    { "src": { "ch": 1, "cc": 75 }, "to": "PRESETS", "label": "K6" },
    { "src": { "ch": 1, "cc": 76 }, "to": "ALGORITHM", "label": "K7" },
    { "src": { "ch": 1, "cc": 77 }, "to": "MASTER", "label": "K8" },

    { "src": { "ch": 10, "note": 40 }, "to": "FX", "label": "A5" },
    { "src": { "ch": 10, "note": 41 }, "to": "ENV", "label": "A6" },
    { "src": { "ch": 10, "note": 42 }, "to": "LFO", "label": "A7" },
    { "src": { "ch": 10, "note": 43 }, "to": "GLO", "label": "A8" },
    { "src": { "ch": 10, "note": 36 }, "to": "PLAY", "label": "A1" },
    { "src": { "ch": 10, "note": 37 }, "to": "REC", "label": "A2" },
    { "src": { "ch": 10, "note": 38 }, "to": "SEQ", "label": "A3" },
    { "src": { "ch": 10, "note": 39 }, "to": "ARP", "label": "A4" },

    { "src": { "ch": 10, "note": 48 }, "to": "SCL", "label": "B5" },
    { "src": { "ch": 10, "note": 49 }, "to": "EDIT", "label": "B6" },
    { "src": { "ch": 10, "note": 50 }, "to": "SAVE", "label": "B7" },
    { "src": { "ch": 10, "note": 51 }, "to": "HOME", "label": "B8" },
    { "src": { "ch": 10, "note": 44 }, "to": "OCT-", "label": "B1" },
    { "src": { "ch": 10, "note": 45 }, "to": "OCT+", "label": "B2" },
    { "src": { "ch": 10, "note": 46 }, "to": "keys-mode", "label": "B3" },
    { "src": { "ch": 10, "note": 47 }, "to": "record", "label": "B4" },

    { "src": { "ch": 1, "notes": [0, 127] }, "to": "keys" }
  ],
  "notes": "Factory settings (program 1): keys on channel 1, pads on channel 10 (bank A notes 36-43, bank B 44-51), knobs CC 70-77 (absolute). Pads, bank A: top row FX ENV LFO GLO, bottom row PLAY REC SEQ ARP. Bank B: top row SCL EDIT SAVE HOME, bottom row OCT- OCT+, keys mode (panel / MIDI / auto), record. Knobs 1-4: KNOB1-4, 5 SELECT, 6 PRESETS, 7 ALGORITHM, 8 MASTER. For endless turning, set knobs 1-7 to Relative in Akai's MPK mini 3 editor and their mode here to relative. The joystick and the sustain pedal go to the firmware's MIDI IN. The keys go to MIDI IN on channel 1, as played; for VARNO's selected track, move them to channel 16 (zt9-live --midi-ch 16, the plugin's MIDI channel 16)."
}
)json";

// Without a `device` key the profile names no port, and without `ch` its one binding takes notes
// of every channel. `base` and `fold` keep their defaults: note 53 plays the first panel key, and
// note 41 moves up an octave to that same key.
constexpr std::string_view GENERIC_KEYBOARD = R"json({
  "name": "Generic keyboard",
  "pass_unmapped": true,
  "keys_mode": "panel",
  "bindings": [
    { "src": { "notes": [0, 127] }, "to": "keys" }
  ],
  "notes": "Any keyboard: its notes play the panel's keys (F3 is MIDI note 53; notes outside F3..G5 move by octaves onto them); everything else goes to the firmware's MIDI IN. Use MIDI learn to bind knobs and pads to the panel."
}
)json";

// Callers pick built-ins by position, as in `builtin().at(0)`, so a new text belongs at the end.
constexpr std::array<std::string_view, 2> TEXTS = {AKAI_MPK_MINI_3, GENERIC_KEYBOARD};

}  // namespace

// The span points at an array that lives as long as the program, so callers may keep it.
std::span<const std::string_view> builtin_texts() { return TEXTS; }

// Each call parses anew and hands out separate values, which the caller may edit or move from.
std::vector<Profile> builtin() {
    std::vector<Profile> out;
    for (std::string_view text : TEXTS) {
        // A text that fails to read is skipped without a message, and the profiles after it move
        // down one position.
        if (auto p = Profile::from_json(text)) out.push_back(std::move(*p));
    }
    return out;
}

}  // namespace zt9::map
