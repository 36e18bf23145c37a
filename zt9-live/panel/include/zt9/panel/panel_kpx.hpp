// The KPX-37 front panel: 1920 x 880 pixels, fixed colours. `base` draws what never changes; `draw`
// makes each frame from a copy of it with the LCD, knobs, pads, faders, wheels, buttons and keys.
#pragma once

#include "zt9/panel/draw.hpp"
#include "zt9/panel/panel.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zt9::panel_kpx {

using panel::ButtonEntry;
using panel::Frame;
using panel::KeyEntry;
using panel::tri;

inline constexpr unsigned WIDTH = 1920;
inline constexpr unsigned HEIGHT = 880;
inline constexpr unsigned KEYS = 37;      // ids 0..36, key 0 a C
inline constexpr unsigned BUTTONS = 18;   // ids 37..54
inline constexpr unsigned FIRST_BUTTON = 37;
inline constexpr unsigned KNOBS = 8, PADS = 16, FADERS = 4;

// Where the fixed controls lie.
inline constexpr int knob_x(unsigned k) { return 822 + 89 * int(k); }
inline constexpr int KNOB_Y = 158, KNOB_R = 31, KNOB_HIT_R = 39;
inline constexpr int pad_x(unsigned p) { return 784 + 89 * int(p % 8); }
inline constexpr int pad_y(unsigned p) { return p < 8 ? 236 : 334; }
inline constexpr int PAD_SIZE = 76;
inline constexpr int fader_hit_x(unsigned f) { return 1532 + 92 * int(f); }
inline constexpr int FADER_HIT_W = 60, FADER_HIT_Y = 64, FADER_HIT_H = 280;
inline constexpr int PITCH_X = 54, MOD_X = 150, WHEEL_Y = 70, WHEEL_W = 68, WHEEL_H = 214;

// The eighteen buttons in list order.
std::span<const ButtonEntry> buttons();
// The thirty-seven keys in id order.
std::span<const KeyEntry> keys();
// The legend printed above a key ("" for none).
std::string_view key_legend(unsigned id);

struct Hit {
    enum Kind : uint8_t { Knob, Pad, Fader, Pitch, Mod, Button, Key } kind;
    uint8_t index = 0;   // knob, pad, fader number, or control id
    float depth = 0;     // keys: how far down the key, 0 at its top edge
    bool operator==(const Hit&) const = default;
};

// The control under a panel point, or nothing.
std::optional<Hit> hit(float x, float y);

struct State {
    std::span<const uint16_t> lcd;            // 240 x 240 RGB565
    std::array<int32_t, KNOBS> knob_pos{};    // clicks
    std::array<uint32_t, KNOBS> turn{};       // recent-turn counters
    std::array<bool, 64> pressed{};           // keys 0..36, buttons 37..54
    std::array<float, 19> led{};              // button lights, index id - 37
    std::array<uint32_t, PADS> pad_rgb{};     // pad light colours, 0 dark
    std::array<uint16_t, PADS> pad_level{};   // press levels 0..1023
    std::array<uint16_t, FADERS> fader{};     // 0..1023, 1023 at the top
    uint16_t pitch = 0, mod_wheel = 0;        // wheel sensor readings
};

// A pad's light colour lifted for display: each channel 255 * (c / 255)^0.6, truncated.
uint32_t lift(uint32_t rgb);

// The parts of a frame in drawing order: knobs, pads, faders, the pitch and modulation wheels,
// buttons, the white keys and the black keys. Where part i may draw and what it shows in this state;
// the part drawn (honouring CLIP).
inline constexpr std::size_t PARTS = KNOBS + PADS + FADERS + 2 + BUTTONS + KEYS;
using panel::Part;
Part part_of(std::size_t i, const State& state);
void draw_part(Frame frame, std::size_t i, const State& state);

std::vector<uint32_t> base();
void draw(Frame frame, std::span<const uint32_t> background, const State& state);

// Draws frames like `draw`, each over the one it drew before into the same pixels, drawing again
// only what changed (see panel::Painter).
class Painter : public panel::Painting {
public:
    void draw(Frame frame, std::span<const uint32_t> background, const State& state);
};

}  // namespace zt9::panel_kpx
