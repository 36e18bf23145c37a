/*
 * Decodes the display's byte stream into a picture. feed() sends commands to handle_cmd, which may
 * have it collect parameter bytes; other data goes to pixel_byte, which pairs bytes into pixels
 * and moves a cursor through the window, left to right and then down. A memory write puts the
 * cursor at the corner of the window set before it.
 */
#include "zt9/soc/lcd.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zt9::soc::lcd {

namespace {

bool present(const char* name) { return std::getenv(name) != nullptr; }

uint16_t be16(uint8_t hi, uint8_t lo) { return static_cast<uint16_t>((hi << 8) | lo); }

}  // namespace

bool lcd_timed_from_env() {
    // ZT9_LCD_INSTANT wins over both of the others.
    return (present("ZT9_STRICT") || present("ZT9_LCD_TIMED")) && !present("ZT9_LCD_INSTANT");
}

bool lcd_trace_from_env() {
    static const bool on = present("ZT9_LCD_TRACE");
    return on;
}

void Lcd::feed(uint8_t byte, bool data) {
    if (!data) {
        mode = Mode::Ready;
        handle_cmd(byte);
        return;
    }
    if (mode != Mode::Params) {
        pixel_byte(byte);
        return;
    }
    // Bytes beyond the array are counted but not kept.
    if (got < params.size()) params[got] = byte;
    ++got;
    if (got < expected) return;
    if (trace)
        fmt::print(stderr, "lcd: cmd {:#04x} args [{:02x}, {:02x}, {:02x}, {:02x}] (got {})\n", command,
                   params[0], params[1], params[2], params[3], got);
    if (command == CMD_COLUMN_SET) {
        window.x0 = be16(params[0], params[1]);
        // The end is cut to the panel but the start is not, so the window can come out with its
        // start past its end.
        window.x1 = std::min<uint16_t>(be16(params[2], params[3]), WIDTH - 1);
    } else if (command == CMD_ROW_SET) {
        window.y0 = be16(params[0], params[1]);
        window.y1 = std::min<uint16_t>(be16(params[2], params[3]), HEIGHT - 1);
    }
    mode = Mode::Ready;
}

void Lcd::handle_cmd(uint8_t byte) {
    command = byte;
    got = 0;
    auto collect = [&](uint32_t n) {
        mode = Mode::Params;
        expected = n;
    };
    switch (byte) {
    case CMD_SOFTWARE_RESET:
        std::fill(frame.begin(), frame.end(), uint16_t{0});
        ++changes;
        inverted = false;
        on = false;
        ++frames;
        break;
    case CMD_INVERSION_ON: inverted = true; break;
    case CMD_INVERSION_OFF: inverted = false; break;
    case CMD_DISPLAY_OFF: on = false; break;
    case CMD_DISPLAY_ON: on = true; break;
    case CMD_COLUMN_SET:
    case CMD_ROW_SET: collect(4); break;
    case CMD_MEMORY_WRITE:
        if (trace)
            fmt::print(stderr, "lcd: RAMWR window ({}, {}, {}, {}) (previous window received {} pixels)\n",
                       window.x0, window.y0, window.x1, window.y1, pixels);
        pixels = 0;
        cursor_x = window.x0;
        cursor_y = window.y0;
        mode = Mode::Pixels;
        high_pending = false;
        break;
    case CMD_ACCESS_CONTROL:
    case CMD_PIXEL_FORMAT: collect(1); break;
    default: break;
    }
}

void Lcd::pixel_byte(uint8_t byte) {
    if (!high_pending) {
        high_pending = true;
        high = byte;
        return;
    }
    // Cleared before the window test, so that byte pairs stay in step even when the pixel is
    // dropped.
    high_pending = false;
    if (window.empty()) return;
    ++pixels;
    if (cursor_x < WIDTH && cursor_y < HEIGHT) {
        uint16_t& px = frame[std::size_t{cursor_y} * WIDTH + cursor_x];
        uint16_t value = be16(high, byte);
        // An equal pixel leaves changes alone, so that count tells whether the picture differs.
        if (px != value) {
            px = value;
            ++changes;
        }
    }
    // With a window of 10..12 by 5..6, (12, 5) is followed by (10, 6); after (12, 6) the cursor
    // returns to (10, 5) and one more frame counts.
    if (cursor_x < window.x1) {
        ++cursor_x;
    } else if (cursor_y < window.y1) {
        cursor_x = window.x0;
        ++cursor_y;
    } else {
        cursor_x = window.x0;
        cursor_y = window.y0;
        ++frames;
    }
}

}  // namespace zt9::soc::lcd
