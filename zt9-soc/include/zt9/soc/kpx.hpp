// The KPX-37's panel hardware.
//
// The KPX-37 runs on the ZT-9's chip but wires its panel differently: a
// 32-bit shift chain, fed over the serial port at 0x11E00, drives the scan
// lines of the key and button matrix and the panel LEDs; each key has two
// contacts whose time difference gives the velocity; 16 pads light up in
// colour from a serial LED stream; knobs, faders and wheels reach the ADC
// through three 8-way multiplexers selected by the latched scan word.
//
// `Panel` holds the panel's own state. The peripheral block owns it on the
// KPX-37 and connects it to the chip: it shifts serial bytes in, latches on a
// rising port A data bit 1, turns `rows` into the GPIO input words
// (`pa_in`, `ph_in`), applies `Key`, `KeyDelay` and `Analog` actions and takes
// ADC readings from `adc_input`. The panel stands for the world outside the
// chip: a chip reset leaves it as it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zt9::soc::kpx {

inline constexpr std::size_t KEY_COUNT = 37;       // keys 0-36
inline constexpr std::size_t CONTROL_COUNT = 55;   // keys 0-36 and buttons 37-54
inline constexpr std::size_t FIRST_BUTTON = 37;
inline constexpr std::size_t ENCODER_COUNT = 8;
inline constexpr std::size_t LED_COUNT = 19;
inline constexpr std::size_t PAD_COUNT = 16;
inline constexpr std::size_t ANALOG_COUNT = 24;

// A deadline or time that never comes.
inline constexpr uint64_t NEVER = ~uint64_t{0};

// One contact of the matrix: closed, it pulls `sense` (0-7) while the scan line
// `scan` (bit 16-31 of the latched word) is active (0).
struct Contact {
    uint8_t scan;
    uint8_t sense;
};

// Keys 0-36: the first contact closes while the key is down, the second from
// its press time on.
struct KeyContacts {
    Contact first, second;
};
extern const std::array<KeyContacts, KEY_COUNT> KEY_CONTACTS;

// Buttons 37-54 (index - 37): one contact while down, and the button's name.
struct Button {
    std::string_view name;
    Contact contact;
};
extern const std::array<Button, CONTROL_COUNT - FIRST_BUTTON> BUTTONS;

// Encoders 0-7 pull sense bit 7: phase A (phase 1 or 2) on scan line `a`,
// phase B (phase 2 or 3) on scan line `b`.
struct EncoderLines {
    uint8_t a, b;
};
extern const std::array<EncoderLines, ENCODER_COUNT> ENCODER_LINES;

// Panel LEDs 0-18: on at a latch when `bit` of the latched word is 0, counted
// in group A (latches while bit 17 of the group word is 0) or B (bit 18).
struct LedPlace {
    uint8_t bit;
    bool group_b;
};
extern const std::array<LedPlace, LED_COUNT> LED_PLACES;

// The analog input that an `Analog` action index drives, or nothing for an
// index without one (23 and above).
std::optional<uint8_t> analog_input_of(uint32_t index);

// GPIO input words from the data words and the sense bits of `Panel::rows`
// (active low): port A input (0x50004) = data OR 0xFFFF with bit 2 cleared for
// sense 0, bits 5-7 for sense 1-3, bit 9 for sense 4; port H input (0x501C4) =
// data OR 0xFFFF with bit 6 cleared for sense 5 and bits 8-9 for sense 6-7.
uint32_t pa_in(uint32_t port_a_data, uint32_t sense);
uint32_t ph_in(uint32_t port_h_data, uint32_t sense);

using LedLevels = std::array<float, LED_COUNT>;

struct Panel {
    // For keys 0-36: when the second contact closes; NEVER while up.
    std::array<uint64_t, KEY_COUNT> press_times;
    // 0x00RRGGBB of pads 0-15.
    std::array<uint32_t, PAD_COUNT> pad_colours{};
    // Pad LED frames decoded.
    uint64_t pad_frames = 0;
    // The shift chain: a serial byte enters at bits 24-31, the rest moves down by 8.
    uint32_t shift = 0xFFFFFFFF;
    // The scan word: a copy of `shift` taken at each latch.
    uint32_t latched = 0xFFFFFFFF;
    // LED group selection (the chip's register 0x16A0C).
    uint32_t groups = 0xFFFFFFFF;
    // Latches counted for LED group A and group B.
    uint32_t scans_a = 0, scans_b = 0;
    // Latches at which each LED was on.
    std::array<uint32_t, LED_COUNT> led_counts{};
    // State of keys and buttons 0-54: the velocity, 0 = up.
    std::array<uint8_t, CONTROL_COUNT> velocities{};
    // The multiplexed analog inputs, 0..1023.
    std::array<uint16_t, ANALOG_COUNT> analog{};
    // Microseconds between the first and the second contact of the next key presses.
    uint32_t key_delay_us = 3000;

    Panel();

    // One byte from the serial port at 0x11E00 into the shift chain.
    void shift_in(uint8_t byte) { shift = (shift >> 8) | (uint32_t{byte} << 24); }

    // Latches the shift chain into the scan word and counts the LEDs; called on
    // each rising edge of port A data bit 1.
    void latch();

    // The sense bits (bits 0-7) of the contacts closed on the active scan lines
    // at `now`. encoder_phases holds the quadrature phase (0..3) of encoders 0-7.
    uint32_t rows(uint64_t now, const std::array<uint8_t, ENCODER_COUNT>& encoder_phases) const;

    // A `Key` action: control `index` (0-54; others ignored) goes down with
    // velocity `state`, or up with 0. A key's second contact closes
    // key_delay_us later. clock is the rate of `now` in units per second.
    void key(uint32_t index, uint8_t state, uint64_t now, uint64_t clock);

    // An `Analog` action: the value (clamped to 1023) goes to the input that
    // analog_input_of names; other indices are ignored.
    void set_analog(uint32_t index, uint16_t value);

    // The ADC result of a conversion on `channel` (the control word's bits
    // 8-11): input s for channel 1, 8 + s for 8, 16 + s for 2, with s = bits
    // 3-5 of the scan word; nothing for other channels (the stored channel
    // value is used).
    std::optional<uint16_t> adc_input(uint32_t channel) const;

    // LED levels: the share of its group's latches at which each LED was on;
    // 0 while its group has none.
    LedLevels led_peek() const;
    // The same, then the counts and both scan counts return to 0.
    LedLevels led_take();

    // One frame of the pads' LED stream (the serial port's DMA block).
    void pad_frame(std::span<const uint8_t> bytes);
};

}  // namespace zt9::soc::kpx
