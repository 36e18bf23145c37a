#include "zt9/soc/lcd.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace zt9::soc::lcd {
namespace {

void cmd(Lcd& lcd, uint8_t c, std::initializer_list<uint8_t> args = {}) {
    lcd.feed(c, false);
    for (uint8_t a : args) lcd.feed(a, true);
}

void pixels(Lcd& lcd, std::initializer_list<uint16_t> px) {
    for (uint16_t p : px) {
        lcd.feed(static_cast<uint8_t>(p >> 8), true);
        lcd.feed(static_cast<uint8_t>(p), true);
    }
}

void set_window(Lcd& lcd, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
    auto lo = [](uint16_t v) { return static_cast<uint8_t>(v); };
    cmd(lcd, CMD_COLUMN_SET, {hi(x0), lo(x0), hi(x1), lo(x1)});
    cmd(lcd, CMD_ROW_SET, {hi(y0), lo(y0), hi(y1), lo(y1)});
}

TEST(Lcd, MemoryWriteFillsTheWindowAndWrapsWithinIt) {
    Lcd lcd;
    set_window(lcd, 10, 20, 12, 21);
    EXPECT_EQ(lcd.window, (Window{10, 20, 12, 21}));
    cmd(lcd, CMD_MEMORY_WRITE);
    pixels(lcd, {0xF800, 0x07E0, 0x001F, 0x1234, 0xABCD, 0xFFFF});
    EXPECT_EQ(lcd.pixels, 6u);
    EXPECT_EQ(lcd.changes, 6u);
    EXPECT_EQ(lcd.frames, 1u);  // the window is complete: the cursor is back at its start
    EXPECT_EQ(lcd.pixel(10, 20), 0xF800);
    EXPECT_EQ(lcd.pixel(11, 20), 0x07E0);
    EXPECT_EQ(lcd.pixel(12, 20), 0x001F);
    EXPECT_EQ(lcd.pixel(10, 21), 0x1234);
    EXPECT_EQ(lcd.pixel(12, 21), 0xFFFF);
    // Nothing outside the window.
    EXPECT_EQ(lcd.pixel(9, 20), 0);
    EXPECT_EQ(lcd.pixel(13, 20), 0);
    EXPECT_EQ(lcd.pixel(10, 22), 0);
    // The next pixel lands at the window's start again.
    pixels(lcd, {0x0001});
    EXPECT_EQ(lcd.pixel(10, 20), 0x0001);
    EXPECT_EQ(lcd.cursor_x, 11);
    EXPECT_EQ(lcd.cursor_y, 20);
}

TEST(Lcd, WindowEndBeyondTheScreenIsCut) {
    Lcd lcd;
    set_window(lcd, 238, 239, 0x1234, 0xFFFF);
    EXPECT_EQ(lcd.window, (Window{238, 239, 239, 239}));
    cmd(lcd, CMD_MEMORY_WRITE);
    pixels(lcd, {1, 2});
    EXPECT_EQ(lcd.pixel(238, 239), 1);
    EXPECT_EQ(lcd.pixel(239, 239), 2);
    EXPECT_EQ(lcd.frames, 1u);
    pixels(lcd, {3});  // wrapped to the window's start
    EXPECT_EQ(lcd.pixel(238, 239), 3);
}

TEST(Lcd, EmptyWindowDropsPixelData) {
    Lcd lcd;
    set_window(lcd, 50, 0, 40, 0);  // start beyond end
    EXPECT_TRUE(lcd.window.empty());
    cmd(lcd, CMD_MEMORY_WRITE);
    pixels(lcd, {0xFFFF, 0xFFFF});
    EXPECT_EQ(lcd.pixels, 0u);
    EXPECT_EQ(lcd.changes, 0u);
    EXPECT_EQ(lcd.pixel(50, 0), 0);
    EXPECT_EQ(lcd.pixel(40, 0), 0);
    // A start beyond the screen with the end cut to 239 is empty too.
    set_window(lcd, 300, 0, 400, 0);
    EXPECT_TRUE(lcd.window.empty());
}

TEST(Lcd, CommandInsideAParameterListAbandonsIt) {
    Lcd lcd;
    set_window(lcd, 5, 5, 6, 6);
    cmd(lcd, CMD_COLUMN_SET, {0x00, 0x64});  // two of four bytes
    cmd(lcd, CMD_MEMORY_WRITE);
    EXPECT_EQ(lcd.window, (Window{5, 5, 6, 6}));
    pixels(lcd, {0x0F0F});
    EXPECT_EQ(lcd.pixel(5, 5), 0x0F0F);
}

TEST(Lcd, OneByteCommandsSwallowTheirParameter) {
    Lcd lcd;
    set_window(lcd, 0, 0, 1, 0);
    cmd(lcd, CMD_PIXEL_FORMAT, {0x55});
    cmd(lcd, CMD_ACCESS_CONTROL, {0xC0});
    cmd(lcd, CMD_MEMORY_WRITE);
    pixels(lcd, {0x1111});
    EXPECT_EQ(lcd.pixel(0, 0), 0x1111);
    EXPECT_EQ(lcd.changes, 1u);
}

TEST(Lcd, EqualPixelIsNoChange) {
    Lcd lcd;
    set_window(lcd, 0, 0, 0, 0);
    cmd(lcd, CMD_MEMORY_WRITE);
    pixels(lcd, {0x8410, 0x8410, 0x0000});
    EXPECT_EQ(lcd.pixels, 3u);
    EXPECT_EQ(lcd.changes, 2u);
    EXPECT_EQ(lcd.frames, 3u);  // a one-pixel window wraps at every pixel
}

TEST(Lcd, DataWithoutACommandContinuesAtTheCursor) {
    Lcd lcd;
    set_window(lcd, 3, 3, 5, 3);
    cmd(lcd, CMD_MEMORY_WRITE);
    pixels(lcd, {0x0A0A});
    cmd(lcd, CMD_DISPLAY_ON);
    EXPECT_TRUE(lcd.on);
    pixels(lcd, {0x0B0B});  // mode 0: still pixel data
    EXPECT_EQ(lcd.pixel(4, 3), 0x0B0B);
}

TEST(Lcd, SoftwareResetClearsTheFrame) {
    Lcd lcd;
    cmd(lcd, CMD_DISPLAY_ON);
    cmd(lcd, CMD_INVERSION_ON);
    EXPECT_TRUE(lcd.inverted);
    cmd(lcd, CMD_MEMORY_WRITE);
    pixels(lcd, {0xFFFF});
    uint64_t changes = lcd.changes, frames = lcd.frames;
    cmd(lcd, CMD_SOFTWARE_RESET);
    EXPECT_EQ(lcd.pixel(0, 0), 0);
    EXPECT_EQ(lcd.changes, changes + 1);
    EXPECT_EQ(lcd.frames, frames + 1);
    EXPECT_FALSE(lcd.on);
    EXPECT_FALSE(lcd.inverted);
    cmd(lcd, CMD_INVERSION_ON);
    cmd(lcd, CMD_INVERSION_OFF);
    EXPECT_FALSE(lcd.inverted);
}

TEST(Lcd, TraceNamesCommandsAndWindows) {
    Lcd lcd;
    lcd.trace = true;
    testing::internal::CaptureStderr();
    cmd(lcd, CMD_COLUMN_SET, {0x00, 0x00, 0x00, 0xEF});
    cmd(lcd, CMD_MEMORY_WRITE);
    pixels(lcd, {1, 2});
    cmd(lcd, CMD_MEMORY_WRITE);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "lcd: cmd 0x2a args [00, 00, 00, ef] (got 4)\n"
              "lcd: RAMWR window (0, 0, 239, 239) (previous window received 0 pixels)\n"
              "lcd: RAMWR window (0, 0, 239, 239) (previous window received 2 pixels)\n");
}

TEST(Lcd, TimedFromTheEnvironment) {
    struct Case {
        bool strict, timed, instant, want;
    };
    const Case cases[] = {
        {false, false, false, false}, {true, false, false, true}, {false, true, false, true},
        {true, true, true, false},    {false, false, true, false},
    };
    for (const Case& c : cases) {
        auto put = [](const char* name, bool on) {
            if (on)
                setenv(name, "", 1);  // the value does not matter, not even an empty one
            else
                unsetenv(name);
        };
        put("ZT9_STRICT", c.strict);
        put("ZT9_LCD_TIMED", c.timed);
        put("ZT9_LCD_INSTANT", c.instant);
        EXPECT_EQ(lcd_timed_from_env(), c.want) << c.strict << c.timed << c.instant;
    }
    unsetenv("ZT9_STRICT");
    unsetenv("ZT9_LCD_TIMED");
    unsetenv("ZT9_LCD_INSTANT");
}

}  // namespace
}  // namespace zt9::soc::lcd
