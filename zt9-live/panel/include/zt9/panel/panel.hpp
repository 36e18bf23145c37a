// The ZT-9 front panel: 1280 x 820 pixels. `base` draws what never changes once per theme; `draw`
// makes each frame from a copy of it with the LCD, knobs, buttons and keys. The control lists and
// `hit` say where each control lies.
#pragma once

#include "zt9/panel/draw.hpp"
#include "zt9/panel/repaint.hpp"
#include "zt9/panel/theme.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zt9::panel {

inline constexpr unsigned WIDTH = 1280;
inline constexpr unsigned HEIGHT = 820;
inline constexpr unsigned BUTTONS = 14;
inline constexpr unsigned KEYS = 27;
inline constexpr unsigned CONTROLS = BUTTONS + KEYS;  // ids 0..13 buttons, 14..40 keys
inline constexpr unsigned ENCODERS = 7;              // panel order SELECT, PRESETS, ALGORITHM, KNOB1..KNOB4

struct ButtonEntry {
    std::string_view label;
    int x, y, w, h;
    uint8_t id;
};

struct KeyEntry {
    uint8_t id;
    int x, y, w, h;
    bool black;
};

// The fourteen buttons, ids 0..13.
std::span<const ButtonEntry> buttons();
// The twenty-seven keys: the white keys from left to right, then the black keys.
std::span<const KeyEntry> keys();

struct EncoderEntry {
    std::string_view name;
    int cx, cy;
    uint8_t number;  // what the firmware's encoder commands carry
    int radius;      // drawn; the hit circle is 6 pixels wider
};
// The seven encoders in panel order.
std::span<const EncoderEntry> encoders();

struct Hit {
    enum Kind : uint8_t { Enc, Master, Button, Key } kind;
    uint8_t index = 0;  // encoder in panel order, or control id
    bool operator==(const Hit&) const = default;
};

// The control under a panel point, or nothing.
std::optional<Hit> hit(float x, float y);

struct State {
    std::span<const uint16_t> lcd;         // 240 x 240 RGB565
    std::array<int32_t, ENCODERS> enc{};   // encoder positions in clicks, panel order
    std::array<bool, CONTROLS> pressed{};
    std::array<float, CONTROLS> led{};     // light levels, 0 dark
    std::array<uint32_t, 8> turn{};        // recent-turn counters: encoders, then MASTER
    uint16_t master = 0;                   // 0..1023
};

// The parts of a frame in drawing order: the seven encoders and MASTER, the buttons, the keys.
inline constexpr std::size_t PARTS = ENCODERS + 1 + BUTTONS + KEYS;
// Where part i may draw and what it shows in this state; the part drawn (honouring CLIP).
Part part_of(std::size_t i, const State& state);
void draw_part(Frame frame, std::size_t i, const State& state, const Theme& theme);

// The background of a theme (1280 x 820).
std::vector<uint32_t> base(const Theme& theme);
// One frame: the background with the moving parts over it.
void draw(Frame frame, std::span<const uint32_t> background, const State& state, const Theme& theme);

// Draws frames like `draw`, each over the one it drew before into the same pixels: only what
// changed is drawn again, and the frame comes out the same pixel for pixel. Whoever draws anything
// else over the frame (a timer, the label overlay) reports where with `overdrawn`, or calls
// `forget`; the background must stay the one `base` made for the theme.
class Painter : public Painting {
public:
    void draw(Frame frame, std::span<const uint32_t> background, const State& state, const Theme& theme);
};

}  // namespace zt9::panel
