// The headless runs: a screenshot (and recording) run, and the benchmark run. Each builds its
// own machine and steps it on the calling thread, as fast as the host allows.
#pragma once

#include "opts.hpp"

#include <cstdint>
#include <string_view>

namespace zt9::live {

// --shot MS: runs MS emulated ms with the scripted or default input, then writes the panel (or
// the LCD) picture; with --record the frames and the audio. Ends the process with status 1 on a
// load error, a halt or a failed recording.
void shot(const Opts& opts, uint64_t ms, std::string_view theme);

// --bench MS: runs MS emulated ms and reports the speed. Ends the process with status 1 on a
// load error, a film error or a halt.
void bench(const Opts& opts, uint64_t ms, std::string_view theme);

// Text of a real in its shortest exact decimal form; `point` keeps one digit after the point for
// a whole value.
std::string real_text(double v, bool point);

}  // namespace zt9::live
