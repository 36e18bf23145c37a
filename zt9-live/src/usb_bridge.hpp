// The computer's side of the emulated USB MIDI device: two virtual MIDI ports named after the
// device ("{product} (emu)") that other programs read from and send to while the host reports the
// device configured, and the bridge step that moves messages between them and the USB host.
#pragma once

#include "midi_io.hpp"

#include "zt9/soc/usb.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zt9::live {

// Where the virtual input port's messages go (the emulation thread's USB MIDI channel); called on
// the MIDI library's thread.
using UsbMidiSender = std::function<void(std::vector<uint8_t>)>;

struct UsbPorts {
    std::unique_ptr<MidiOutPort> output;
    std::unique_ptr<MidiConnection> input;

    // Both ports for a configured device, replacing any open ones, and the "USB: ..." line.
    void open(MidiSystem& midi, const soc::usb::UsbEvent::Configured& device, UsbMidiSender to_device,
              const std::function<void(const std::string&)>& report);
    // The output first, then the input with its reception thread.
    void close();
};

// One pass of the bridge on the emulation thread: the messages waiting for the device (taken
// from `next_in` until it gives none), the host's events with their report lines, then what the
// device sent, out through the output port.
void usb_bridge_step(soc::usb::Usb& usb, const std::function<std::optional<std::vector<uint8_t>>()>& next_in,
                     UsbPorts& ports, MidiSystem& midi, const UsbMidiSender& to_device,
                     const std::function<void(const std::string&)>& report);

}  // namespace zt9::live
