// One input from the world outside the chip.
//
// Everything the embedding programs do to the instrument (a panel key or
// button, an encoder turned by clicks, a knob or fader value, a byte on the DIN
// MIDI input, the key velocity, the KPX-37's per-press key delay, a new
// pressing depth of a held key) reaches the chip as an `Action`, applied at once
// or queued by emulated time (`Periph::apply`, `Periph::schedule`).
//
// An action is 8 bytes: a tag byte, then the fields. `encode` and `decode` give
// that form (little-endian); any unknown tag decodes as `Key`.
#pragma once

#include <array>
#include <cstdint>

namespace zt9::soc::periph {

struct Action {
    enum class Kind : uint8_t {
        Key = 0,       // index, state: a key or button down (state non-zero) or up
        Encoder = 1,   // index, clicks: turned by clicks of 4 counts each
        Analog = 2,    // index, value: an ADC channel (or KPX-37 analog input) value 0..1023
        Midi = 3,      // byte: one byte into the DIN MIDI input
        KeyDelay = 4,  // microseconds between a KPX-37 key's two contacts
        Velocity = 5,  // velocity of the following ZT-9 key presses
        Pressure = 6,  // index, velocity: a new pressing depth of a held ZT-9 key
    };

    Kind kind = Kind::Key;
    // Key, Encoder, Analog, Pressure: the control index; Midi: the byte;
    // Velocity: the velocity.
    uint8_t index = 0;
    // Key: the state (KPX-37: the velocity); Analog: the value; Pressure: the velocity.
    uint16_t value = 0;
    // Encoder: the clicks (as i32); KeyDelay: the microseconds.
    uint32_t word = 0;

    static constexpr Action key(uint8_t index, uint8_t state) {
        return {Kind::Key, index, state, 0};
    }
    static constexpr Action encoder(uint8_t index, int32_t clicks) {
        return {Kind::Encoder, index, 0, static_cast<uint32_t>(clicks)};
    }
    static constexpr Action analog(uint8_t index, uint16_t value) {
        return {Kind::Analog, index, value, 0};
    }
    static constexpr Action midi(uint8_t byte) { return {Kind::Midi, byte, 0, 0}; }
    static constexpr Action key_delay(uint32_t microseconds) {
        return {Kind::KeyDelay, 0, 0, microseconds};
    }
    static constexpr Action velocity(uint8_t velocity) { return {Kind::Velocity, velocity, 0, 0}; }
    static constexpr Action pressure(uint8_t index, uint8_t velocity) {
        return {Kind::Pressure, index, velocity, 0};
    }

    constexpr int32_t clicks() const { return static_cast<int32_t>(word); }
    constexpr uint8_t byte() const { return index; }

    // The 8-byte form: tag, index, value (2 bytes), word (4 bytes).
    constexpr std::array<uint8_t, 8> encode() const {
        return {static_cast<uint8_t>(kind),
                index,
                static_cast<uint8_t>(value),
                static_cast<uint8_t>(value >> 8),
                static_cast<uint8_t>(word),
                static_cast<uint8_t>(word >> 8),
                static_cast<uint8_t>(word >> 16),
                static_cast<uint8_t>(word >> 24)};
    }
    static constexpr Action decode(const std::array<uint8_t, 8>& b) {
        Kind k = b[0] <= 6 ? static_cast<Kind>(b[0]) : Kind::Key;
        return {k, b[1], static_cast<uint16_t>(b[2] | (b[3] << 8)),
                uint32_t{b[4]} | (uint32_t{b[5]} << 8) | (uint32_t{b[6]} << 16) |
                    (uint32_t{b[7]} << 24)};
    }

    friend constexpr bool operator==(const Action&, const Action&) = default;
};

static_assert(sizeof(Action) == 8);

}  // namespace zt9::soc::periph
