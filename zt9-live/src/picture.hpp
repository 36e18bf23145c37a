// Pictures of the instrument: the drawn panel of the board in use, as the headless runs and the
// frame recorder write them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt9::live {

class Machine;

using Pressed = std::array<bool, 41>;
using Lights = std::array<float, 41>;
using KpxLights = std::array<float, 19>;
using EncoderPose = std::array<int32_t, 7>;

// The encoder clicks a panel picture shows (SELECT, PRESETS, ALGORITHM, KNOB1..KNOB4).
inline constexpr EncoderPose PICTURE_POSE = {0, 0, 0, 3, -2, 0, 5};

// A panel frame of 0x00RRGGBB pixels.
struct PanelFrame {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// The panel background of a board in a theme (1280 x 820 for the ZT-9, 1920 x 880 for the
// KPX-37).
PanelFrame panel_background(bool kpx, std::string_view theme);

// Draws the panel of the machine's board into `frame` (sized as `background`): its LCD, the
// held controls and lights (ZT-9: pressed, led and enc; KPX-37: the panel model's keys, pads,
// faders and wheels, and kpx_led).
void render_panel(Machine& m, const PanelFrame& background, const Pressed& pressed, const Lights& led,
                  const KpxLights& kpx_led, const EncoderPose& enc, PanelFrame& frame, std::string_view theme);

// One picture of the panel as a PPM file at `path` (the folder must exist). On the KPX-37 it
// reports the lit button LEDs and restarts their count.
std::expected<void, std::string> write_panel(Machine& m, const Pressed& pressed, const Lights& led,
                                             const std::string& path, std::string_view theme);

}  // namespace zt9::live

#include "shared.hpp"

#include "zt9/panel/wav.hpp"

#include <optional>

namespace zt9::live {

// F3: starts a WAV recording named after `name` in the recording folder, or finishes the one
// that runs; reports on standard error. The emulation thread feeds what the slot holds.
void toggle_record(Locked<std::optional<wav::Wav>>& slot, std::string_view name);

}  // namespace zt9::live
