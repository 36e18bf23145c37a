// The colour editions of the ZT-9 panel.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zt9::panel {

struct Theme {
    uint32_t body_top, body_bottom;      // the panel body's gradient
    uint32_t plate;                      // the button plates and the inside of the PLAY/REC frame
    uint32_t legend;                     // printed names of the encoders and MASTER
    uint32_t brand;                      // the model line under the LCD
    uint32_t button_top, button_bottom;  // an unlit button face
    uint32_t button_text;                // button names while the light is at half or less
    uint32_t key_top, key_bottom;        // an unlit, unpressed key
    uint32_t key_strip;                  // the light strip of an unlit key
};

struct ThemeRow {
    std::string_view id;
    std::string_view label;
    Theme theme;
};

// The first row is the default.
inline constexpr std::array<ThemeRow, 7> THEMES = {{
    {"default", "Grey (Emulator Classic)",
     {0x5E6166, 0x4A4D52, 0x2B2C2F, 0xC9C6BD, 0x8C8A85, 0x4B4E54, 0x3B3D42, 0x9C9A94, 0x6A5557, 0x4F3F42, 0x8F7C7E}},
    {"cool-gray", "Cool Gray",
     {0xDAD1CC, 0xCCC3BC, 0x424649, 0x6A6560, 0x6A6560, 0x44484B, 0x363A3D, 0xA8A49E, 0x393D40, 0x2C3033, 0x7E8082}},
    {"black", "Black",
     {0x3A3C3B, 0x303131, 0x181818, 0x8A8A8A, 0x8A8A8A, 0x2E2E2E, 0x222222, 0x787878, 0x1C1C1C, 0x141414, 0x6B6B6B}},
    {"orange", "Orange",
     {0xAE6246, 0x9A5538, 0x945B4C, 0xE8CFC0, 0xE8CFC0, 0xB06045, 0x985238, 0xE0C8B8, 0x8C5347, 0x76443A, 0xB48F87}},
    {"black-green", "Black & Green",
     {0x3A3A3D, 0x2E2E30, 0x75C0B7, 0xA0D8D0, 0xA0D8D0, 0x65C6B8, 0x52B0A0, 0x1E3830, 0x65C6B8, 0x52B0A0, 0x9AD9D0}},
    {"purple", "Purple",
     {0xB58BC9, 0xA078B5, 0x7C72B3, 0xE4D6F0, 0xE4D6F0, 0x9070AE, 0x7C5E9A, 0xE0D0EC, 0x746AB1, 0x5E5498, 0xA49ECC}},
    {"white-blue", "White & Blue",
     {0xEAE7E0, 0xDCD8D0, 0x5A7795, 0x5A6878, 0x5A6878, 0x516F8F, 0x3E5C7A, 0xD0D8E0, 0x516F8F, 0x3E5C7A, 0x8DA1B6}},
}};

// The row whose id is exactly `id` (case-sensitive; labels never match), or nothing.
inline const ThemeRow* find_theme(std::string_view id) {
    for (auto& t : THEMES)
        if (t.id == id) return &t;
    return nullptr;
}

}  // namespace zt9::panel
