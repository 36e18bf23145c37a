// The audio output on RtAudio (JACK, PulseAudio, ALSA): the default output device of the first
// system that has one, or of the one ZT9_AUDIO_API names ("jack", "pulse", "alsa").
#pragma once

#include "audio_out.hpp"

#include <memory>

namespace zt9::live {

std::unique_ptr<AudioHost> rtaudio_host();

}  // namespace zt9::live
