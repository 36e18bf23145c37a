// The control label overlay of the ZT-9 panel: beside each encoder, MASTER, button and key, which
// control of the MIDI controller drives it (from the controller profile), and "LEARN" in red on the
// control that MIDI learn is waiting for.
#pragma once

#include "zt9/map/profile.hpp"
#include "zt9/panel/draw.hpp"
#include "zt9/panel/panel.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zt9::labels {

// The learn kind while nothing is being learned.
inline constexpr uint8_t NO_LEARN = 255;
inline constexpr uint32_t LEARN_COLOUR = 0xFF6B6B, LABEL_COLOUR = 0x8FD3FF;

// A label as the panel shows it: ASCII letters upper-cased, then the first seven characters that
// are letters, digits, "+", "-", "/" or "." (everything else is dropped).
std::string panel_text(std::string_view label);

// Draws over a ZT-9 frame drawn on this thread by panel::draw or a painter. `learn_kind` is a
// map::Target kind (NO_LEARN for none) and `learn_index` its index. Given the painter that drew the
// frame, each label is reported to it as drawn over its frame.
void draw(panel::Frame frame, const map::Profile& profile, uint8_t learn_kind, uint8_t learn_index,
          panel::Painter* painter = nullptr);
void draw(panel::Frame frame, const map::Profile& profile, std::optional<map::Target> learning,
          panel::Painter* painter = nullptr);

}  // namespace zt9::labels
