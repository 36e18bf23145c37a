// The ZT-9's 41 multiplexed LEDs, turned into light levels.
//
// The firmware lights its LEDs by multiplexing: four column lines on GPIO pins
// (port A data bits 9 and 10, port H data bits 6 and 9) and eleven row lines
// from the row latch (a row line is active while its latch bit is 0). An LED is
// lit while its column is driven and its row line is active. `Leds` accounts
// the time each LED was lit since the last look and keeps a smoothed level as
// the eye would see it.
//
// The peripheral block owns the GPIO words and the row latch; it calls
// `Leds::credit` with the drive state that held until now before it stores
// each write of port A or port H data, and hands the same current state to
// `peek` and `shown`. `Leds` never sees the registers itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zt9::soc::leds {

inline constexpr std::size_t LED_COUNT = 41;
inline constexpr std::size_t ROW_LINES = 11;
inline constexpr std::size_t COLUMNS = 4;

// No key or LED at this matrix position.
inline constexpr int8_t NO_CONTROL = -1;

// The key matrix positions: the control index (0..13 buttons OCT- .. REC,
// 14..40 keys F3 .. G5) at row line r and column c + 1. The same table places
// each key for scanning and each LED for driving.
inline constexpr std::array<std::array<int8_t, COLUMNS>, ROW_LINES> POSITIONS = {{
    {5, 34, 23, 0},
    {11, 35, 24, 1},
    {4, 36, 25, 15},
    {10, 37, 26, 14},
    {3, 38, 27, 17},
    {9, 40, 28, 16},
    {2, 39, 29, 19},
    {8, 13, 30, 18},
    {NO_CONTROL, 7, 31, 20},
    {NO_CONTROL, 6, 32, 21},
    {NO_CONTROL, 12, 33, 22},
}};

// The driven columns given the GPIO data words: bit c - 1 for column c
// (column 1 = port A bit 9, 2 = port A bit 10, 3 = port H bit 6, 4 = port H bit 9).
constexpr uint8_t columns_of(uint32_t port_a_data, uint32_t port_h_data) {
    return static_cast<uint8_t>(((port_a_data >> 9) & 1) | (((port_a_data >> 10) & 1) << 1) |
                                (((port_h_data >> 6) & 1) << 2) | (((port_h_data >> 9) & 1) << 3));
}

// What drives the LEDs: the driven columns (bits 0-3, see columns_of) and the
// row latch (bit r = 0: row line r active). Power-on: nothing driven, all rows off.
struct Drive {
    uint8_t columns = 0;
    uint16_t latch = 0xFFFF;
    friend bool operator==(const Drive&, const Drive&) = default;
};

using Levels = std::array<float, LED_COUNT>;

class Leds {
public:
    // Accounts the time from the last credit up to now to `current`, the drive
    // state that held during it. Time with no column driven is credited to
    // nothing and leaves the pending state as it was.
    void credit(uint64_t now, Drive current);

    // The lit share (0..1) of each LED since the last look; credits first.
    Levels peek(uint64_t now, Drive current);

    // The smoothed levels, and a new look period from now on. A level that
    // moves by more than 0.03 jumps; a smaller change approaches with a 40 ms
    // time constant. clock is the rate of `now` in units per second.
    Levels shown(uint64_t now, Drive current, uint64_t clock);

    // The smoothed levels of the last `shown`, without starting a new period.
    const Levels& last_shown() const { return shown_; }

private:
    // Adds the pending time to every LED lit under the recorded drive.
    void flush_pending();

    std::array<uint64_t, LED_COUNT> on_time_{};
    uint64_t last_credit_ = 0;
    Drive recorded_{};
    uint64_t pending_ = 0;
    uint64_t last_look_ = 0;
    Levels shown_{};
};

}  // namespace zt9::soc::leds
