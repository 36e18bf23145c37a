/*
 * Carries MIDI messages between the emulated USB device and a pair of virtual ports that exist
 * while the device is configured. Each step feeds waiting input to the USB host, follows the
 * host's events by opening or closing the ports, then sends out what the device produced. Input
 * from other programs does not touch the host directly: the port's callback only hands a copy to
 * the sender, and a step picks it up through next_in.
 */
#include "usb_bridge.hpp"

#include <fmt/format.h>

namespace zt9::live {

void UsbPorts::open(MidiSystem& midi, const soc::usb::UsbEvent::Configured& device, UsbMidiSender to_device,
                    const std::function<void(const std::string&)>& report) {
    const std::string name = fmt::format("{} (emu)", device.product);
    // A name with a zero byte cannot be a port's name.
    const bool nameable = name.find('\0') == std::string::npos;

    // The old port goes before a new one is made, so a refused name or a failed creation leaves a
    // null pointer, not a port under the previous name.
    output.reset();
    if (nameable) {
        if (auto o = midi.virtual_output("zt9-live", name)) output = std::move(*o);
    }
    input.reset();
    if (nameable) {
        auto cb = [to_device = std::move(to_device)](uint64_t, std::span<const uint8_t> m) {
            to_device(std::vector<uint8_t>(m.begin(), m.end()));
        };
        if (auto i = midi.virtual_input("zt9-live", name, std::move(cb))) input = std::move(*i);
    }
    report(fmt::format("USB: \"{}\" ({:04x}:{:04x}) on the bus{}", device.product, device.vid, device.pid,
                       output && input ? fmt::format(", MIDI device \"{}\"", name)
                                       : std::string(", no MIDI device (virtual ports failed)")));
}

void UsbPorts::close() {
    output.reset();
    input.reset();
}

void usb_bridge_step(soc::usb::Usb& usb, const std::function<std::optional<std::vector<uint8_t>>()>& next_in,
                     UsbPorts& ports, MidiSystem& midi, const UsbMidiSender& to_device,
                     const std::function<void(const std::string&)>& report) {
    while (auto m = next_in()) usb.midi_send(*m);

    for (const soc::usb::UsbEvent& e : usb.take_events()) {
        if (e.get_if<soc::usb::UsbEvent::Detached>()) {
            report("USB: the device left the bus");
            ports.close();
        } else if (auto* f = e.get_if<soc::usb::UsbEvent::Failed>()) {
            report("USB: enumeration failed: " + f->text);
        } else if (auto* c = e.get_if<soc::usb::UsbEvent::Configured>()) {
            ports.open(midi, *c, to_device, report);
        }
    }

    // Events are handled first, so a port opened in this pass already carries these messages.
    // Without an output port they are taken and dropped.
    for (const std::vector<uint8_t>& m : usb.midi_take()) {
        if (ports.output) (void)ports.output->send(m);
    }
}

}  // namespace zt9::live
