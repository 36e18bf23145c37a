// The machine thread: owns one emulated instrument, runs it ahead of the host
// by one host block plus the Lead, feeds its 44.1 kHz frames into the audio
// ring, applies the host's timed MIDI from the MIDI ring, carries out the
// commands of the plugin object and the editor, and publishes what the editor
// shows. Nothing else touches the machine.
#pragma once

#include "channel.hpp"
#include "params.hpp"
#include "ring.hpp"

#include "zt9/map/mapper.hpp"
#include "zt9/panel/wav.hpp"
#include "zt9/soc/machine.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zt9::plugin::engine {

// One timed MIDI message from the audio thread: due at emulator frame `time`.
struct Midi {
    uint64_t time = 0;
    uint8_t status = 0;
    std::array<uint8_t, 2> data{};
    uint8_t count = 0;
};

struct Frame {
    float left = 0.0f, right = 0.0f;
};

using MidiRing = Spsc<Midi, 4096>;
using AudioRing = Spsc<Frame, 16384>;

using SectorList = std::vector<soc::FlashSector>;

// ------------------------------------------------------------------ commands

struct BootSectors {
    SectorList sectors;
    SharedBytes package;
};
struct Restore {};
struct Load {
    Reply<std::optional<std::string>> reply;  // nothing on success, else the boot's message
    std::string name;
    SharedBytes package;
    std::vector<Sector> sectors;
};
struct Export {
    Reply<std::expected<std::vector<Sector>, std::string>> reply;
    SharedBytes package;
};
struct Key {
    bool pressed = false;
    uint8_t index = 0;
};
struct Encoder {
    int32_t clicks = 0;
    uint8_t index = 0;
};
struct Pot {
    uint16_t value = 0;
    uint8_t index = 0;
};
struct Strike {
    uint32_t micros = 0;
};
struct Frames {
    uint64_t frames = 0;
};
struct UseProfile {
    std::optional<map::Profile> profile;
};
struct Learn {
    std::optional<map::Target> target;  // none: stop learning
};
struct Unbind {
    map::Target target;
};
struct SetKeysMode {
    map::KeysMode mode = map::KeysMode::Panel;
};
struct Record {};

using Cmd = std::variant<BootSectors, Restore, Load, Export, Key, Encoder, Pot, Strike, Frames, UseProfile, Learn,
                         Unbind, SetKeysMode, Record>;

// ------------------------------------------------------------------ shared status

inline constexpr std::size_t SCREEN_PIXELS = 240 * 240;

struct Shared {
    std::mutex mutex;
    std::vector<uint16_t> screen = std::vector<uint16_t>(SCREEN_PIXELS, 0);
    std::array<uint32_t, 16> kpx_state{};
    uint64_t underruns = 0;
    uint64_t late = 0;
    std::array<float, 41> leds{};
    float speed = 0.0f;
    // Blocks the cores of the running machine have compiled to native code so far.
    uint64_t compiled = 0;
    bool kpx = false;
    bool running = false;
    bool halted = false;
    std::atomic<bool> stop{false};
};

// ------------------------------------------------------------------ the machine

// The chip machine and the panel-key tables of the machine thread.
struct Machine {
    soc::machine::Machine m;
    std::array<uint8_t, 256> key_state{};
    std::array<uint64_t, 256> key_next{};
    uint32_t waiting_ = 256;  // slices left to keep short after a wait (and after the boot)

    // One step of 20000 cycles of both cores; the halt reason, if it halted.
    std::optional<std::string> run();

    uint64_t cycles() const { return m.soc.periph.now / m.soc.periph.units_per_cycle; }
    // Blocks both cores' translators compiled.
    uint64_t compiled() const;
    uint64_t rate() const { return m.soc.periph.clock / m.soc.periph.units_per_cycle; }
};

inline constexpr uint64_t STEP_CYCLES = 20000;

// A panel key or button from the editor: successive changes of one control take
// effect at least 100 ms of emulated time apart, and a press that would land more
// than 200 ms ahead is dropped.
struct Key;
void key(Machine& m, const Key& k);

// A started machine from a firmware package and saved flash sectors.
std::expected<std::unique_ptr<Machine>, std::string> boot(std::span<const uint8_t> package,
                                                          const SectorList& sectors, uint16_t mhz, bool lcd_timed);

// ------------------------------------------------------------------ the controller bridge

// The active controller profile's run-time state, on the machine thread: host
// MIDI goes through its mapper, and what the mapper emits reaches the panel.
struct Ctl {
    std::vector<zt9::map::Out> outs;
    std::optional<zt9::map::Mapper> mapper;
    std::optional<std::string> status;
    std::array<int32_t, 7> enc{};  // steps per encoder, in the panel's order
    uint32_t labels = 0;
    bool record = false;
    std::array<bool, 41> held{};
    bool changed = true;
    bool save = false;

    void feed(std::span<const uint8_t> message);
    // Carries out and empties `outs`; the machine is used only when it runs a ZT-9.
    void run(Machine* machine, const Zt9Params& params);
    // Writes the host state's choice (after a learn or unbind) and the editor's view.
    // True when the host state's choice changed.
    bool publish(Zt9Params& params);
};

// The panel slot of a firmware encoder number.
inline constexpr std::array<uint8_t, 7> ENCODER_SLOT = {0, 2, 3, 4, 5, 6, 1};

// Starts a recording when none is open, else finishes it; writes the recording view.
void record(std::optional<wav::Wav>& recording, Zt9Params& params);

// ------------------------------------------------------------------ the thread

struct Link {
    std::shared_ptr<Channel<Cmd>> commands;
    std::shared_ptr<Shared> shared;
};

struct Rings {
    MidiRing midi;
    AudioRing audio;
};

// What the thread tells the plugin object: a persisted field changed (the
// host should learn that its project is no longer saved).
using Notify = std::function<void()>;

// The body of the machine thread; returns when `shared->stop` is set.
void run(std::shared_ptr<Shared> shared, std::shared_ptr<Zt9Params> params, std::shared_ptr<Channel<Cmd>> commands,
         std::shared_ptr<Rings> rings, Notify notify);

// The host state's sector records of a sector list, and back.
std::vector<Sector> to_records(const SectorList& list);
SectorList from_records(const std::vector<Sector>& records);

}  // namespace zt9::plugin::engine
