// The controller of the instrument's 240 x 240 colour LCD.
//
// The LCD sits on SPI1 with a data/command line. The chip hands every byte
// that reaches it to `Lcd::feed` with the level of that line; the controller
// interprets its commands (address window, memory write, reset, inversion,
// display on/off) and keeps the picture as 240 x 240 RGB565 pixels. The
// embedding programs draw `frame` and watch `frames` and `changes` to notice a
// new picture. The SPI transfer time of the bytes is the chip's business.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zt9::soc::lcd {

inline constexpr std::size_t WIDTH = 240;
inline constexpr std::size_t HEIGHT = 240;
inline constexpr std::size_t PIXELS = WIDTH * HEIGHT;  // 57,600

// Controller commands.
inline constexpr uint8_t CMD_SOFTWARE_RESET = 0x01;
inline constexpr uint8_t CMD_INVERSION_ON = 0x21;
inline constexpr uint8_t CMD_INVERSION_OFF = 0x22;
inline constexpr uint8_t CMD_DISPLAY_OFF = 0x28;
inline constexpr uint8_t CMD_DISPLAY_ON = 0x29;
inline constexpr uint8_t CMD_COLUMN_SET = 0x2A;
inline constexpr uint8_t CMD_ROW_SET = 0x2B;
inline constexpr uint8_t CMD_MEMORY_WRITE = 0x2C;
inline constexpr uint8_t CMD_ACCESS_CONTROL = 0x36;
inline constexpr uint8_t CMD_PIXEL_FORMAT = 0x3A;

enum class Mode : uint32_t { Ready = 0, Params = 1, Pixels = 2 };

// The address window, inclusive bounds. Empty when x1 < x0 or y1 < y0.
struct Window {
    uint16_t x0 = 0, y0 = 0, x1 = 239, y1 = 239;
    bool empty() const { return x1 < x0 || y1 < y0; }
    friend bool operator==(const Window&, const Window&) = default;
};

// Whether the LCD's transfers are timed: true when ZT9_STRICT or ZT9_LCD_TIMED
// is present in the environment and ZT9_LCD_INSTANT is not (values do not matter).
bool lcd_timed_from_env();

// Whether ZT9_LCD_TRACE is set (to any text); read once per process.
bool lcd_trace_from_env();

struct Lcd {
    // Pixel (x, y) at y x 240 + x, RGB565 (red in bits 11-15). Power-on all 0.
    std::vector<uint16_t> frame = std::vector<uint16_t>(PIXELS, 0);
    Mode mode = Mode::Ready;
    uint32_t expected = 0;        // parameter bytes the current command takes
    std::array<uint8_t, 4> params{};  // bytes beyond the fourth are counted, not stored
    uint64_t got = 0;             // parameter bytes received for the current command
    uint32_t command = 0;         // the last command byte
    Window window{};
    uint16_t cursor_x = 0, cursor_y = 0;  // the next pixel
    bool high_pending = false;    // the first byte of a pixel has arrived ...
    uint8_t high = 0;             // ... with this value
    bool inverted = false;        // bookkeeping only
    bool on = false;              // bookkeeping only
    uint64_t pixels = 0;          // pixels received since the last memory write command
    uint64_t frames = 0;          // window wraps and resets: a new picture may be complete
    uint64_t changes = 0;         // changes of the frame buffer
    // Writes the command and window trace lines to standard error.
    bool trace = lcd_trace_from_env();

    // One byte from SPI1 with the data/command line (true = data).
    void feed(uint8_t byte, bool data);
    // Carries out one command byte.
    void handle_cmd(uint8_t byte);
    // One byte of pixel data, high byte first.
    void pixel_byte(uint8_t byte);

    uint16_t pixel(std::size_t x, std::size_t y) const { return frame[y * WIDTH + x]; }
};

}  // namespace zt9::soc::lcd
