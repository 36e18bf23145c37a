// MIDI on RtMidi: the ALSA sequencer, or JACK when there is no sequencer (or the one that
// ZT9_MIDI_API names: "alsa", "jack").
#pragma once

#include "midi_io.hpp"

#include <memory>

namespace zt9::live {

std::unique_ptr<MidiSystem> rtmidi_system();

}  // namespace zt9::live
