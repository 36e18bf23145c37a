// What the adapters of the audio and MIDI libraries ask of the sound systems themselves: whether
// a JACK server answers, and quiet system libraries (their own complaints about a missing sound
// card or server would drown the runner's one-line reports).
#pragma once

namespace zt9::live {

// True when a JACK server (JACK_DEFAULT_SERVER, else the default one) takes a client; never starts
// one.
bool jack_running();

// True when the ALSA sequencer can be opened.
bool alsa_sequencer_running();

// Silences the messages that the ALSA and JACK libraries print on their own.
void quiet_system_libraries();

}  // namespace zt9::live
