// The devices of a live run, opened by the start-up in this order: the audio output (unless
// headless), the controller profile with the MIDI input names it may need, the controller record
// and the MIDI inputs. They stay open until the run returns.
#pragma once

#include "audio_out.hpp"
#include "ctl.hpp"
#include "midi_io.hpp"
#include "opts.hpp"
#include "usb_bridge.hpp"

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zt9::live {

struct Devices {
    std::shared_ptr<AudioQueue> audio;
    std::unique_ptr<AudioStream> stream;  // none: silent, paced by wall time
    std::shared_ptr<ctl::Ctl> ctl;
    std::vector<std::unique_ptr<MidiConnection>> inputs;
};

// The audio library and the MIDI library of the run: RtAudio and RtMidi in the program.
struct DeviceLibraries {
    AudioHost* audio = nullptr;
    MidiSystem* midi = nullptr;
};

// Opens what the options ask for, with the "audio: ...", "controller...: ..." and "MIDI in: ..."
// lines; a --map error gives its text (the run then ends with status 2).
std::variant<Devices, std::string> open_devices(const Opts& opts, bool kpx, DeviceLibraries libs,
                                                std::shared_ptr<AudioQueue> audio, ActionSink actions,
                                                const Lines& report);

}  // namespace zt9::live
