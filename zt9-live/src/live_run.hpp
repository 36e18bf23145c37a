// The live run: the machine, the audio output, the controller profile and the MIDI inputs, the
// USB MIDI bridge, the emulation thread, then the window loop (or its stand-in) on the calling
// thread; when that returns, the emulation thread is stopped (saving the flash) and the devices
// close.
#pragma once

#include "ctl.hpp"
#include "opts.hpp"
#include "shared.hpp"

#include "zt9/soc/action.hpp"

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
    bool kpx = false;
    bool audio_out = false;
};

// Runs until `window` returns; the exit status.
int live_run(const Opts& opts, const std::function<void(const LiveRun&)>& window);

}  // namespace zt9::live
