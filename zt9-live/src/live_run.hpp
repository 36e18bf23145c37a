// The live run: the machine, the audio output, the controller profile and the MIDI inputs, the
// USB MIDI bridge, the emulation thread, then the window loop (or its stand-in) on the calling
// thread; when that returns, the emulation thread is stopped (saving the flash) and the devices
// close.
#pragma once

#include "ctl.hpp"
#include "opts.hpp"
#include "shared.hpp"

#include "zt9/panel/wav.hpp"
#include "zt9/soc/action.hpp"

#include <array>
#include <optional>
#include <vector>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace zt9::live {

// What the window loop works with while the emulation thread runs.
struct LiveRun {
    std::shared_ptr<Channel<soc::periph::Action>> actions;
    std::shared_ptr<ctl::Ctl> ctl;
    std::shared_ptr<Locked<std::string>> status;
    std::shared_ptr<AudioQueue> audio;
    std::shared_ptr<std::atomic<bool>> quit;
    // What the emulation thread publishes for the window, and the F3 recording.
    std::shared_ptr<Locked<std::vector<uint16_t>>> lcd;
    std::shared_ptr<Locked<std::array<float, 41>>> leds;
    std::shared_ptr<Locked<std::array<uint32_t, 16>>> pads;
    std::shared_ptr<Locked<std::optional<wav::Wav>>> recording;
    uint16_t master = 0;  // the MASTER knob's value at start-up
    bool kpx = false;
    bool audio_out = false;
};

// Runs until `window` returns, then finishes a recording still running; the exit status.
int live_run(const Opts& opts, const std::function<void(const LiveRun&)>& window);

}  // namespace zt9::live
