// MIDI clock from the host's tempo and transport: timing clock 0xF8 at 24 a
// quarter note, start 0xFA on the first quarter-note boundary after the host
// starts, stop 0xFC when it stops. Runs on the audio thread, one call a block.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace zt9::plugin::clock {

inline constexpr uint8_t TICK = 0xF8;
inline constexpr uint8_t START = 0xFA;
inline constexpr uint8_t STOP = 0xFC;
inline constexpr std::size_t MAX_EVENTS = 256;

struct Event {
    uint32_t offset = 0;  // sample offset within the block
    uint8_t status = 0;
};

struct Events {
    std::array<Event, MAX_EVENTS> list{};
    uint32_t count = 0;
};

struct Inputs {
    bool hostsync = true;
    bool playing = false;
    std::optional<double> tempo;     // beats per minute
    std::optional<double> position;  // quarter notes since the host's zero
    double rate = 44100.0;
    uint32_t frames = 0;             // the block's length
};

struct Clock {
    std::optional<double> next_tick;
    std::optional<uint64_t> pending_tick;
    bool stop_request = false;
    bool start_pending = false;
    uint8_t transport = 2;  // 0 stopped, 1 playing, 2 undetermined

    // The block's events, in order; updates the state.
    void block(const Inputs& in, Events& out);
    // The host's reset: a playing transport is stopped at the next block.
    void reset();
};

}  // namespace zt9::plugin::clock
