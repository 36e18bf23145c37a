// The window of a live run, as the window loops use it: a framebuffer window with the keyboard
// and pointer state of the last update. The real one is SDL2 (window_sdl.cpp); tests drive the
// loops with a scripted one.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zt9::live::window {

// The computer keys the loops read.
enum class Key : uint8_t {
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    Space, LeftShift, RightShift, Semicolon, Apostrophe, Comma, Period,
    Left, Right, Up, Down, F1, F2, F3, F4, Delete, Backspace, Escape,
    Count
};
inline constexpr unsigned KEY_COUNT = unsigned(Key::Count);

inline constexpr Key letter(char c) { return Key(uint8_t(Key::A) + uint8_t(c - 'A')); }
inline constexpr Key digit(unsigned d) { return Key(uint8_t(Key::Num0) + uint8_t(d)); }

struct Options {
    unsigned width = 0, height = 0;
    bool resizable = false;
    uint64_t frame_ns = 16'666'668;  // the shortest time between two shown frames
};

class Window {
public:
    virtual ~Window() = default;
    virtual bool is_open() = 0;
    // Held now, and pressed since the previous update (auto-repeat left out).
    virtual bool down(Key k) = 0;
    virtual bool pressed(Key k) = 0;
    // The pointer in window pixels, clamped to the window.
    virtual std::pair<float, float> pointer() = 0;
    virtual bool left() = 0;
    virtual bool right() = 0;
    // Wheel movement since the previous update: 1.0 a notch, positive upwards; none, nothing.
    virtual std::optional<std::pair<float, float>> wheel() = 0;
    // The window's size in pixels now.
    virtual std::pair<unsigned, unsigned> size() = 0;
    // Shows a frame of 0x00RRGGBB words scaled to the window, waits out the rest of the frame
    // time, and takes the input that came meanwhile (the next update). False: the window failed.
    virtual bool show(std::span<const uint32_t> pixels, unsigned width, unsigned height, unsigned stride) = 0;
    virtual void set_title(const std::string& title) = 0;
};

// A window on the display (X11 or Wayland), or the library's error.
std::expected<std::unique_ptr<Window>, std::string> open_sdl(const std::string& title, const Options& o);

}  // namespace zt9::live::window
