// The emulation thread: the one owner of the live runner's machine. It runs slices paced by the
// audio queue or by wall time, applies the input that other threads send, runs the remote
// server's jobs, hands the audio to the output and the recording, publishes the LCD, the lights
// and a status line, and saves the flash when it ends.
#pragma once

#include "machine.hpp"
#include "shared.hpp"

#include "zt9/panel/wav.hpp"
#include "zt9/soc/action.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zt9::live {

// Monotonic time and sleeping: the system's, or a test's.
class MonoClock {
public:
    virtual ~MonoClock() = default;
    virtual uint64_t now_ns() = 0;
    virtual void sleep_ns(uint64_t ns) = 0;
};
MonoClock& system_clock();

// Work on the machine sent by the remote server: done at once, never waiting.
using Job = std::move_only_function<void(Machine&)>;

inline constexpr uint32_t SLICE_STEPS = 20000;

struct EmulationContext {
    explicit EmulationContext(Machine m) : machine(std::move(m)) {}

    Machine machine;
    std::shared_ptr<Channel<soc::periph::Action>> actions = std::make_shared<Channel<soc::periph::Action>>();
    std::shared_ptr<Channel<std::vector<uint8_t>>> usb_midi_in = std::make_shared<Channel<std::vector<uint8_t>>>();
    std::shared_ptr<Channel<Job>> jobs;  // with --remote only
    uint64_t jobs_next_ns = 0;
    std::optional<std::string> flash_path;
    std::shared_ptr<std::atomic<bool>> quit = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<AudioQueue> audio = std::make_shared<AudioQueue>();
    std::shared_ptr<Locked<std::string>> status = std::make_shared<Locked<std::string>>(std::string("booting"));
    std::shared_ptr<Locked<std::optional<wav::Wav>>> recording = std::make_shared<Locked<std::optional<wav::Wav>>>();
    std::shared_ptr<Locked<std::vector<uint16_t>>> lcd =
        std::make_shared<Locked<std::vector<uint16_t>>>(std::vector<uint16_t>(57600, 0));
    std::shared_ptr<Locked<std::array<float, 41>>> leds = std::make_shared<Locked<std::array<float, 41>>>();
    std::shared_ptr<Locked<std::array<uint32_t, 16>>> pads = std::make_shared<Locked<std::array<uint32_t, 16>>>();
    double latency_ms = 50.0;
    bool usb = false;
    bool audio_out = false;  // an output stream plays
    bool headless = false;
    MonoClock* clock = &system_clock();
    // The USB MIDI bridge's step between the computer's ports and the device (with --usb), and
    // the closing of its ports at the end.
    std::function<void(EmulationContext&)> usb_bridge;
    std::function<void()> usb_close;
};

// The thread's body; returns when the quit flag is seen or the machine halts, after saving the
// flash.
void emulation_thread(EmulationContext ctx);

// The status line: "{speed}x real time | {MHz} MHz | audio {queued} ms queued (target {target}),
// {underruns} underruns[ | AUDIO STOPPED]".
std::string status_line(double speed, uint64_t mhz, double queued_ms, double target_ms, uint64_t underruns,
                        bool stopped);

}  // namespace zt9::live
