// The window of a live run on the calling thread: the board's window loop over the run's shared
// records until the window closes.
#pragma once

#include "live_run.hpp"
#include "opts.hpp"
#include "window.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace zt9::live {

// Opens a window: the SDL one in the program, a scripted one in tests.
using WindowOpener =
    std::function<std::expected<std::unique_ptr<window::Window>, std::string>(const std::string&, const window::Options&)>;

// Opens the board's window ("window: {}" on standard error when it cannot) and runs its loop.
void run_window(const Opts& opts, const LiveRun& run, const WindowOpener& open);

}  // namespace zt9::live
