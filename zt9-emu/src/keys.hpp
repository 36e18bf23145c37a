// Key scripts (--keys): panel buttons and keys, encoders, the master knob and DIN MIDI bytes at
// given emulated milliseconds, and the control names of the ZT-9 and KPX-37 panels.
#pragma once

#include "zt9/soc/action.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zt9::emu {

namespace periph {
// ZT-9 key and button ids 0..40 by name: the button words (OCTDN .. REC), "K<n>" (n <= 40), a
// note name from F3 to G5 ("C4", "C#4", "DB4"), or "N<n>" (n <= 26, from the lowest key).
std::optional<uint8_t> key_id(std::string_view name);
// Encoder indexes 0..6 by name: SELECT, ALGO(RITHM), K1..K4, PRESET(S), "ENC<n>".
std::optional<uint8_t> enc_id(std::string_view name);
}  // namespace periph

namespace kpx {
// KPX-37 ids 0..54 by name: the 18 printed button names (blanks and underscores ignored), or
// "K<n>" (n <= 36) for the keys.
std::optional<uint8_t> key_id(std::string_view name);
}  // namespace kpx

// How long a key given without a release time stays down.
inline constexpr uint64_t KEY_HOLD_MS = 150;

struct KeyEvent {
    uint64_t ms;
    soc::periph::Action action;
    bool operator==(const KeyEvent&) const = default;
};

// The events of one --keys item, in the order the item yields them; none for a bad item.
std::optional<std::vector<KeyEvent>> parse_key_script(std::string_view item, bool kpx37);

// Cycles at `ms` emulated milliseconds: cycles_per_second x ms / 1000, rounded down; a time
// beyond the u64 range of cycles becomes the largest value (never reached).
uint64_t ms_to_cycles(uint64_t cycles_per_second, uint64_t ms);

struct TimedAction {
    uint64_t cycle;
    soc::periph::Action action;
    bool operator==(const TimedAction&) const = default;
};

// Every item in order, converted to cycles and sorted by time (stable: equal times keep the
// order of the items and of the events inside each); the first bad item in order otherwise.
std::expected<std::vector<TimedAction>, std::string> key_queue(std::span<const std::string> items, bool kpx37,
                                                               uint64_t cycles_per_second);

}  // namespace zt9::emu
